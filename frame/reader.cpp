// Reading the sequence file: separators are bytes 0 to 32, a number token is
// a run of at most 255 bytes above 32, and the end of the data reads as 0.
//
// The bytes are looked at in place in the handle's buffer.  A token that lies
// wholly in the buffer is converted where it lies; only one that a refill
// splits is gathered in the fixed token store.

#include <emmintrin.h>

#include <cstring>

#include "text_file.h"

namespace {
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;
constexpr std::int64_t token_capacity = 255;

inline bool is_separator(std::uint8_t byte) { return byte <= 32; }

inline void refill(text_file& file) { file.transfer_hook(file); }

bool check_read(text_file& file) {
    if (io_result != 0) return false;
    if (file.mode == mode_input) {
        if (!data_left(file)) refill(file);
        return true;
    }
    io_result = file.mode == mode_output ? error_number::not_open_for_input : error_number::not_open;
    return false;
}

// Steps past one byte, appending it to the token while the token has room;
// refills at once when that was the buffer's last byte.
bool next_byte(text_file& file, short_text* token) {
    if (!data_left(file)) return false;
    if (token != nullptr && token->length < token_capacity)
        token->bytes[token->length++] = static_cast<char>(file.buffer[file.buffer_pos]);
    ++file.buffer_pos;
    if (!data_left(file)) refill(file);
    return true;
}

// Answers whether a token byte now stands at buffer_pos.
bool skip_separators(text_file& file) {
    if (!data_left(file)) return false;
    for (;;) {
        std::int64_t at = file.buffer_pos;
        while (at < file.buffer_end && is_separator(file.buffer[at])) ++at;
        file.buffer_pos = at;
        if (at < file.buffer_end) return true;
        refill(file);  // stepped past the last byte of the buffer
        if (!data_left(file)) return false;
    }
}

// Gathers a token from the byte at buffer_pos on, across refills.
void take_token(text_file& file, short_text& token) {
    do {
        next_byte(file, &token);
    } while (token.length < token_capacity && data_left(file) && !is_separator(file.buffer[file.buffer_pos]));
}

// The separators among the sixteen bytes from buffer[at] on, one bit each,
// the lowest for buffer[at].  Near the end of the array the test is made on
// its last sixteen bytes, so it never reaches outside the array; bits for
// bytes past buffer_end (stale ones) are the caller's to ignore.
constexpr std::int64_t chunk_size = 16;

inline unsigned separator_bits(const text_file& file, std::int64_t at) {
    const std::int64_t base = at < buffer_capacity - chunk_size ? at : buffer_capacity - chunk_size;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(file.buffer + base));
    // A byte is a separator when its unsigned minimum with 32 is itself.
    const __m128i separators = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(32)), bytes);
    return static_cast<unsigned>(_mm_movemask_epi8(separators)) >> (at - base);
}

// The bytes that separator_bits covers from at: 16, fewer near the end of
// the array.
inline std::int64_t bits_covered(std::int64_t at) {
    return at < buffer_capacity - chunk_size ? chunk_size : buffer_capacity - at;
}

// The index of the first separator in buffer[start, stop), or stop when
// there is none; start < stop <= buffer_end.
std::int64_t token_end(const text_file& file, std::int64_t start, std::int64_t stop) {
    std::int64_t at = start;
    for (;;) {
        const unsigned found = separator_bits(file, at);
        if (found != 0) {
            const std::int64_t separator = at + __builtin_ctz(found);
            return separator < stop ? separator : stop;
        }
        at += bits_covered(at);
        if (at >= stop) return stop;
    }
}

void convert(const std::uint8_t* text, std::size_t length, std::int64_t& value) {
    const parse_result result = parse_number(text, length);
    value = result.value;
    if (result.failure_position != 0) io_result = error_number::bad_number;
}
// read_number after its check, by the steps one at a time: separators
// across refills, a token up to 255 bytes, and one that a refill splits
// gathered in the token store.
[[gnu::noinline]] void read_any_number(text_file& file, std::int64_t& value) {
    if (!skip_separators(file)) return;  // a number missing at the end reads as 0

    const std::int64_t start = file.buffer_pos;
    const std::int64_t stop = file.buffer_end - start > token_capacity ? start + token_capacity : file.buffer_end;
    const std::int64_t at = token_end(file, start, stop);
    if (at < file.buffer_end) {
        // Ended by a separator or by the 255th byte, inside the buffer.
        file.buffer_pos = at;
        convert(file.buffer + start, static_cast<std::size_t>(at - start), value);
        return;
    }
    short_text token;
    token.length = 0;
    take_token(file, token);
    convert(reinterpret_cast<const std::uint8_t*>(token.bytes), token.length, value);
}
}  // namespace

void read_number(text_file& file, std::int64_t& value) {
    value = 0;
    if (!check_read(file)) return;

    // The common case in one test of sixteen bytes: a few separators, then a
    // token that a separator ends, all before buffer_end.  Nothing is
    // refilled here, just as the steps of read_any_number would refill
    // nothing.
    if (data_left(file)) {
        const std::int64_t at = file.buffer_pos;
        const std::int64_t left = file.buffer_end - at;
        // buffer_end is within the array, so these bits are all covered.
        const unsigned in_data = left < chunk_size ? (1u << left) - 1 : (1u << chunk_size) - 1;
        const unsigned separators = separator_bits(file, at) & in_data;
        const unsigned token_bytes = ~separators & in_data;
        if (token_bytes != 0) {
            const int first = __builtin_ctz(token_bytes);
            const unsigned after = separators >> first;
            if (after != 0) {
                const int length = __builtin_ctz(after);
                file.buffer_pos = at + first + length;
                convert(file.buffer + at + first, static_cast<std::size_t>(length), value);
                return;
            }
        }
    }
    read_any_number(file, value);
}

void read_line_end(text_file& file) {
    if (!check_read(file)) return;
    if (!data_left(file)) {
        if (file.flush_hook != nullptr) file.flush_hook(file);
        return;
    }
    for (;;) {
        const std::uint8_t byte = file.buffer[file.buffer_pos++];
        if (byte == line_feed) return;
        if (!data_left(file)) {
            refill(file);
            if (!data_left(file)) {
                if (file.flush_hook != nullptr) file.flush_hook(file);
                return;
            }
        }
        if (byte == carriage_return) {
            // CR LF is one line end, also when a refill split the two.
            if (file.buffer[file.buffer_pos] == line_feed) ++file.buffer_pos;
            return;
        }
    }
}

void read_end(text_file& file) {
    if (file.flush_hook != nullptr) file.flush_hook(file);
}
