// Writing text to handles on real files and pipes: when the buffer is
// written out, the decimal texts and field widths, the answer lines, and
// handles that may not be written.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_files.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;

// The length is kept in one byte, so callers pass at most 255 bytes: 256 would give length 0.
// Tests that need a completely full buffer therefore append two texts.
short_text text_of(const std::string& bytes) {
    short_text text{};
    text.length = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(text.bytes, bytes.data(), bytes.size());
    return text;
}

// For output handles, the bytes not yet written out run from the start of the buffer up to
// buffer_pos. The explicit length means a zero byte would not end the result early.
std::string pending_bytes(const text_file& file) {
    return std::string(reinterpret_cast<const char*>(file.buffer), static_cast<std::size_t>(file.buffer_pos));
}

// Every write-out is recorded with the number of bytes it was given.
std::vector<std::int64_t> write_outs;

void recorded_flush_buffer(text_file& file) {
    // The size has to be taken before flush_buffer runs, because a write-out leaves buffer_pos at
    // 0.
    write_outs.push_back(file.buffer_pos);
    flush_buffer(file);
}

// The first write-out goes to a descriptor that is not open, so it fails;
// the later ones reach the file.
void first_write_out_fails(text_file& file) {
    write_outs.push_back(file.buffer_pos);
    // The entry just added is counted too, so size 1 means the first write-out since write_outs
    // was last cleared. The hook therefore relies on SetUp having run for the case.
    if (write_outs.size() == 1) {
        const std::int32_t descriptor = file.handle;
        // Only the number in the handle is swapped; the real descriptor stays open and is put
        // back, so the next write-out goes to the same file.
        file.handle = -1;
        flush_buffer(file);
        file.handle = descriptor;
    } else {
        flush_buffer(file);
    }
}

int flush_hook_calls = 0;

// It calls flush_buffer directly and adds nothing to write_outs, so a test can tell line-end
// flushes, counted here, from the write-outs of a full buffer or a close, recorded there.
void counted_flush_hook(text_file& file) {
    ++flush_hook_calls;
    flush_buffer(file);
}

// Leaves the buffer alone and only records the call, so in a test that expects no write-out a
// single entry is enough to show one.
void refuse_transfer(text_file& file) { write_outs.push_back(file.buffer_pos); }

// Holds what the tests share: one scratch directory per test and the list of descriptors still to
// be closed. The hooks are plain functions without access to the fixture, so what they record sits
// in the globals above, which SetUp resets. A test opens a handle with open_answer or open_pipe,
// writes to it, compares buffer, file and records, and may end with close_answer.
class writer_test : public testing::Test {
  protected:
    // Tests that loop over cases also call this themselves before each case, so one case's
    // io_result and records do not leak into the next. The directory and the descriptor list are
    // kept across such calls.
    void SetUp() override {
        io_result = 0;
        write_outs.clear();
        flush_hook_calls = 0;
    }
    void TearDown() override {
        // Catches the descriptors a test left open, on purpose or because an assertion ended it
        // early. This runs before directory_ is destroyed, so the files are closed before they are
        // removed.
        for (const int descriptor : opened_) ::close(descriptor);
        io_result = 0;
    }

    // Opens a fresh file for output as the run does, with its write-outs recorded.
    std::string open_answer(text_file& file, const std::string& name = "velk.val") {
        const std::string path = directory_.file(name);
        bind_name(file, path.c_str());
        open_output(file);
        EXPECT_EQ(io_result, 0);
        EXPECT_EQ(file.mode, mode_output);
        // A regular file gets no flush_hook, so finished lines stay in the buffer; tests that want
        // one set it after this call.
        EXPECT_EQ(file.flush_hook, nullptr);
        opened_.push_back(file.handle);
        // Replaced only after the opening, so nothing done while opening can put another hook in
        // its place.
        file.transfer_hook = recorded_flush_buffer;
        return path;
    }

    // Closes a handle opened by open_answer; its descriptor is closed then.
    void close_answer(text_file& file) {
        // Copied before close_file, which may change the handle. Taking the number off the list
        // keeps TearDown from closing it a second time, when it could already belong to another
        // file.
        const int descriptor = file.handle;
        close_file(file);
        EXPECT_EQ(io_result, 0);
        std::erase(opened_, descriptor);
    }

