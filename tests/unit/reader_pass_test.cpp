// The reads that take their values from the pass over a refilled buffer
// give what the conversion gives for each token alone, wherever the token
// lies in the buffer, and never a value of a buffer that has been replaced.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_files.h"
#include "scripted_pieces.h"
#include "text_file.h"

namespace {

class reader_pass_test : public testing::Test {
  protected:
    void SetUp() override {
        io_result = 0;
        refills = 0;
        next_piece = 0;
    }
    void TearDown() override { io_result = 0; }

    void open_scripted(std::vector<std::string> script) {
        pieces = std::move(script);
        next_piece = 0;
        refills = 0;
        io_result = 0;
        bind_name(file_, "");
        file_.mode = mode_input;
        file_.transfer_hook = scripted_refill;
    }

    std::int64_t next_number() {
        std::int64_t value = -12345;
        read_number(file_, value);
        return value;
    }

    text_file file_;
};

struct expected_read {
    std::int64_t value;
    std::uint16_t error;
};

expected_read conversion_of(const std::string& token) {
    const parse_result result = parse_number(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
    return {result.value, static_cast<std::uint16_t>(result.failure_position != 0 ? error_number::bad_number : 0)};
}

// Every shape of token at every offset from 0 to 80, so that tokens begin
// and end on each side of the sixteen-byte and 64-byte steps of the pass,
// first in the buffer and after another token.
TEST_F(reader_pass_test, tokens_at_every_offset_convert_as_alone) {
    const std::vector<std::string> tokens = {
        "7", "-7", "+7", "-", "+", "0", "-0", "12345678", "-12345678", "123456789", "-2147483648", "4294967295",
        "1234567890123456", "-1234567890123456", "+1234567890123456", "12345678901234567", "-9223372036854775808",
        "9223372036854775808", "0000000000000000001", "$7fffffff", "0x10", "-$10", "%101", "&17", "12a", "1-2",
        "1.5", "\xEF\xBB\xBF" "3", "-+5", "0012",
    };
    // One separator between tokens, or a run of them.
    const std::vector<std::string> separators = {" ", "\r\n"};
    for (const std::string& token : tokens) {
        for (const std::string& separator : separators) {
            for (std::size_t offset = 0; offset <= 80; ++offset) {
                for (const bool after_another : {false, true}) {
                    SCOPED_TRACE("token " + token + " at " + std::to_string(offset) + (after_another ? " after 9" : "") +
                                 ", separators of " + std::to_string(separator.size()));
                    const std::size_t start = after_another ? offset + 1 + separator.size() : offset;
                    std::string bytes = (after_another ? "9" + separator : "") + std::string(offset, ' ') + token +
                                        separator + "5" + separator;
                    bytes.resize(buffer_capacity, ' ');
                    open_scripted({bytes});

                    if (after_another) {
                        EXPECT_EQ(next_number(), 9);
                        ASSERT_EQ(io_result, 0);
                    }
                    const expected_read expected = conversion_of(token);
                    EXPECT_EQ(next_number(), expected.value);
                    EXPECT_EQ(io_result, expected.error);
                    EXPECT_EQ(file_.buffer_pos, static_cast<std::int64_t>(start + token.size()));
                    if (expected.error != 0) continue;
                    EXPECT_EQ(next_number(), 5);
                    EXPECT_EQ(io_result, 0);
                    EXPECT_EQ(refills, 1);
                }
            }
        }
    }
}

// A token that reaches buffer_end goes on in the next refill, whatever the
// stale byte after it, and the refill comes in the read that takes it.
TEST_F(reader_pass_test, token_at_buffer_end_goes_on_in_the_next_refill) {
    struct end_case {
        const char* name;
        std::vector<std::string> script;
        std::vector<std::int64_t> values;  // then the end of the data
        std::vector<int> refills_after;    // refills after each read
    };
    const std::string blanks(buffer_capacity, ' ');
    const std::string full_of_tokens = [] {
        std::string bytes;
        while (bytes.size() < buffer_capacity - 4) bytes += "11 ";
        bytes.resize(buffer_capacity - 2, ' ');
        return bytes + "12";  // the last two bytes: a token split by the refill
    }();
    const std::vector<end_case> cases = {
        {"stale blanks after a short piece's last token", {blanks, "1 2 3", "4 5"}, {1, 2, 34, 5}, {2, 2, 3, 4}},
        {"stale digits after a short piece's last token",
         {std::string(buffer_capacity - 1, '0') + " ", "1 2 3", "4 5"},
         {0, 1, 2, 34, 5},
         {1, 2, 2, 3, 4}},
        {"a full buffer's last token split by the refill", {full_of_tokens, "34 5"}, {}, {}},
        {"255 bytes ending at the end of a full buffer",
         {std::string(" ").append(254, '0').append("1"), "2 3"},
         {1, 2, 3},
         {2, 2, 3}},
        {"255 bytes and a separator filling a buffer", {std::string(254, '0') + "1 ", "2 3"}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        open_scripted(c.script);
        std::vector<std::int64_t> values = c.values;
        std::vector<int> refills_after = c.refills_after;
        if (values.empty()) {
            // 84 tokens 11, then 1234 across the refill, then 5.
            values.assign(84, 11);
            values.push_back(1234);
            values.push_back(5);
            refills_after.assign(84, 1);
            refills_after.push_back(2);
            refills_after.push_back(3);
        }
        ASSERT_EQ(values.size(), refills_after.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE("read " + std::to_string(i + 1));
            EXPECT_EQ(next_number(), values[i]);
            EXPECT_EQ(io_result, 0);
            EXPECT_EQ(refills, refills_after[i]);
        }
        EXPECT_EQ(next_number(), 0);
        EXPECT_EQ(io_result, 0);
    }
}

// read_line_end that runs into the next refill can leave buffer_pos just
// where the last converted value left it in the buffer before; the next
// read must take the new buffer's token.
TEST_F(reader_pass_test, no_value_outlives_its_buffer) {
    std::string first = "7 9";
    while (first.size() < buffer_capacity) first += " 9";
    first.resize(buffer_capacity, ' ');
    open_scripted({first, "\n5 6"});
    EXPECT_EQ(next_number(), 7);
    EXPECT_EQ(file_.buffer_pos, 1);
    read_line_end(file_);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(file_.buffer_pos, 1);
    EXPECT_EQ(refills, 2);
    EXPECT_EQ(next_number(), 5);
    EXPECT_EQ(next_number(), 6);
    EXPECT_EQ(next_number(), 0);
    EXPECT_EQ(io_result, 0);
}

// The same through the real refill called by itself, and through a new
// open and a new bind of the same record.
TEST_F(reader_pass_test, a_refill_an_open_or_a_bind_drops_the_values) {
    scratch_directory directory;
    const std::string path = directory.file("velk.sis");
    write_file(path, "1 2 3 4\n" + std::string(buffer_capacity, ' ') + "8 9\n");
    text_file file;

    bind_name(file, path.c_str());
    open_input(file);
    ASSERT_EQ(io_result, 0);
    std::int64_t value = 0;
    read_number(file, value);
    EXPECT_EQ(value, 1);
    fill_buffer(file);  // the next 256 bytes: 248 blanks, then 8 and 9
    file.buffer_pos = 1;  // where the value 1 left the old buffer
    read_number(file, value);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(io_result, 0);

    // Reopened, the file starts again at its first token.
    open_input(file);
    ASSERT_EQ(io_result, 0);
    read_number(file, value);
    EXPECT_EQ(value, 1);
    read_number(file, value);
    EXPECT_EQ(value, 2);
    ::close(file.handle);

    bind_name(file, path.c_str());
    open_input(file);
    ASSERT_EQ(io_result, 0);
    read_number(file, value);
    EXPECT_EQ(value, 1);
    ::close(file.handle);
}

// With an error number already set, or a handle that is no longer open for
// input, a read takes no converted value.
TEST_F(reader_pass_test, a_read_not_ready_takes_no_converted_value) {
    open_scripted({"1 2 3 4 "});
    EXPECT_EQ(next_number(), 1);
    io_result = error_number::bad_number;
    EXPECT_EQ(next_number(), 0);
    EXPECT_EQ(io_result, error_number::bad_number);
    EXPECT_EQ(file_.buffer_pos, 1);
    io_result = 0;
    file_.mode = mode_output;
    EXPECT_EQ(next_number(), 0);
    EXPECT_EQ(io_result, error_number::not_open_for_input);
    io_result = 0;
    file_.mode = mode_input;
    EXPECT_EQ(next_number(), 2);
    EXPECT_EQ(io_result, 0);
}

}  // namespace
