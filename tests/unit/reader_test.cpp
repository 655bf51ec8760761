// Reading number tokens and line ends from real files and from handles whose
// refills the test controls: tokens and line ends split by a refill, tokens
// longer than 255 bytes, the end of the data, failed refills, and handles in
// the wrong state.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_files.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

void append_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Refills are counted by wrapping the handle's own transfer_hook.
int refill_calls = 0;

void counted_fill_buffer(text_file& file) {
    ++refill_calls;
    fill_buffer(file);
}

void counted_refuse(text_file&) { ++refill_calls; }

// A refill that reads the real file in pieces of 1 to 7 bytes, so that every
// token and line end meets a refill at every one of its bytes somewhere.
std::size_t next_piece = 0;

void refill_in_small_pieces(text_file& file) {
    ++refill_calls;
    const std::size_t size = next_piece++ % 7 + 1;
    const ssize_t got = ::read(file.handle, file.buffer, size);
    file.buffer_end = got > 0 ? got : 0;
    io_result = got < 0 ? error_number::write_failed : 0;
    file.buffer_pos = 0;
}

// A refill that plays a script: each step brings bytes or fails with an
// error number; after the script comes the end of the data.
struct scripted_step {
    std::string bytes;
    std::uint16_t error = 0;
};
std::vector<scripted_step> script;
std::size_t script_at = 0;

void scripted_refill(text_file& file) {
    ++refill_calls;
    file.buffer_pos = 0;
    file.buffer_end = 0;
    io_result = 0;
    if (script_at >= script.size()) return;
    const scripted_step& step = script[script_at++];
    if (step.error != 0) {
        io_result = step.error;
        return;
    }
    std::memcpy(file.buffer, step.bytes.data(), step.bytes.size());
    file.buffer_end = static_cast<std::int64_t>(step.bytes.size());
}

enum class delivery { whole_buffers, small_pieces };

const char* delivery_name(delivery way) { return way == delivery::whole_buffers ? "256-byte refills" : "1..7-byte refills"; }

std::int64_t next_number(text_file& file) {
    std::int64_t value = -12345;
    read_number(file, value);
    return value;
}

class reader_test : public testing::Test {
  protected:
    void SetUp() override {
        io_result = 0;
        refill_calls = 0;
        next_piece = 0;
        script.clear();
        script_at = 0;
    }
    void TearDown() override {
        for (const int descriptor : opened_) ::close(descriptor);
        io_result = 0;
    }

    // Opens a real file holding content for reading, refilled as asked.
    void open_on(text_file& file, const std::string& content, delivery way = delivery::whole_buffers) {
        const std::string path = directory_.file("velk.sis");
        write_file(path, content);
        bind_name(file, path.c_str());
        open_input(file);
        ASSERT_EQ(io_result, 0);
        ASSERT_EQ(file.mode, mode_input);
        opened_here(file);
        file.transfer_hook = way == delivery::whole_buffers ? counted_fill_buffer : refill_in_small_pieces;
    }

    // A handle open for input whose every refill comes from the script.
    void open_scripted(text_file& file, std::vector<scripted_step> steps) {
        bind_name(file, "");
        file.mode = mode_input;
        file.transfer_hook = scripted_refill;
        script = std::move(steps);
    }

    std::string path(const std::string& name) const { return directory_.file(name); }

    // The descriptors stay open to the end of the test, so none is reused.
    void opened_here(const text_file& file) { opened_.push_back(file.handle); }

  private:
    scratch_directory directory_;
    std::vector<int> opened_;
};

// A count line whose line end meets the buffer's end: 3, 254 blanks, then
// byte 256 of the file is the last byte of the first refill.
TEST_F(reader_test, line_end_at_the_end_of_a_refill) {
    const std::string count_line = std::string("3").append(254, ' ');
    struct line_end_case {
        const char* name;
        std::string bytes;        // from byte 256 of the file on
        std::int64_t pos_after;   // buffer_pos after read_line_end
        std::int64_t end_after;   // buffer_end after read_line_end
        int refills;              // by read_line_end
    };
    const std::vector<line_end_case> cases = {
        {"CR at 256, LF at 257", "\r\n7 8\n", 1, 5, 1},
        {"lone CR at 256, a digit at 257", "\r7 8\n", 0, 4, 1},
        {"LF at 256, CR at 257", "\n\r7 8\n", 256, 256, 0},
        {"CR LF at 256 and 257, then an empty line", "\r\n\n7 8\n", 1, 6, 1},
    };
    for (const line_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        text_file file;
        open_on(file, count_line + c.bytes);
        EXPECT_EQ(next_number(file), 3);
        EXPECT_EQ(file.buffer_pos, 1);
        refill_calls = 0;
        read_line_end(file);
        EXPECT_EQ(io_result, 0);
        EXPECT_EQ(file.buffer_pos, c.pos_after);
        EXPECT_EQ(file.buffer_end, c.end_after);
        EXPECT_EQ(refill_calls, c.refills);
        EXPECT_EQ(next_number(file), 7);
        EXPECT_EQ(next_number(file), 8);
        EXPECT_EQ(io_result, 0);
    }
}