    // A pipe whose write end is an open output handle.
    void open_pipe(text_file& file, int& read_end) {
        int ends[2];
        // ASSERT_EQ returns from the enclosing function and so needs one that returns void; that
        // is why the read end comes back through a parameter.
        ASSERT_EQ(::pipe(ends), 0);
        opened_.push_back(ends[0]);
        opened_.push_back(ends[1]);
        read_end = ends[0];
        // No open call runs for a pipe, so the handle is made ready by hand: bound first, then
        // given its descriptor, mode and hooks.
        bind_name(file, "");
        file.handle = ends[1];
        file.mode = mode_output;
        file.transfer_hook = recorded_flush_buffer;
        file.close_hook = close_handle;
    }

    std::string path(const std::string& name) const { return directory_.file(name); }
    void opened_here(int descriptor) { opened_.push_back(descriptor); }

  private:
    scratch_directory directory_;
    std::vector<int> opened_;
};

// Asks for the number of unread bytes without taking them out and without blocking on an empty
// pipe. If the ioctl fails the result stays -1, which cannot pass for an empty pipe.
int bytes_waiting_in(int pipe_end) {
    int waiting = -1;
    ::ioctl(pipe_end, FIONREAD, &waiting);
    return waiting;
}

struct text_step {
    std::int32_t width;
    std::string text;
};

// The expected text, worked out apart from the code under test: blanks on the left up to the
// width, and no cut when the text is longer. Width 300 with "zz" gives 298 blanks and the two
// letters. The comparison comes first because a negative difference would turn into a huge size_t.
std::string right_aligned(const text_step& step) {
    const std::int32_t length = static_cast<std::int32_t>(step.text.size());
    return std::string(step.width > length ? static_cast<std::size_t>(step.width - length) : 0, ' ') + step.text;
}

// Texts appended one after the other: the buffer is written out only when a
// byte arrives that does not fit, and then always as 256 bytes.
TEST_F(writer_test, buffer_is_written_out_when_a_byte_does_not_fit) {
    // write_outs holds the sizes expected before the close, and pending the bytes still in the
    // buffer at that point.
    struct overflow_case {
        const char* name;
        std::vector<text_step> steps;
        std::vector<std::int64_t> write_outs;
        std::int64_t pending;
    };
    const std::string a250(250, 'a');
    // In the first case 6 of the 10 digits fill the buffer to 256, it is written out, and 4
    // remain. Blanks count like text: width 600 is 599 blanks and one letter, or 256 + 256 + 88. A
    // buffer of exactly 256 stays unwritten until another byte comes.
    const std::vector<overflow_case> cases = {
        {"250 pending, then 10 bytes", {{0, a250}, {0, "0123456789"}}, {256}, 4},
        {"250 pending, then 6 bytes: exactly 256", {{0, a250}, {0, "012345"}}, {}, 256},
        {"exactly 256, then one byte", {{0, a250}, {0, "012345"}, {0, "z"}}, {256}, 1},
        {"width 600 and one byte", {{600, "z"}}, {256, 256}, 88},
        {"width 256 and one byte", {{256, "z"}}, {}, 256},
        {"width 257 and one byte", {{257, "z"}}, {256}, 1},
        {"100 pending, then width 300 and two bytes", {{0, std::string(100, 'a')}, {300, "zz"}}, {256}, 144},
        {"two texts of 255 bytes", {{0, std::string(255, 'x')}, {0, std::string(255, 'y')}}, {256}, 254},
        {"a text longer than its width is never cut", {{3, std::string(255, 'x')}}, {}, 255},
    };
    for (const overflow_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        text_file file;
        const std::string answer_path = open_answer(file, "overflow");
        std::string appended;
        for (const text_step& step : c.steps) {
            write_text(step.width, file, text_of(step.text));
            EXPECT_EQ(io_result, 0);
            appended += right_aligned(step);
        }
        // Checked before close_answer, because the close sends the rest through the same hook and
        // adds an entry of its own.
        EXPECT_EQ(write_outs, c.write_outs);
        EXPECT_EQ(file.buffer_pos, c.pending);
        // What is no longer pending must be in the file: in the first case 260 - 4 = 256 bytes.
        const std::size_t written = appended.size() - static_cast<std::size_t>(c.pending);
        EXPECT_EQ(read_file(answer_path), appended.substr(0, written)) << "the file before the close";
        EXPECT_EQ(pending_bytes(file), appended.substr(written));
        close_answer(file);
        EXPECT_EQ(read_file(answer_path), appended) << "the file after the close";
    }
}

