// The data file handle on real files: its states, the name it binds, the
// table of system errors, and refills from a file on disk.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_files.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;

// Descriptors open in this process: a leaked or a wrongly closed one shows.
std::size_t open_descriptor_count() {
    // The iterator's own descriptor is counted as well. It adds the same amount to each count, so
    // compare two counts and don't rely on a single one.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// F_GETFD fails for a number that isn't open and changes nothing for one that is.
bool descriptor_is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// Compares the raw bytes of the whole object, so a field added later is covered without a change
// here.
bool is_zero_filled(const text_file& file) {
    const text_file zero{};
    return std::memcmp(&file, &zero, sizeof file) == 0;
}

// Closes the descriptor directly because close_file does nothing while io_result is set, as it is
// after some cases. Pending output is dropped and the fields stay as they were, so the handle must
// not be used afterwards.
void release(text_file& file) {
    if ((file.mode == mode_input || file.mode == mode_output) && file.handle > 2) ::close(file.handle);
}

class handle_test : public testing::Test {
  protected:
    // A value left in io_result would turn the opens and closes of a test into no-ops, hence the
    // reset on both sides.
    void SetUp() override { io_result = 0; }
    void TearDown() override { io_result = 0; }
    scratch_directory directory;
};

// Unbound is a zero-filled handle that bind_name has not touched; closed is one that has a name
// but no open file.
enum class handle_state { unbound, closed, input, output };
enum class handle_step { open_input, open_output, close_file };

const char* state_name(handle_state state) {
    switch (state) {
        case handle_state::unbound: return "unbound";
        case handle_state::closed: return "closed";
        case handle_state::input: return "input";
        case handle_state::output: return "output";
    }
    return "?";
}

const char* step_name(handle_step step) {
    switch (step) {
        case handle_step::open_input: return "open_input";
        case handle_step::open_output: return "open_output";
        case handle_step::close_file: return "close_file";
    }
    return "?";
}

void take_step(text_file& file, handle_step step) {
    switch (step) {
        case handle_step::open_input: open_input(file); break;
        case handle_step::open_output: open_output(file); break;
        case handle_step::close_file: close_file(file); break;
    }
}

// Six bytes: short enough for one refill, and different from the pending output, so the file's
// content tells which of the two was kept.
constexpr char original_content[] = "12 34\n";
constexpr char pending_output[] = "abc";

// Brings a handle on path into state: an input handle part way through its
// first refill, an output handle with bytes pending.
void enter_state(text_file& file, handle_state state, const std::string& path) {
    // An unbound handle stays exactly as the caller made it, so the caller must pass a zero-filled
    // one.
    if (state == handle_state::unbound) return;
    bind_name(file, path.c_str());
    if (state == handle_state::input) {
        open_input(file);
        // The refill sets buffer_end to 6. With buffer_pos at 3, both have to be reset by a later
        // close or open, which the state table checks.
        fill_buffer(file);
        file.buffer_pos = 3;
    }
    if (state == handle_state::output) {
        // Opening empties the file right away, while the three bytes stay in the buffer. Until a
        // flush the file on disk is therefore empty.
        open_output(file);
        // Copies three bytes and leaves the terminating zero behind.
        std::memcpy(file.buffer, pending_output, 3);
        file.buffer_pos = 3;
    }
    // A fatal failure here leaves just this helper; the calling test carries on with its next
    // statement.
    ASSERT_EQ(io_result, 0);
}

std::uint32_t mode_of(handle_state state) {
    switch (state) {
        case handle_state::closed: return mode_closed;
        case handle_state::input: return mode_input;
        case handle_state::output: return mode_output;
        case handle_state::unbound: break;
    }
    // The mode of a zero-filled handle, which differs from mode_closed: opening an unbound handle
    // gives 102, while a closed one can be opened.
    return 0;
}

TEST_F(handle_test, state_table) {
    struct state_case {
        handle_state from;
        handle_step step;
        handle_state to;
        std::uint16_t result;
        std::string file_after;  // the bound file's content afterwards
    };
    // All twelve pairs of four states and three steps. Output reopened for output ends empty
    // because "abc" is first written out and then cut off by the new open; reopened for input, the
    // file keeps "abc".
    const state_case cases[] = {
        {handle_state::unbound, handle_step::open_input, handle_state::unbound, 102, original_content},
        {handle_state::unbound, handle_step::open_output, handle_state::unbound, 102, original_content},
        {handle_state::unbound, handle_step::close_file, handle_state::unbound, 103, original_content},
        {handle_state::closed, handle_step::open_input, handle_state::input, 0, original_content},
        {handle_state::closed, handle_step::open_output, handle_state::output, 0, ""},
        {handle_state::closed, handle_step::close_file, handle_state::closed, 103, original_content},
        {handle_state::input, handle_step::open_input, handle_state::input, 0, original_content},
        {handle_state::input, handle_step::open_output, handle_state::output, 0, ""},
        {handle_state::input, handle_step::close_file, handle_state::closed, 0, original_content},
        // An open output handle is written out before it is closed or opened again.
        {handle_state::output, handle_step::open_input, handle_state::input, 0, pending_output},
        {handle_state::output, handle_step::open_output, handle_state::output, 0, ""},
        {handle_state::output, handle_step::close_file, handle_state::closed, 0, pending_output},
    };
    const std::string path = directory.file("data");
    const std::size_t descriptors_before = open_descriptor_count();
    for (const state_case& c : cases) {
        SCOPED_TRACE(testing::Message() << state_name(c.from) << " then " << step_name(c.step));
        // Written anew for each row, because an earlier row may have emptied the file or replaced
        // its content.
        write_file(path, original_content);
        io_result = 0;
        text_file file{};
        enter_state(file, c.from, path);

        take_step(file, c.step);

        EXPECT_EQ(io_result, c.result);
        const bool open = c.to == handle_state::input || c.to == handle_state::output;
        if (c.to == handle_state::unbound) {
            // A refused step must not leave any trace in an unbound handle, not even a mode.
            EXPECT_TRUE(is_zero_filled(file));
        } else {
            EXPECT_EQ(file.mode, mode_of(c.to));
            EXPECT_EQ(file.buffer_pos, 0);
            EXPECT_EQ(file.buffer_end, 0);
            if (open) {
                // Tells a newly opened descriptor from the standard ones, 0 to 2.
                EXPECT_GT(file.handle, 2);
            } else {
                EXPECT_EQ(file.handle, -1);
            }
        }
        // Reopening must replace the old descriptor: input then open_output still ends with one
        // more than at the start. Two more would be a leak.
        EXPECT_EQ(open_descriptor_count(), descriptors_before + (open ? 1 : 0));
        // Read while the handle may still be open, so it shows what has reached the file and not
        // what is still in the buffer.
        EXPECT_EQ(read_file(path), c.file_after);
        release(file);
    }
}

TEST_F(handle_test, nothing_changes_while_io_result_is_set) {
    const handle_state states[] = {handle_state::unbound, handle_state::closed, handle_state::input,
                                   handle_state::output};
    const handle_step steps[] = {handle_step::open_input, handle_step::open_output, handle_step::close_file};
    const std::string path = directory.file("data");
    for (handle_state state : states) {
        for (handle_step step : steps) {
            SCOPED_TRACE(testing::Message() << state_name(state) << " then " << step_name(step));
            write_file(path, original_content);
            // Cleared first, since enter_state needs working opens; the error is set once the
            // state has been reached.
            io_result = 0;
            text_file file{};
            enter_state(file, state, path);
            // Taken after enter_state, so that the comparison covers the positions and buffer
            // bytes of an open handle too.
            const text_file before = file;
            const std::size_t descriptors_before = open_descriptor_count();
            // For an output handle this is already empty, with "abc" pending; a wrongly executed
            // close would write it out and show here.
            const std::string content_before = read_file(path);
            io_result = error_number::bad_number;

            take_step(file, step);

            EXPECT_EQ(io_result, error_number::bad_number);
            EXPECT_EQ(std::memcmp(&file, &before, sizeof file), 0);
            EXPECT_EQ(open_descriptor_count(), descriptors_before);
            EXPECT_EQ(read_file(path), content_before);  // not emptied, not written
            release(file);
        }
    }
}

TEST_F(handle_test, second_close_gives_not_open) {
    const std::string path = directory.file("data");
    write_file(path, original_content);
    text_file file{};
    bind_name(file, path.c_str());
    open_input(file);
    close_file(file);
    ASSERT_EQ(io_result, 0);
    // io_result is still 0 at this point, so the second close really runs and finds the handle
    // closed, instead of being skipped.
    close_file(file);
    EXPECT_EQ(io_result, error_number::not_open);
    EXPECT_EQ(file.mode, mode_closed);
    EXPECT_EQ(file.handle, -1);
}

TEST_F(handle_test, bind_name_resets_every_field) {
    text_file file;
    // A non-zero pattern in each byte, so that a field bind_name forgets to set keeps a value the
    // checks below reject.
    std::memset(&file, 0xA5, sizeof file);
    io_result = 42;

    bind_name(file, "velk.sis");

    // Unlike the opens and close_file, bind_name does its work while an error is set, and it
    // leaves that error in place.
    EXPECT_EQ(io_result, 42);
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(file.mode, mode_closed);
    EXPECT_EQ(file.buffer_size, 256);
    EXPECT_EQ(file.buffer_pos, 0);
    EXPECT_EQ(file.buffer_end, 0);
    EXPECT_EQ(file.open_hook, &open_by_mode);
    EXPECT_EQ(file.transfer_hook, nullptr);
    EXPECT_EQ(file.flush_hook, nullptr);
    EXPECT_EQ(file.close_hook, nullptr);
    // The eight characters are followed by 248 zeros, which fill the 256-byte array; nothing of
    // the old pattern may remain behind the name.
    EXPECT_EQ(std::string(file.name, sizeof file.name), std::string("velk.sis") + std::string(248, '\0'));
    EXPECT_EQ(file.line_end.length, 1);
    // Built with an explicit length, because a string made from the literal alone would end at its
    // first zero.
    EXPECT_EQ(std::string(file.line_end.bytes, 3), std::string("\n\0\0", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.buffer), sizeof file.buffer), std::string(256, '\0'));
}

