// The texts of the failure report and the back-trace walk over frame chains
// laid out in memory, where every link and return address is chosen.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text_file.h"

namespace {

namespace fs = std::filesystem;

// Copies exactly length bytes, so the result doesn't depend on a terminator after the text.
std::string as_string(const short_text& text) { return std::string(text.bytes, text.length); }

TEST(hex_text, gives_sixteen_upper_case_digits_zero_padded) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0000000000000000"},
        {31, "000000000000001F"},
        {0x401664, "0000000000401664"},
        {0x0123456789ABCDEF, "0123456789ABCDEF"},
        {0xFEDCBA9876543210, "FEDCBA9876543210"},
        {0x8000000000000000, "8000000000000000"},
        {0xFFFFFFFFFFFFFFFF, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as_string(hex_text(c.value)), c.text) << c.value;
        // A trace line is two spaces and a dollar sign before the same sixteen digits: 31 gives "
        // $000000000000001F". The line end is not part of it, so lines_for adds one.
        EXPECT_EQ(as_string(frame_line_text(c.value)), std::string("  $") + c.text) << c.value;
    }
}

// A chain of frames in one array, each two slots (caller link, return
// address), so caller frames lie above their callees as on the stack.
class frame_chain {
  public:
    // Frame k occupies slots 2k and 2k + 1. The vector gets its full size here and must not grow
    // later, because the links hold raw addresses into it.
    explicit frame_chain(std::size_t frames) : slots_(2 * frames) {
        for (std::size_t at = 0; at < frames; ++at) {
            // The outermost frame gets a null link, which is what ends an undamaged walk.
            link(at) = at + 1 < frames ? address_of(at + 1) : 0;
            // Return addresses are non-zero and differ per frame, so a written line tells which
            // frame it came from: frame 3 gives 0x1003.
            return_address(at) = 0x1000 + at;
        }
    }
    std::uintptr_t address_of(std::size_t frame) { return reinterpret_cast<std::uintptr_t>(&slots_[2 * frame]); }
    std::uintptr_t& link(std::size_t frame) { return slots_[2 * frame]; }
    std::uintptr_t& return_address(std::size_t frame) { return slots_[2 * frame + 1]; }

  private:
    std::vector<std::uintptr_t> slots_;
};

// Runs write_back_trace into a fresh regular file and returns its bytes.
std::string back_trace_of(std::uintptr_t frame) {
    // mkdtemp replaces the X characters in place, so the string must be writable; afterwards it
    // holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "failure_text_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string path = pattern + "/trace";
    text_file file{};
    bind_name(file, path.c_str());
    open_output(file);
    write_back_trace(file, frame);
    close_file(file);
    // Checked after the close, so an error from the open, the walk or the final write-out fails
    // the test.
    EXPECT_EQ(io_result, 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(pattern);
    return bytes;
}

// The expected trace for frames first to first + count - 1: lines_for(2, 3) covers 0x1002, 0x1003
// and 0x1004.
std::string lines_for(std::size_t first, std::size_t count) {
    std::string lines;
    for (std::size_t at = first; at < first + count; ++at) lines += as_string(frame_line_text(0x1000 + at)) + "\n";
    return lines;
}

TEST(write_back_trace, a_null_frame_writes_no_line) { EXPECT_EQ(back_trace_of(0), ""); }

TEST(write_back_trace, writes_one_line_per_frame_up_to_a_null_link) {
    // 257 is the longest chain that still ends by its null link instead of by the line limit.
    for (std::size_t frames : {1, 2, 9, 10, 256, 257}) {
        frame_chain chain(frames);
        EXPECT_EQ(back_trace_of(chain.address_of(0)), lines_for(0, frames)) << frames;
    }
}

TEST(write_back_trace, stops_after_257_lines_in_a_file) {
    // 258 exceeds the limit by a single frame, so exactly its last line is missing.
    for (std::size_t frames : {258, 300}) {
        frame_chain chain(frames);
        EXPECT_EQ(back_trace_of(chain.address_of(0)), lines_for(0, 257)) << frames;
    }
}

TEST(write_back_trace, starts_at_the_given_frame) {
    frame_chain chain(5);
    EXPECT_EQ(back_trace_of(chain.address_of(2)), lines_for(2, 3));
}

TEST(write_back_trace, stops_at_a_null_return_address) {
    frame_chain chain(6);
    // Frame 3 gets no line itself, and frames 4 and 5 are not reached although the links to them
    // are intact.
    chain.return_address(3) = 0;
    EXPECT_EQ(back_trace_of(chain.address_of(0)), lines_for(0, 3));
}

TEST(write_back_trace, stops_at_a_frame_not_above_the_one_before) {
    const struct {
        const char* name;
        std::size_t damaged;
        std::size_t new_link;
    } cases[] = {
        {"a frame that links to itself", 2, 2},
        {"a frame that links to an inner frame", 3, 1},
        {"a frame that links to the first", 4, 0},
    };
    for (const auto& c : cases) {
        frame_chain chain(8);
        chain.link(c.damaged) = chain.address_of(c.new_link);
        // The damaged frame is still written, since its return address is good and just its link
        // is refused: damage at frame 2 leaves lines for 0, 1 and 2, hence the + 1.
        EXPECT_EQ(back_trace_of(chain.address_of(0)), lines_for(0, c.damaged + 1)) << c.name;
    }
}

}  // namespace