// On the count's line a run of more than 255 token bytes is cut to its first
// 255 bytes; read_line_end passes over the rest with the line.
TEST_F(reader_test, count_token_of_300_bytes) {
    text_file file;
    open_on(file, std::string(254, '0') + "9" + std::string(44, '0') + "5" + " 6\n42\n");
    EXPECT_EQ(next_number(file), 9);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(file.buffer_pos, 255);  // the 256th token byte stays unread
    read_line_end(file);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(next_number(file), 42);
    EXPECT_EQ(io_result, 0);
}

// Files of tokens and the values that reading them gives, read once through
// whole 256-byte refills and once through refills of 1 to 7 bytes: a token
// that a refill splits reads as one that lies in the buffer.
struct sequence_case {
    const char* name;
    std::string bytes;
    std::vector<std::int64_t> values;  // then the end of the data
};

std::vector<sequence_case> sequence_cases() {
    return {
        {"255 zeros then 7", std::string(255, '0') + "7 5\n", {0, 7, 5}},
        {"255 zeros then 7 after one blank", " "s + std::string(255, '0') + "7 5\n", {0, 7, 5}},
        {"255 zeros then 7 after 100 blanks", std::string(100, ' ') + std::string(255, '0') + "7 5\n", {0, 7, 5}},
        {"255 zeros then 7 after 255 blanks", std::string(255, ' ') + std::string(255, '0') + "7 5\n", {0, 7, 5}},
        {"254 zeros and 1, then 23", std::string(254, '0') + "123", {1, 23}},
        {"510 zeros then 12", std::string(510, '0') + "12", {0, 0, 12}},
        {"a 255-byte token ending the data", std::string(254, '0') + "4", {4}},
        {"a 255-byte token ending at byte 256", "\n"s + std::string(254, '0') + "6 1", {6, 1}},
        {"a token ending the data", "1 2 3", {1, 2, 3}},
        {"every separator byte", [] {
             std::string s;
             for (int b = 0; b <= 32; ++b) s += std::to_string(b) + static_cast<char>(b);
             return s;
         }(),
         [] {
             std::vector<std::int64_t> v;
             for (int b = 0; b <= 32; ++b) v.push_back(b);
             return v;
         }()},
        {"300 separators between two tokens", "11"s + std::string(300, '\t') + "22", {11, 22}},
        {"line ends are separators too", "1\r\n2\r3\n\r4\n\n5", {1, 2, 3, 4, 5}},
        {"prefixes and signs", "$ff -0x10 %101 &17 +X1f x10 -0", {255, -16, 5, 15, 31, 16, 0}},
        {"beyond 32 bits", "4294967297 -9223372036854775808 $FFFFFFFFFFFFFFFF",
         {4294967297, std::numeric_limits<std::int64_t>::min(), -1}},
    };
}

TEST_F(reader_test, tokens_read_the_same_however_the_refills_fall) {
    for (const delivery way : {delivery::whole_buffers, delivery::small_pieces}) {
        for (const sequence_case& c : sequence_cases()) {
            SCOPED_TRACE(std::string(c.name) + ", " + delivery_name(way));
            SetUp();
            text_file file;
            open_on(file, c.bytes, way);
            for (std::size_t i = 0; i < c.values.size(); ++i) {
                EXPECT_EQ(next_number(file), c.values[i]) << "value " << i + 1;
                EXPECT_EQ(io_result, 0) << "value " << i + 1;
            }
            EXPECT_EQ(next_number(file), 0) << "after the last value";
            EXPECT_EQ(io_result, 0);
        }
    }
}