TEST_F(writer_test, decimal_texts_and_widths) {
    constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
    struct number_case {
        std::int32_t width;
        std::int64_t value;
        std::string text;
    };
    // The width is a minimum that counts the sign: -1 gets one blank at width 3 and none at 2.
    // Zero and negative widths add nothing, and int32_min would overflow if a length were
    // subtracted from it in 32 bits. int64_min has no positive counterpart in 64 signed bits, so
    // its digits cannot come from plain negation; with its sign it takes 20 characters, so the
    // first blank appears at width 21.
    const std::vector<number_case> signed_cases = {
        {0, 0, "0"},
        {0, 7, "7"},
        {0, 10, "10"},
        {0, -9, "-9"},
        {0, -10, "-10"},
        {5, 42, "   42"},
        {2, 42, "42"},
        {3, -1, " -1"},
        {2, -1, "-1"},
        {1, -1, "-1"},
        {0, -1, "-1"},
        {-1, -1, "-1"},
        {-100, 5, "5"},
        {int32_min, -1, "-1"},
        {0, 1000000, "1000000"},
        {0, -1000000, "-1000000"},
        {0, 4294967296, "4294967296"},
        {0, int64_min, "-9223372036854775808"},
        {20, int64_min, "-9223372036854775808"},
        {21, int64_min, " -9223372036854775808"},
        {0, int64_min + 1, "-9223372036854775807"},
        {0, int64_max, "9223372036854775807"},
        {0, 1000000000000000000, "1000000000000000000"},
    };
    for (const number_case& c : signed_cases) {
        SCOPED_TRACE(std::string("write_number ") + std::to_string(c.value) + " at width " + std::to_string(c.width));
        SetUp();
        text_file file;
        const std::string answer_path = open_answer(file, "number");
        write_number(c.width, file, c.value);
        EXPECT_EQ(io_result, 0);
        // Even the longest text here is far below 256 bytes, so it is still wholly in the buffer
        // and reaches the file only at the close.
        EXPECT_EQ(pending_bytes(file), c.text);
        close_answer(file);
        EXPECT_EQ(read_file(answer_path), c.text);
    }

    struct unsigned_case {
        std::int32_t width;
        std::uint64_t value;
        std::string text;
    };
    // The value 1 << 63 is one above the largest signed number, so it would come out negative if
    // handled as signed. The maximum has 20 digits, hence two blanks at width 22.
    const std::vector<unsigned_case> unsigned_cases = {
        {0, 0, "0"},
        {0, 106, "106"},
        {4, 106, " 106"},
        {0, std::uint64_t{1} << 63, "9223372036854775808"},
        {0, std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {22, std::numeric_limits<std::uint64_t>::max(), "  18446744073709551615"},
    };
    for (const unsigned_case& c : unsigned_cases) {
        SCOPED_TRACE(std::string("write_unsigned ") + std::to_string(c.value) + " at width " + std::to_string(c.width));
        SetUp();
        text_file file;
        const std::string answer_path = open_answer(file, "unsigned");
        write_unsigned(c.width, file, c.value);
        EXPECT_EQ(io_result, 0);
        EXPECT_EQ(pending_bytes(file), c.text);
        close_answer(file);
        EXPECT_EQ(read_file(answer_path), c.text);
    }
}

// The answer line as the run writes it, and the one write that carries it
// to the file at the close.
TEST_F(writer_test, answer_files) {
    struct answer_case {
        std::int32_t answer;
        std::string bytes;
    };
    // Spelled as byte values to pin the exact file content: the line ends in the single byte 0A,
    // with no carriage return before it.
    const std::vector<answer_case> cases = {
        {-1, "\x2D\x31\x0A"},
        {0, "\x30\x0A"},
        {1, "\x31\x0A"},
        {1000000, "\x31\x30\x30\x30\x30\x30\x30\x0A"},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.answer);
        SetUp();
        text_file file;
        const std::string answer_path = open_answer(file);
        write_number(0, file, c.answer);
        EXPECT_EQ(io_result, 0);
        write_line_end(file);
        EXPECT_EQ(io_result, 0);
        EXPECT_TRUE(write_outs.empty());
        // The cases share one file name, so an empty file here also shows that opening discarded
        // the previous case's line.
        EXPECT_EQ(read_file(answer_path), "");
        close_answer(file);
        // One entry means one write for the whole line, for example 3 bytes for -1: sign, digit
        // and line end.
        EXPECT_EQ(write_outs, std::vector<std::int64_t>{static_cast<std::int64_t>(c.bytes.size())});
        EXPECT_EQ(read_file(answer_path), c.bytes);
    }
}