TEST_F(handle_test, bind_name_stores_the_name_byte_for_byte) {
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += static_cast<char>('a' + i % 26);
    struct name_case {
        std::string name;
        std::string stored;
    };
    // At most 255 bytes are stored, so the 256-byte array always ends in a zero. Names of 254 and
    // 255 bytes are kept whole, and those of 256 and 300 are cut to 255. Case, backslashes and
    // outer spaces are left alone.
    const name_case cases[] = {
        {"velk.sis", "velk.sis"},
        {"DATA\\Velk.SIS", "DATA\\Velk.SIS"},
        {" velk.val ", " velk.val "},
        {"", ""},
        {long_name.substr(0, 254), long_name.substr(0, 254)},
        {long_name.substr(0, 255), long_name.substr(0, 255)},
        {long_name.substr(0, 256), long_name.substr(0, 255)},
        {long_name, long_name.substr(0, 255)},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "name of " << c.name.size() << " bytes: " << c.name);
        text_file file;
        std::memset(&file, 0xA5, sizeof file);
        bind_name(file, c.name.c_str());
        // The rest of the array must be zero: a 255-byte name leaves a single zero, an empty one
        // 256.
        const std::string expected = c.stored + std::string(sizeof file.name - c.stored.size(), '\0');
        EXPECT_EQ(std::string(file.name, sizeof file.name), expected);
    }
}