// Bytes 33 to 255 all belong to tokens: a token holding one that is no
// digit of its base is rejected with 106, whichever refill brought it.
TEST_F(reader_test, tokens_that_are_no_numbers_leave_106) {
    const std::vector<sequence_case> cases = {
        {"x among the values", "1 x 2", {1}},
        {"no separator between two numbers", "1-2 3", {}},
        {"a byte-order mark before the digits", "\xEF\xBB\xBF" "3\n", {}},
        {"a no-break space between two values", "1\xC2\xA0" "2", {}},
        {"byte 127 inside a token", "1\x7F" "2", {}},
        {"byte 255 as a token", "5 \xFF", {5}},
        {"byte 128 after a digit", "7 8\x80", {7}},
        {"a run of 300 ones", std::string(300, '1'), {}},
        {"the 255th byte of a run is no digit", std::string(254, '0') + "x5", {}},
        {"the 256th byte of a run is no digit", std::string(255, '0') + "x", {0}},
    };
    for (const delivery way : {delivery::whole_buffers, delivery::small_pieces}) {
        for (const sequence_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + delivery_name(way));
            SetUp();
            text_file file;
            open_on(file, c.bytes, way);
            for (std::size_t i = 0; i < c.values.size(); ++i) {
                EXPECT_EQ(next_number(file), c.values[i]) << "value " << i + 1;
                EXPECT_EQ(io_result, 0) << "value " << i + 1;
            }
            EXPECT_EQ(next_number(file), 0);
            EXPECT_EQ(io_result, error_number::bad_number);
        }
    }
}

// A long generated file: many numbers in every notation, of every length,
// with runs of separators of every kind, so that tokens start and end at
// every place in the buffer.
struct generated_file {
    std::string bytes;
    std::vector<std::int64_t> values;
};

std::string hex_digits(std::uint64_t pattern) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[pattern % 16]);
        pattern /= 16;
    } while (pattern != 0);
    return out;
}

std::string digits_in_base(std::uint64_t pattern, unsigned base) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + pattern % base));
        pattern /= base;
    } while (pattern != 0);
    return out;
}

generated_file generate_numbers(std::size_t count) {
    std::mt19937_64 random(20240611);
    auto below = [&random](std::uint64_t n) { return random() % n; };
    generated_file out;
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t value;
        switch (below(4)) {
            case 0: value = static_cast<std::int64_t>(below(100)); break;
            case 1: value = static_cast<std::int64_t>(below(2000000000)) - 1000000000; break;
            case 2: value = static_cast<std::int64_t>(random()); break;
            default: value = below(2) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
        const std::uint64_t pattern = static_cast<std::uint64_t>(value);
        const bool negative = value < 0;
        const std::uint64_t magnitude = negative ? 0 - pattern : pattern;
        const char* sign = negative ? "-" : "";
        std::string token;
        switch (below(6)) {
            case 0:
                token.append(negative ? "-" : below(2) ? "+" : "").append(below(4), '0').append(std::to_string(magnitude));
                break;
            case 1: token.append("$").append(hex_digits(pattern)); break;
            case 2: token.append(sign).append(below(2) ? "0x" : "X").append(hex_digits(magnitude)); break;
            case 3: token.append("%").append(digits_in_base(pattern, 2)); break;
            case 4: token.append("&").append(below(3), '0').append(digits_in_base(pattern, 8)); break;
            default: {
                // Leading zeros up to the full 255 bytes of a token.
                const std::string digits = std::to_string(magnitude);
                const std::size_t room = 255 - digits.size() - (negative ? 1 : 0);
                token.append(sign).append(below(room + 1), '0').append(digits);
            }
        }
        out.bytes += token;
        out.values.push_back(value);
        const std::size_t separators = below(20) == 0 ? below(300) + 1 : below(3) + 1;
        for (std::size_t s = 0; s < separators; ++s) out.bytes += static_cast<char>(below(33));
    }
    return out;
}

TEST_F(reader_test, many_numbers_read_the_same_through_whole_and_small_refills) {
    const generated_file generated = generate_numbers(3000);
    ASSERT_GT(generated.bytes.size(), 40u * 256u);
    std::vector<std::int64_t> read_back[2];
    for (const delivery way : {delivery::whole_buffers, delivery::small_pieces}) {
        SetUp();
        text_file file;
        open_on(file, generated.bytes, way);
        std::vector<std::int64_t>& values = read_back[way == delivery::small_pieces];
        for (std::size_t i = 0; i < generated.values.size() && io_result == 0; ++i) values.push_back(next_number(file));
        EXPECT_EQ(io_result, 0) << delivery_name(way);
        EXPECT_EQ(next_number(file), 0) << delivery_name(way);
        EXPECT_EQ(io_result, 0) << delivery_name(way);
    }
    for (std::size_t i = 0; i < generated.values.size(); ++i) {
        ASSERT_LT(i, read_back[0].size());
        ASSERT_LT(i, read_back[1].size());
        EXPECT_EQ(read_back[0][i], generated.values[i]) << "value " << i + 1 << " through 256-byte refills";
        EXPECT_EQ(read_back[1][i], generated.values[i]) << "value " << i + 1 << " through 1..7-byte refills";
    }
}

