// The data file handle against scripted system calls: what it passes to the
// system, and how it takes interrupted calls, short writes, failed reads,
// terminals and standard descriptors, which a real file cannot produce on
// demand.  This file's definitions of system_calls replace the real ones.

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system_calls.h"
#include "text_file.h"

namespace {

// One value for each system_calls function defined below, so that a test can compare the order of
// calls as a plain list.
enum class call_kind { open, read, write, close, terminal_query };

// The fakes fill this by position, so a change in the order of the fields must be made in each of
// them too. Fields that a kind of call doesn't use are zero or empty.
struct system_call {
    call_kind kind;
    std::int32_t descriptor;  // -1 for an open
    std::string name;         // open: the name passed
    std::int32_t flags;
    std::uint32_t permission;
    std::size_t count;  // read and write: the count asked for
    std::string bytes;  // write: the bytes handed over
};

// What the scripted system does: each list gives the results of the next
// calls of its kind; once a list runs out, a call succeeds in full.
struct scripted_system {
    // In the order issued, failed and interrupted calls included.
    std::vector<system_call> calls;
    // Results follow the kernel's convention: zero or more for success, a negated error code for
    // failure. The errno variable plays no part.
    std::deque<std::int64_t> open_results;
    std::deque<std::int64_t> read_results;
    std::deque<std::int64_t> write_results;
    std::set<std::int32_t> terminals;
    bool every_descriptor_a_terminal = false;
};

// The system_calls functions are free functions and get no pointer to a test, so script and record
// have to be global. Whoever uses them resets both by assigning a fresh scripted_system.
scripted_system fake;

// Above 2, because close_file treats descriptors 0 to 2 differently and would leave them open.
constexpr std::int32_t opened_descriptor = 7;

// Takes results from the front, so a script reads in call order. An empty list gives otherwise,
// which lets a test script just the calls it cares about.
std::int64_t next_result(std::deque<std::int64_t>& results, std::int64_t otherwise) {
    if (results.empty()) return otherwise;
    const std::int64_t result = results.front();
    results.pop_front();
    return result;
}

// For checks where the order matters, such as a write before a close; calls_of serves where the
// number is enough.
std::vector<call_kind> kinds_of_calls() {
    std::vector<call_kind> kinds;
    for (const system_call& call : fake.calls) kinds.push_back(call.kind);
    return kinds;
}

std::size_t calls_of(call_kind kind) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const system_call& call : fake.calls) n += call.kind == kind;
    return n;
}

}  // namespace

namespace system_calls {
std::int64_t open_file(const char* name, std::int32_t flags, std::uint32_t permission) {
    // The call is recorded before its result is chosen, so a failing open counts as well. The name
    // is copied into the record, and later changes to the handle don't reach it.
    fake.calls.push_back({call_kind::open, -1, name, flags, permission, 0, {}});
    return next_result(fake.open_results, opened_descriptor);
}

std::int64_t read_file(std::int32_t descriptor, void* buffer, std::size_t count) {
    fake.calls.push_back({call_kind::read, descriptor, {}, 0, 0, count, {}});
    // With no script left, a read returns 0, which means the end of the file.
    const std::int64_t result = next_result(fake.read_results, 0);
    // A negative result runs the loop zero times and leaves the buffer untouched, as a failed read
    // does. A scripted result must not exceed count, since it decides how many bytes are stored.
    for (std::int64_t i = 0; i < result; ++i) static_cast<std::uint8_t*>(buffer)[i] = static_cast<std::uint8_t>('a' + i % 26);
    return result;
}

std::int64_t write_file(std::int32_t descriptor, const void* bytes, std::size_t count) {
    // The record keeps all the bytes offered, even if the scripted result says that fewer were
    // taken. A short write therefore shows its full request.
    fake.calls.push_back({call_kind::write, descriptor, {}, 0, 0, count, std::string(static_cast<const char*>(bytes), count)});
    return next_result(fake.write_results, static_cast<std::int64_t>(count));
}

std::int64_t close_descriptor(std::int32_t descriptor) {
    fake.calls.push_back({call_kind::close, descriptor, {}, 0, 0, 0, {}});
    // Closing has no script and succeeds in each test; what matters here is whether, when and on
    // which descriptor it is called.
    return 0;
}

std::int64_t get_terminal_attributes(std::int32_t descriptor) {
    fake.calls.push_back({call_kind::terminal_query, descriptor, {}, 0, 0, 0, {}});
    const bool terminal = fake.every_descriptor_a_terminal || fake.terminals.count(descriptor) != 0;
    // A query on anything else fails with the error a real one gives for a regular file.
    return terminal ? 0 : -ENOTTY;
}
}  // namespace system_calls