TEST_F(handle_test, bind_name_leaves_an_open_descriptor_open) {
    const std::string path = directory.file("data");
    write_file(path, original_content);
    text_file file{};
    bind_name(file, path.c_str());
    open_input(file);
    ASSERT_EQ(io_result, 0);
    // Saved because bind_name overwrites the handle, and the test needs the number to check the
    // descriptor and close it at the end.
    const int descriptor = file.handle;

    bind_name(file, "velk.val");

    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(file.mode, mode_closed);
    EXPECT_TRUE(descriptor_is_open(descriptor));
    ::close(descriptor);
}

TEST_F(handle_test, a_failed_open_shows_only_at_the_open) {
    write_file(directory.file("plain"), original_content);
    fs::create_directory(directory.file("folder"));
    // The link's target is its own name, taken relative to its directory, so following it never
    // ends and the system reports ELOOP, 40.
    fs::create_symlink("loop", directory.file("loop"));
    struct open_case {
        const char* what;
        handle_step step;
        std::string name;
        std::uint16_t result;
    };
    // Codes in the table are translated, so a folder opened for output gives 5. Those outside it
    // keep the system's number, as 20 does for a plain file used as a folder.
    const open_case cases[] = {
        {"missing file", handle_step::open_input, directory.file("missing"), 2},
        {"missing folder", handle_step::open_output, directory.file("missing/velk.val"), 2},
        {"folder for output", handle_step::open_output, directory.file("folder"), 5},
        {"looping link, input", handle_step::open_input, directory.file("loop"), 40},
        {"looping link, output", handle_step::open_output, directory.file("loop"), 40},
        {"file used as a folder", handle_step::open_input, directory.file("plain/velk.sis"), 20},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.what);
        io_result = 0;
        text_file file{};
        bind_name(file, c.name.c_str());
        // Binding a name that can't be opened reports nothing, since the name isn't looked up yet.
        ASSERT_EQ(io_result, 0);
        const std::size_t descriptors_before = open_descriptor_count();

        take_step(file, c.step);

        EXPECT_EQ(io_result, c.result);
        EXPECT_EQ(file.mode, mode_closed);
        EXPECT_EQ(file.handle, -1);
        EXPECT_EQ(file.close_hook, &close_handle);
        // The close and transfer hooks are set according to the mode even though the open failed;
        // mode and handle are what mark the handle as closed.
        EXPECT_EQ(file.transfer_hook, c.step == handle_step::open_input ? &fill_buffer : &flush_buffer);
        EXPECT_EQ(file.flush_hook, nullptr);
        EXPECT_EQ(open_descriptor_count(), descriptors_before);
    }
    // The failed open that went through this file must not have changed it.
    EXPECT_EQ(read_file(directory.file("plain")), original_content);
}