// read_line_end passes over tokens of any kind, malformed ones included,
// over any length of line and across refills.
TEST_F(reader_test, read_line_end_passes_over_the_rest_of_the_line) {
    struct line_case {
        const char* name;
        std::string bytes;
        std::int64_t next_value;
    };
    const std::vector<line_case> cases = {
        {"values on the count's line", "3 1 2 1\n5\n", 5},
        {"junk on the count's line", "3 x 1-2 \xEF\xBB\xBF\n5\n", 5},
        {"NUL, byte 26 and TAB are no line ends", "3\0" "1\x1a" "2\t1\n5\n"s, 5},
        {"a line of 1000 bytes", "3 "s + std::string(998, '9') + "\n5\n", 5},
        {"a CR LF after a long line", "3 "s + std::string(600, '1') + "\r\n5\n", 5},
        {"a lone CR", "3 7\r5\n", 5},
        {"a line without end", "3 7 8", 0},
    };
    for (const delivery way : {delivery::whole_buffers, delivery::small_pieces}) {
        for (const line_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + delivery_name(way));
            SetUp();
            text_file file;
            open_on(file, c.bytes, way);
            EXPECT_EQ(next_number(file), 3);
            read_line_end(file);
            EXPECT_EQ(io_result, 0);
            EXPECT_EQ(next_number(file), c.next_value);
            EXPECT_EQ(io_result, 0);
        }
    }
}

// The end of the data is only an empty buffer: each later operation asks
// the file once more and finds what has been added since.
TEST_F(reader_test, end_of_data_reads_0_and_every_later_read_asks_again) {
    text_file file;
    open_on(file, "1");
    EXPECT_EQ(next_number(file), 1);
    EXPECT_EQ(io_result, 0);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        refill_calls = 0;
        EXPECT_EQ(next_number(file), 0);
        EXPECT_EQ(io_result, 0);
        EXPECT_EQ(refill_calls, 1);
        refill_calls = 0;
        read_line_end(file);
        EXPECT_EQ(io_result, 0);
        EXPECT_EQ(refill_calls, 1);
        EXPECT_EQ(file.buffer_pos, 0);
        EXPECT_EQ(file.buffer_end, 0);
    }
    append_file(path("velk.sis"), " 25\n");
    EXPECT_EQ(next_number(file), 25);
    EXPECT_EQ(io_result, 0);
}

TEST_F(reader_test, empty_file_reads_0_without_error) {
    text_file file;
    open_on(file, "");
    read_line_end(file);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(next_number(file), 0);
    EXPECT_EQ(io_result, 0);
}

// A refill that fails ends the data; bytes of a token taken before it are
// converted, and a rejected token puts 106 over the refill's number.
TEST_F(reader_test, failed_refill) {
    constexpr std::uint16_t refill_error = error_number::access_denied;
    struct failure_case {
        const char* name;
        std::vector<scripted_step> steps;
        std::int64_t value;
        std::uint16_t io_result_after;
    };
    const std::vector<failure_case> cases = {
        {"before any byte", {{"", refill_error}}, 0, refill_error},
        {"after separators", {{" \n\t"}, {"", refill_error}}, 0, refill_error},
        {"mid-token", {{"  12"}, {"", refill_error}}, 12, refill_error},
        {"mid-token after one refill", {{"  1"}, {"2"}, {"", refill_error}}, 12, refill_error},
        {"mid-token, the bytes taken are no number", {{" 1x"}, {"", refill_error}}, 0, error_number::bad_number},
        {"mid-token, a sign alone", {{"-"}, {"", refill_error}}, 0, error_number::bad_number},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        text_file file;
        open_scripted(file, c.steps);
        EXPECT_EQ(next_number(file), c.value);
        EXPECT_EQ(io_result, c.io_result_after);
        EXPECT_EQ(file.buffer_pos, 0);
        EXPECT_EQ(file.buffer_end, 0);
    }
}

