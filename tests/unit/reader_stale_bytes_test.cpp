// A short refill leaves bytes of an earlier refill in the buffer after
// buffer_end.  The reader tests sixteen bytes at a time and so looks at them;
// they must change nothing: a token that runs to buffer_end goes on in the
// next refill, whatever byte stands after it, and ends at the end of the data.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_pieces.h"
#include "text_file.h"

namespace {

struct read_step {
    std::int64_t value;
    int refills_so_far;
};

struct stale_case {
    const char* name;
    std::vector<std::string> pieces;  // one per refill, each at most 256 bytes
    std::vector<read_step> reads;     // read_number after read_number
};

std::string repeat(char byte, std::size_t count) { return std::string(count, byte); }

TEST(reader_stale_bytes, change_no_token_and_no_refill) {
    const stale_case cases[] = {
        // Blanks of the first piece stand after buffer_end of the second:
        // its "23" still goes on with "45" of the third.
        {"stale blank after a token that reaches buffer_end",
         {std::string("1") + repeat(' ', 255), "5 23", "45\n"},
         {{1, 1}, {5, 2}, {2345, 3}, {0, 4}}},
        // Zeros stand after the "3" that ends the data; they are not read.
        {"stale digits after the last token of the data",
         {std::string("1 ") + repeat('0', 254), " 7 3"},
         {{1, 1}, {0, 2}, {7, 2}, {3, 3}, {0, 4}}},
        // A stale line feed right after a sign that reaches buffer_end.
        {"stale separator after a lone sign",
         {std::string("7") + repeat('\n', 255), "8 -", "12 "},
         {{7, 1}, {8, 2}, {-12, 3}, {0, 4}}},
        // Sixteen digits that reach buffer_end, so that no separator stands
        // among the sixteen bytes tested after the blank before them.
        {"sixteen digits reaching buffer_end",
         {repeat(' ', 254) + "9 ", "1 1234567890123456", "7 8"},
         {{9, 1}, {1, 2}, {12345678901234567, 3}, {8, 4}, {0, 5}}},
        // Tokens in the last sixteen bytes of a full buffer, the last one
        // split by the refill.
        {"tokens in the last sixteen bytes of a full buffer",
         {repeat(' ', 240) + "1 22 333 4444 5" + "5", "5 6\n"},
         {{1, 1}, {22, 1}, {333, 1}, {4444, 1}, {555, 2}, {6, 2}, {0, 3}}},
    };
    for (const stale_case& c : cases) {
        SCOPED_TRACE(c.name);
        pieces = c.pieces;
        next_piece = 0;
        refills = 0;
        io_result = 0;
        text_file file;
        bind_name(file, "");
        file.mode = mode_input;
        file.transfer_hook = scripted_refill;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            SCOPED_TRACE("read " + std::to_string(i + 1));
            std::int64_t value = -1;
            read_number(file, value);
            EXPECT_EQ(io_result, 0);
            EXPECT_EQ(value, c.reads[i].value);
            EXPECT_EQ(refills, c.reads[i].refills_so_far);
        }
    }
}

}  // namespace