TEST_F(handle_test, a_folder_opens_for_input_and_fails_at_the_first_refill) {
    fs::create_directory(directory.file("folder"));
    text_file file{};
    bind_name(file, directory.file("folder").c_str());
    open_input(file);
    // Linux lets a folder be opened for reading and refuses the read itself, so the error turns up
    // one step later than for a missing file.
    ASSERT_EQ(io_result, 0);
    // Stale positions, which the failed refill has to clear so that no old bytes count as data.
    file.buffer_pos = 9;
    file.buffer_end = 17;

    fill_buffer(file);

    EXPECT_EQ(io_result, error_number::access_denied);
    EXPECT_EQ(file.buffer_end, 0);
    EXPECT_EQ(file.buffer_pos, 0);
    release(file);
}

TEST_F(handle_test, refills_take_up_to_256_bytes_a_time) {
    struct refill_case {
        std::size_t file_size;
        std::vector<std::int64_t> refills;  // the last one finds the end
    };
    // A file of 300 bytes gives 256, then 44, then 0. A size of exactly 256 still needs a second
    // refill to find the end, because a full buffer doesn't tell whether more follows.
    const refill_case cases[] = {
        {0, {0}},
        {1, {1, 0}},
        {256, {256, 0}},
        {300, {256, 44, 0}},
        {513, {256, 256, 1, 0}},
    };
    const std::string path = directory.file("data");
    for (const refill_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file of " << c.file_size << " bytes");
        std::string content;
        // The values repeat every 251 bytes and not every 256, so a block read twice or skipped
        // would not match: byte 0 is 0, while byte 256 is 35. They include zero and values above
        // 127.
        for (std::size_t i = 0; i < c.file_size; ++i) content += static_cast<char>(i * 7 % 251);
        write_file(path, content);
        io_result = 0;
        text_file file{};
        bind_name(file, path.c_str());
        open_input(file);
        ASSERT_EQ(io_result, 0);
        std::string seen;
        for (std::int64_t expected : c.refills) {
            file.buffer_pos = 5;  // stale; a refill starts over
            fill_buffer(file);
            // Reaching the end is not an error; it shows just as a buffer_end of 0.
            EXPECT_EQ(io_result, 0);
            EXPECT_EQ(file.buffer_end, expected);
            EXPECT_EQ(file.buffer_pos, 0);
            // Joins the refills, so the comparison after the loop finds lost, repeated or
            // reordered bytes that the counts alone would miss.
            seen.append(reinterpret_cast<const char*>(file.buffer), static_cast<std::size_t>(file.buffer_end));
        }
        EXPECT_EQ(seen, content);
        close_file(file);
        EXPECT_EQ(io_result, 0);
    }
}

TEST_F(handle_test, map_system_error_table) {
    struct error_case {
        std::int32_t code;
        std::uint16_t number;
    };
    const error_case cases[] = {
        {ENOENT, 2},   {EINTR, 101},  {EIO, 101},     {EBADF, 6},        {EAGAIN, 101}, {ENOMEM, 217},
        {EACCES, 5},   {EFAULT, 217}, {EEXIST, 5},    {EISDIR, 5},       {EINVAL, 218}, {ENFILE, 4},
        {EMFILE, 4},   {ENOSPC, 101}, {EROFS, 5},     {EPIPE, 101},      {ENAMETOOLONG, 3},
        {ENOTEMPTY, 5},
        // Codes the table does not list come back as they are.
        {ELOOP, 40},   {EPERM, 1},    {ENOTDIR, 20},  {EXDEV, 18},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system error " << c.code);
        // A value that no row expects. It shows that the mapping stores its result in io_result as
        // well as returning it, and that it replaces an error already set there.
        io_result = 999;
        EXPECT_EQ(map_system_error(c.code), c.number);
        EXPECT_EQ(io_result, c.number);
    }
}

// The table is kept in Linux's x86-64 numbers; the rows above use the names.
static_assert(ENOENT == 2 && EINTR == 4 && EIO == 5 && EBADF == 9 && EAGAIN == 11 && ENOMEM == 12 &&
              EACCES == 13 && EFAULT == 14 && EEXIST == 17 && EISDIR == 21 && EINVAL == 22 && ENFILE == 23 &&
              EMFILE == 24 && ENOSPC == 28 && EROFS == 30 && EPIPE == 32 && ENAMETOOLONG == 36 &&
              ENOTEMPTY == 39 && ELOOP == 40 && EPERM == 1);

}  // namespace