TEST_F(reader_test, failed_refill_ends_the_line) {
    text_file file;
    open_scripted(file, {{"3 1 2"}, {"", error_number::access_denied}, {"\n5\n"}});
    EXPECT_EQ(next_number(file), 3);
    read_line_end(file);
    EXPECT_EQ(io_result, error_number::access_denied);
    EXPECT_EQ(file.buffer_pos, 0);
    EXPECT_EQ(file.buffer_end, 0);
    EXPECT_EQ(script_at, 2u);  // the step after the failure was not asked for
}

// A handle that is not open for input, or io_result already set: the value
// is 0, nothing is read and nothing in the handle moves.
TEST_F(reader_test, reading_from_a_handle_not_ready) {
    enum class state { output, closed, unbound, failure_pending };
    struct state_case {
        const char* name;
        state before;
        std::uint16_t io_result_after;
    };
    const std::vector<state_case> cases = {
        {"open for output", state::output, error_number::not_open_for_input},
        {"closed", state::closed, error_number::not_open},
        {"unbound", state::unbound, error_number::not_open},
        {"io_result already set", state::failure_pending, error_number::file_not_found},
    };
    for (const bool line_end : {false, true}) {
        for (const state_case& c : cases) {
            SCOPED_TRACE(std::string(line_end ? "read_line_end" : "read_number") + " on a handle " + c.name);
            SetUp();
            text_file file{};
            switch (c.before) {
                case state::output:
                    bind_name(file, path("velk.val").c_str());
                    open_output(file);
                    ASSERT_EQ(io_result, 0);
                    opened_here(file);
                    break;
                case state::closed:
                    bind_name(file, path("velk.sis").c_str());
                    break;
                case state::unbound:
                    break;
                case state::failure_pending:
                    open_on(file, "5 6\n7\n");
                    EXPECT_EQ(next_number(file), 5);
                    io_result = error_number::file_not_found;
                    break;
            }
            file.transfer_hook = c.before == state::failure_pending ? counted_fill_buffer : counted_refuse;
            const std::int64_t pos = file.buffer_pos;
            const std::int64_t end = file.buffer_end;
            const std::uint32_t mode = file.mode;
            refill_calls = 0;
            if (line_end) {
                read_line_end(file);
            } else {
                EXPECT_EQ(next_number(file), 0);
            }
            EXPECT_EQ(io_result, c.io_result_after);
            EXPECT_EQ(file.buffer_pos, pos);
            EXPECT_EQ(file.buffer_end, end);
            EXPECT_EQ(file.mode, mode);
            EXPECT_EQ(refill_calls, 0);
            if (c.before == state::failure_pending) {
                // Nothing was taken: the next read goes on where the last one stopped.
                io_result = 0;
                EXPECT_EQ(next_number(file), 6);
                EXPECT_EQ(io_result, 0);
            }
        }
    }
}

TEST_F(reader_test, io_result_set_before_the_first_refill_leaves_the_buffer_empty) {
    text_file file;
    open_on(file, "5\n");
    io_result = error_number::bad_number;
    EXPECT_EQ(next_number(file), 0);
    read_line_end(file);
    EXPECT_EQ(io_result, error_number::bad_number);
    EXPECT_EQ(refill_calls, 0);
    EXPECT_EQ(file.buffer_end, 0);
}

TEST_F(reader_test, read_end_does_nothing_on_input) {
    text_file file;
    open_on(file, "5 6\n");
    EXPECT_EQ(next_number(file), 5);
    ASSERT_EQ(file.flush_hook, nullptr);
    unsigned char before[sizeof file];
    std::memcpy(before, &file, sizeof file);
    refill_calls = 0;
    read_end(file);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(std::memcmp(before, &file, sizeof file), 0);
    EXPECT_EQ(refill_calls, 0);
    EXPECT_EQ(next_number(file), 6);

    // At the end of the data it asks the file nothing either.
    EXPECT_EQ(next_number(file), 0);
    refill_calls = 0;
    read_end(file);
    EXPECT_EQ(refill_calls, 0);
    EXPECT_EQ(io_result, 0);
}

int flush_calls = 0;
void counted_flush(text_file&) { ++flush_calls; }

// read_end looks at neither io_result nor the mode: a handle with a
// flush_hook gets it called.
TEST_F(reader_test, read_end_calls_a_flush_hook_whatever_the_state) {
    text_file file;
    bind_name(file, "");
    file.flush_hook = counted_flush;
    flush_calls = 0;
    io_result = error_number::bad_number;
    read_end(file);
    EXPECT_EQ(flush_calls, 1);
    EXPECT_EQ(io_result, error_number::bad_number);
}

}  // namespace