namespace {

class handle_seam_test : public testing::Test {
  protected:
    void SetUp() override {
        // Clears scripts and records for a test with a single scenario. Tests that loop over a
        // table repeat both assignments for each row, since SetUp runs once per test.
        fake = scripted_system{};
        io_result = 0;
    }
    // io_result is shared by the whole process, and a value left set would keep the opens of the
    // next test from doing anything.
    void TearDown() override { io_result = 0; }

    // A handle bound to "velk.sis" and opened by open, with the record of
    // the calls that took cleared.
    text_file opened(void (*open)(text_file&)) {
        // The handle is built locally and returned by value, so the caller works on its own object
        // and has to set up the buffer state there.
        text_file file{};
        bind_name(file, "velk.sis");
        open(file);
        // An EXPECT, because the fatal ASSERT form needs a function that returns void.
        EXPECT_EQ(io_result, 0);
        // Just the record is cleared. Scripts survive, so results for reads and writes may be set
        // before or after this helper, while the open has already used up its own.
        fake.calls.clear();
        return file;
    }

    // Imitates text written but not yet flushed: the bytes lie at the start of the buffer and
    // buffer_pos is their count. They must fit the buffer, as there is no check.
    static void set_pending(text_file& file, const std::string& bytes) {
        std::memcpy(file.buffer, bytes.data(), bytes.size());
        file.buffer_pos = static_cast<std::int64_t>(bytes.size());
    }
};

TEST_F(handle_seam_test, bind_name_makes_no_system_call) {
    text_file file{};
    bind_name(file, "velk.sis");
    // Faked by hand instead of opened, so that the record stays empty and any call made by the
    // second bind_name shows. It looks like an open output handle with three bytes pending.
    file.handle = 9;
    file.mode = mode_output;
    set_pending(file, "12\n");
    bind_name(file, "velk.val");  // an open handle is not closed or written out either
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(handle_seam_test, open_passes_the_flags_of_its_mode) {
    struct open_case {
        const char* what;
        void (*open)(text_file&);
        std::int32_t flags;
        std::uint32_t mode;
        file_operation transfer_hook;
    };
    // The output flags add up from 0x8000 (large file), 0x200 (truncate), 0x40 (create) and 1
    // (write only), giving 0x8241. These are Linux x86-64 values.
    const open_case cases[] = {
        {"input: read only, large file", open_input, 0x8000, mode_input, fill_buffer},
        {"output: write only, create, truncate, large file", open_output, 0x8241, mode_output, flush_buffer},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = scripted_system{};
        io_result = 0;
        text_file file{};
        // Mixed case and a backslash, so that any conversion of the name on its way to the system
        // would be noticed.
        bind_name(file, "DATA\\Velk.SIS");

        c.open(file);

        EXPECT_EQ(io_result, 0);
        ASSERT_EQ(calls_of(call_kind::open), 1u);
        const system_call& call = fake.calls.front();
        EXPECT_EQ(call.name, "DATA\\Velk.SIS");
        EXPECT_EQ(call.flags, c.flags);
        // The permission is the same for both modes, although the system uses it just when an open
        // creates a file.
        EXPECT_EQ(call.permission, 0666u);
        EXPECT_EQ(file.handle, opened_descriptor);
        EXPECT_EQ(file.mode, c.mode);
        EXPECT_EQ(file.transfer_hook, c.transfer_hook);
        EXPECT_EQ(file.close_hook, &close_handle);
        // Opening must not transfer any data. Terminal queries are left out of the sum because an
        // output open makes one.
        EXPECT_EQ(calls_of(call_kind::read) + calls_of(call_kind::write) + calls_of(call_kind::close), 0u);
    }
}

TEST_F(handle_seam_test, a_failed_open_is_issued_once) {
    struct failed_open_case {
        std::int64_t failure;
        std::uint16_t result;
    };
    // An interrupted open gives 101 at once, unlike an interrupted read or write, which is issued
    // again. 40 is the system's own number for a link loop, passed on unchanged.
    const failed_open_case cases[] = {
        {-EINTR, 101}, {-EAGAIN, 101}, {-ENOENT, 2}, {-EACCES, 5}, {-ELOOP, 40}, {-EMFILE, 4},
    };
    for (void (*open)(text_file&) : {open_input, open_output}) {
        for (const failed_open_case& c : cases) {
            SCOPED_TRACE(testing::Message() << (open == open_input ? "input" : "output") << ", system error "
                                            << -c.failure);
            fake = scripted_system{};
            // With one failure scripted, a second attempt would get descriptor 7 and succeed, so a
            // retry would also show in the mode and the handle.
            fake.open_results = {c.failure};
            io_result = 0;
            text_file file{};
            bind_name(file, "velk.sis");

            open(file);

            EXPECT_EQ(calls_of(call_kind::open), 1u);
            EXPECT_EQ(io_result, c.result);
            EXPECT_EQ(file.mode, mode_closed);
            EXPECT_EQ(file.handle, -1);
        }
    }
}

TEST_F(handle_seam_test, only_an_output_handle_on_a_terminal_flushes_after_each_step) {
    struct terminal_case {
        const char* what;
        void (*open)(text_file&);
        bool terminal;
        std::int64_t open_result;
        file_operation flush_hook;
    };
    // The flush hook needs all three conditions: an output handle, a successful open and a
    // terminal. Each of the last three rows takes away one of them.
    const terminal_case cases[] = {
        {"output on a terminal", open_output, true, opened_descriptor, flush_buffer},
        {"output on a regular file", open_output, false, opened_descriptor, nullptr},
        {"input on a terminal", open_input, true, opened_descriptor, nullptr},
        {"failed output open", open_output, true, -EACCES, nullptr},
    };
    for (const terminal_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = scripted_system{};
        fake.open_results = {c.open_result};
        // Set for the failed open too: a query made on its invalid descriptor would then be
        // answered with yes and wrongly set the hook.
        fake.every_descriptor_a_terminal = c.terminal;
        io_result = 0;
        text_file file{};
        bind_name(file, "velk.val");

        c.open(file);

        EXPECT_EQ(file.flush_hook, c.flush_hook);
        for (const system_call& call : fake.calls) {
            if (call.kind == call_kind::terminal_query) {
                // Checks which descriptor is asked about; the number of queries is left open here.
                EXPECT_EQ(call.descriptor, opened_descriptor);
            }
        }
    }
}

TEST_F(handle_seam_test, a_read_is_reissued_after_eintr_and_eagain) {
    struct read_case {
        const char* what;
        std::vector<std::int64_t> results;
        std::int64_t buffer_end;
        std::uint16_t result;
    };
    // Interrupted and would-block results are retried without a limit, and any other result ends
    // the loop. An error found after a retry is mapped as usual, so a folder still gives 5.
    const read_case cases[] = {
        {"whole buffer", {256}, 256, 0},
        {"interrupted, then data", {-EINTR, 10}, 10, 0},
        {"would block, then data", {-EAGAIN, 10}, 10, 0},
        {"many retries, then the end", {-EINTR, -EAGAIN, -EINTR, -EAGAIN, 0}, 0, 0},
        {"interrupted, then a folder", {-EINTR, -EISDIR}, 0, 5},
        {"input error", {-EIO}, 0, 101},
        {"bad descriptor", {-EBADF}, 0, 6},
        {"unlisted error", {-ENOTDIR}, 0, 20},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = scripted_system{};
        io_result = 0;
        text_file file = opened(open_input);
        // One read is expected per scripted result. If the loop went on too long, the next read
        // would get the default 0 and the count below would be wrong.
        fake.read_results.assign(c.results.begin(), c.results.end());
        // Both positions must be replaced even when the read fails, or the old bytes from 30 to 40
        // would look like fresh data.
        file.buffer_pos = 30;  // what a previous refill left
        file.buffer_end = 40;

        fill_buffer(file);

        EXPECT_EQ(fake.calls.size(), c.results.size());
        for (const system_call& call : fake.calls) {
            EXPECT_EQ(call.kind, call_kind::read);
            EXPECT_EQ(call.descriptor, opened_descriptor);
            // Each attempt asks for the whole buffer again.
            EXPECT_EQ(call.count, 256u);
        }
        EXPECT_EQ(file.buffer_end, c.buffer_end);
        EXPECT_EQ(file.buffer_pos, 0);
        EXPECT_EQ(io_result, c.result);
    }
}

TEST_F(handle_seam_test, a_write_is_reissued_after_eintr_and_eagain_and_a_short_one_fails) {
    struct write_case {
        const char* what;
        std::vector<std::int64_t> results;
        std::uint16_t result;
    };
    // Taking fewer bytes than offered is an error: 3 of 5 gives 101, and so does 0 of 5. Write
    // failures all become 101, so a bad descriptor doesn't give the 6 that it gives for a read.
    const write_case cases[] = {
        {"all at once", {5}, 0},
        {"interrupted, then all", {-EINTR, 5}, 0},
        {"would block twice, then all", {-EAGAIN, -EINTR, -EAGAIN, 5}, 0},
        {"short", {3}, 101},
        {"nothing written", {0}, 101},
        {"interrupted, then short", {-EINTR, 2}, 101},
        {"disk full", {-ENOSPC}, 101},
        {"bad descriptor is not mapped", {-EBADF}, 101},
        {"interrupted, then a failure", {-EINTR, -EIO}, 101},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = scripted_system{};
        io_result = 0;
        text_file file = opened(open_output);
        set_pending(file, "12345");
        fake.write_results.assign(c.results.begin(), c.results.end());

        flush_buffer(file);

        // The rest of a short write is dropped, never written again.
        EXPECT_EQ(fake.calls.size(), c.results.size());
        for (const system_call& call : fake.calls) {
            EXPECT_EQ(call.kind, call_kind::write);
            EXPECT_EQ(call.descriptor, opened_descriptor);
            // A retry after an interruption offers all five bytes again, since none were taken.
            EXPECT_EQ(call.bytes, "12345");
        }
        // The pending bytes are gone after a failure too, so a later flush doesn't repeat them.
        EXPECT_EQ(file.buffer_pos, 0);
        EXPECT_EQ(io_result, c.result);
    }
}

TEST_F(handle_seam_test, flush_with_nothing_pending_makes_no_call) {
    for (std::uint16_t before : {std::uint16_t{0}, std::uint16_t{5}, std::uint16_t{101}}) {
        SCOPED_TRACE(testing::Message() << "io_result " << before);
        // Must be 0 for the helper's open to work; the value under test is put in place
        // afterwards.
        io_result = 0;
        text_file file = opened(open_output);
        io_result = before;

        flush_buffer(file);

        // An empty flush neither calls the system nor touches io_result, whether that was clear or
        // held an error.
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(io_result, before);
    }
}

TEST_F(handle_seam_test, close_file_leaves_a_standard_descriptor_open) {
    struct close_case {
        std::int32_t descriptor;
        void (*open)(text_file&);
        std::vector<call_kind> calls;
        std::int32_t handle_after;
    };
    // Pending output on descriptors 0 to 2 is still written, but the descriptor stays open and
    // remains in the handle. From 3 on it is closed and the handle becomes -1.
    const close_case cases[] = {
        {0, open_input, {}, 0},
        {1, open_input, {}, 1},
        {2, open_input, {}, 2},
        {0, open_output, {call_kind::write}, 0},
        {1, open_output, {call_kind::write}, 1},
        {2, open_output, {call_kind::write}, 2},
        {3, open_input, {call_kind::close}, -1},
        {3, open_output, {call_kind::write, call_kind::close}, -1},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.open == open_input ? "input" : "output") << " on descriptor "
                                        << c.descriptor);
        fake = scripted_system{};
        // The scripted open hands out the descriptor under test, so a standard one arrives the way
        // any other would.
        fake.open_results = {c.descriptor};
        io_result = 0;
        text_file file = opened(c.open);
        if (c.open == open_output) {
            set_pending(file, "7\n");
        } else {
            file.buffer_pos = 3;  // part way through a refill
            file.buffer_end = 10;
        }

        close_file(file);

        EXPECT_EQ(io_result, 0);
        EXPECT_EQ(kinds_of_calls(), c.calls);
        for (const system_call& call : fake.calls) EXPECT_EQ(call.descriptor, c.descriptor);
        EXPECT_EQ(file.handle, c.handle_after);
        EXPECT_EQ(file.mode, mode_closed);
        EXPECT_EQ(file.buffer_pos, 0);
        EXPECT_EQ(file.buffer_end, 0);
    }
}