// A handle not open for output takes nothing: its buffer and buffer_pos stay
// as they were and nothing is written out.
TEST_F(writer_test, writing_to_a_handle_not_open_for_output) {
    enum class state { input, closed, unbound };
    struct state_case {
        const char* name;
        state before;
        std::uint16_t io_result_after;
    };
    // Only a handle open in the other direction gets not_open_for_output; one that was never
    // opened gets not_open, whether or not a name is bound to it.
    const std::vector<state_case> cases = {
        {"open for input", state::input, error_number::not_open_for_output},
        {"closed", state::closed, error_number::not_open},
        {"unbound", state::unbound, error_number::not_open},
    };
    enum class operation { write_number, write_unsigned, write_text, write_line_end };
    const std::vector<std::pair<operation, const char*>> operations = {
        {operation::write_number, "write_number"},
        {operation::write_unsigned, "write_unsigned"},
        {operation::write_text, "write_text"},
        {operation::write_line_end, "write_line_end"},
    };
    for (const auto& [op, op_name] : operations) {
        for (const state_case& c : cases) {
            SCOPED_TRACE(std::string(op_name) + " on a handle " + c.name);
            SetUp();
            // The braces zero the fields first, since the unbound case never calls bind_name and
            // the positions are compared below.
            text_file file{};
            switch (c.before) {
                case state::input: {
                    const std::string sequence = path("velk.sis");
                    std::ofstream(sequence, std::ios::binary) << "17 23\n";
                    bind_name(file, sequence.c_str());
                    open_input(file);
                    ASSERT_EQ(io_result, 0);
                    opened_here(file.handle);
                    std::int64_t value = 0;
                    // Reading one number first puts file content in the buffer, so the comparison
                    // below covers a handle that is in the middle of its input.
                    read_number(file, value);
                    ASSERT_EQ(value, 17);
                    break;
                }
                case state::closed:
                    bind_name(file, path("velk.val").c_str());
                    // A known fill makes a stray byte visible: neither blanks, digits, "abc" nor a
                    // line end contain a q.
                    std::memset(file.buffer, 'q', sizeof file.buffer);
                    break;
                case state::unbound:
                    std::memset(file.buffer, 'q', sizeof file.buffer);
                    break;
            }
            file.transfer_hook = refuse_transfer;
            file.flush_hook = counted_flush_hook;
            unsigned char buffer_before[buffer_capacity];
            // The whole buffer is copied, not just the part up to buffer_pos, so a byte stored
            // without moving the position is noticed too.
            std::memcpy(buffer_before, file.buffer, sizeof buffer_before);
            const std::int64_t pos = file.buffer_pos;
            const std::int64_t end = file.buffer_end;
            // Width 5 is more than each of the three values needs, so blanks as well as text would
            // show up if an operation went ahead.
            switch (op) {
                case operation::write_number: write_number(5, file, -42); break;
                case operation::write_unsigned: write_unsigned(5, file, 42); break;
                case operation::write_text: write_text(5, file, text_of("abc")); break;
                case operation::write_line_end: write_line_end(file); break;
            }
            EXPECT_EQ(io_result, c.io_result_after);
            EXPECT_EQ(file.buffer_pos, pos);
            EXPECT_EQ(file.buffer_end, end);
            EXPECT_EQ(std::memcmp(buffer_before, file.buffer, sizeof buffer_before), 0);
            EXPECT_TRUE(write_outs.empty());
            EXPECT_EQ(flush_hook_calls, 0);
        }
    }
}

TEST_F(writer_test, nothing_is_appended_while_io_result_is_set) {
    text_file file;
    const std::string answer_path = open_answer(file);
    write_text(0, file, text_of("ok "));
    // Set so that write_line_end would be counted if it still flushed despite the error.
    file.flush_hook = counted_flush_hook;
    io_result = error_number::bad_number;
    // At width 600 each of these calls would overflow the 256-byte buffer, so going ahead would
    // leave entries in write_outs as well as bytes.
    write_number(600, file, 42);
    write_unsigned(600, file, 42);
    write_text(600, file, text_of("abc"));
    write_line_end(file);
    EXPECT_EQ(io_result, error_number::bad_number);
    EXPECT_EQ(pending_bytes(file), "ok ");
    EXPECT_TRUE(write_outs.empty());
    EXPECT_EQ(flush_hook_calls, 0);
    // Cleared by hand because the error would otherwise still be set when close_answer expects 0.
    // The close then delivers only the text appended before the error.
    io_result = 0;
    close_answer(file);
    EXPECT_EQ(read_file(answer_path), "ok ");
}