TEST_F(handle_seam_test, a_failed_write_out_at_close_still_closes) {
    // An error, a short write, an empty write, and an error that follows a retry.
    const std::vector<std::int64_t> failures[] = {{-ENOSPC}, {1}, {0}, {-EINTR, -EIO}};
    for (const std::vector<std::int64_t>& results : failures) {
        SCOPED_TRACE(testing::Message() << "first write result " << results.front());
        fake = scripted_system{};
        io_result = 0;
        text_file file = opened(open_output);
        set_pending(file, "1234\n");
        fake.write_results.assign(results.begin(), results.end());

        close_file(file);

        EXPECT_EQ(io_result, error_number::write_failed);
        ASSERT_FALSE(fake.calls.empty());
        // The close must come last and happen once, so that a failed write-out doesn't leak the
        // descriptor.
        EXPECT_EQ(fake.calls.back().kind, call_kind::close);
        EXPECT_EQ(fake.calls.back().descriptor, opened_descriptor);
        EXPECT_EQ(calls_of(call_kind::close), 1u);
        EXPECT_EQ(file.handle, -1);
        EXPECT_EQ(file.mode, mode_closed);
        EXPECT_EQ(file.buffer_pos, 0);
    }
}

// Opening an open handle closes it first, as close_file does.  When that
// write-out fails, its 101 is kept and the new open is not attempted.
TEST_F(handle_seam_test, opening_an_open_handle_closes_it_first) {
    struct reopen_case {
        const char* what;
        void (*first)(text_file&);
        std::string pending;
        std::vector<std::int64_t> write_results;
        void (*second)(text_file&);
        std::vector<call_kind> calls;
        std::int32_t flags;  // of the second open, when made
        std::uint16_t result;
        std::uint32_t mode;
        std::int32_t handle;
    };
    // Reopening for output adds a terminal query at the end. In the two failing rows no second
    // open is recorded, so their flags value of 0 is never compared.
    const reopen_case cases[] = {
        {"input again as input", open_input, "", {}, open_input, {call_kind::close, call_kind::open}, 0x8000, 0,
         mode_input, 8},
        {"input as output", open_input, "", {}, open_output,
         {call_kind::close, call_kind::open, call_kind::terminal_query}, 0x8241, 0, mode_output, 8},
        {"output with nothing pending", open_output, "", {}, open_input, {call_kind::close, call_kind::open},
         0x8000, 0, mode_input, 8},
        {"output written out", open_output, "5\n", {}, open_input,
         {call_kind::write, call_kind::close, call_kind::open}, 0x8000, 0, mode_input, 8},
        {"output whose write-out fails", open_output, "5\n", {-ENOSPC}, open_input,
         {call_kind::write, call_kind::close}, 0, 101, mode_closed, -1},
        {"output whose write-out is short", open_output, "5\n", {1}, open_output,
         {call_kind::write, call_kind::close}, 0, 101, mode_closed, -1},
    };
    for (const reopen_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = scripted_system{};
        // The two opens get different descriptors, so a final handle of 8 proves that it comes
        // from the second one.
        fake.open_results = {opened_descriptor, 8};
        io_result = 0;
        text_file file = opened(c.first);
        if (!c.pending.empty()) set_pending(file, c.pending);
        fake.write_results.assign(c.write_results.begin(), c.write_results.end());

        c.second(file);

        EXPECT_EQ(kinds_of_calls(), c.calls);
        for (const system_call& call : fake.calls) {
            if (call.kind == call_kind::close) {
                // The descriptor closed must be the old one, 7, and not the new one.
                EXPECT_EQ(call.descriptor, opened_descriptor);
            }
            if (call.kind == call_kind::open) {
                EXPECT_EQ(call.flags, c.flags);
            }
        }
        EXPECT_EQ(io_result, c.result);
        EXPECT_EQ(file.mode, c.mode);
        EXPECT_EQ(file.handle, c.handle);
        EXPECT_EQ(file.buffer_pos, 0);
    }
}

}  // namespace