// With a flush_hook (an output handle on a terminal) a finished line is
// written out at its line end; the text before it waits in the buffer.
TEST_F(writer_test, a_flush_hook_writes_each_line_at_its_end) {
    text_file file;
    int reader = -1;
    open_pipe(file, reader);
    file.flush_hook = counted_flush_hook;
    write_number(0, file, 42);
    EXPECT_EQ(io_result, 0);
    // The digits are in the buffer but not in the pipe: the hook belongs to the line end, not to
    // each write.
    EXPECT_EQ(bytes_waiting_in(reader), 0);
    EXPECT_EQ(flush_hook_calls, 0);
    write_line_end(file);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(flush_hook_calls, 1);
    EXPECT_EQ(file.buffer_pos, 0);
    char line[8] = {};
    // A pipe read returns what is waiting instead of filling the 8 bytes, so 3 means the two
    // digits and the line end arrived and nothing more.
    ASSERT_EQ(::read(reader, line, sizeof line), 3);
    EXPECT_EQ(std::string(line, 3), "42\n");
}

TEST_F(writer_test, without_a_flush_hook_the_line_waits_for_the_close) {
    text_file file;
    int reader = -1;
    open_pipe(file, reader);
    write_number(0, file, -1);
    write_line_end(file);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(bytes_waiting_in(reader), 0);
    // The sign, the digit and the line end. The handle is not closed here; TearDown closes both
    // ends of the pipe.
    EXPECT_EQ(file.buffer_pos, 3);
    EXPECT_TRUE(write_outs.empty());
}

// One operation that writes out more than once keeps 101 from a failed
// write-out even when a later one of the same operation succeeds, and
// still places its remaining bytes in the emptied buffer.
TEST_F(writer_test, a_failed_write_out_is_kept_to_the_end_of_the_operation) {
    {
        SCOPED_TRACE("write_text at width 600");
        text_file file;
        const std::string answer_path = open_answer(file, "wide");
        file.transfer_hook = first_write_out_fails;
        write_text(600, file, text_of("z"));
        EXPECT_EQ(io_result, error_number::write_failed);
        EXPECT_EQ(write_outs, (std::vector<std::int64_t>{256, 256}));
        // Of the 600 bytes two full buffers have gone, 600 - 512 = 88. The first 256 blanks are
        // lost and not tried again, so the file holds only the second 256.
        EXPECT_EQ(file.buffer_pos, 88);
        EXPECT_EQ(read_file(answer_path), std::string(256, ' '));
    }
    {
        SCOPED_TRACE("write_text at width 600 with 200 bytes: the failure in the blanks, a success in the text");
        SetUp();
        text_file file;
        const std::string answer_path = open_answer(file, "wide_text");
        file.transfer_hook = first_write_out_fails;
        const std::string text(200, 't');
        write_text(600, file, text_of(text));
        EXPECT_EQ(io_result, error_number::write_failed);
        EXPECT_EQ(write_outs, (std::vector<std::int64_t>{256, 256}));
        // The 400 blanks overflow once and that write-out fails, leaving 144. The first 112
        // letters fill the buffer to 256, which is written out successfully, and the other 200 -
        // 112 = 88 letters stay pending.
        EXPECT_EQ(file.buffer_pos, 88);
        EXPECT_EQ(read_file(answer_path), std::string(144, ' ') + text.substr(0, 112));
    }
    {
        SCOPED_TRACE("write_line_end on a full buffer with a flush_hook");
        SetUp();
        text_file file;
        const std::string answer_path = open_answer(file, "line");
        file.transfer_hook = first_write_out_fails;
        file.flush_hook = counted_flush_hook;
        // One text holds at most 255 bytes, so a second one brings the buffer to exactly 256
        // without a write-out.
        write_text(0, file, text_of(std::string(255, 'x')));
        write_text(0, file, text_of("y"));
        ASSERT_EQ(io_result, 0);
        ASSERT_EQ(file.buffer_pos, 256);
        write_line_end(file);
        EXPECT_EQ(io_result, error_number::write_failed);
        // The line end does not fit, so the full buffer goes to transfer_hook and is lost in the
        // failure. The line end then lands in the emptied buffer and flush_hook writes it out,
        // which is why the file holds that one byte and write_outs has no second entry.
        EXPECT_EQ(write_outs, std::vector<std::int64_t>{256});
        EXPECT_EQ(flush_hook_calls, 1);
        EXPECT_EQ(file.buffer_pos, 0);
        EXPECT_EQ(read_file(answer_path), "\n");
    }
}

}  // namespace
