// Reading the sequence file: separators are bytes 0 to 32, a number token is
// a run of at most 255 bytes above 32, and the end of the data reads as 0.
//
// The bytes are looked at in place in the handle's buffer.  A token that lies
// wholly in the buffer is converted by one pass over the rest of the buffer
// together with every such token after it (converted_tokens, text_file.h);
// only a token that a refill splits, or one cut at its 255th byte, is
// gathered in the fixed token store.  Refills happen exactly where taking
// the bytes one at a time would make them: when reading steps past the last
// byte of the buffer, never during the pass.

#include <cstring>

#include "decimal_window.h"
#include "text_file.h"

tokens_ahead converted_tokens;

namespace {
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;
constexpr std::int64_t token_capacity = 255;
constexpr std::int64_t chunk_size = 16;

inline bool is_separator(std::uint8_t byte) { return byte <= 32; }

// The read steps that refill have dropped the held values already.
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

// The separators among the sixteen bytes from buffer[at] on, one bit each,
// the lowest for buffer[at].  Near the end of the array the test is made on
// its last sixteen bytes, so it never reaches outside the array; bits for
// bytes past buffer_end (stale ones) are the caller's to ignore.
inline unsigned separator_bits(const text_file& file, std::int64_t at) {
    const std::int64_t base = at < buffer_capacity - chunk_size ? at : buffer_capacity - chunk_size;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(file.buffer + base));
    return decimal_window::separator_bits(bytes) >> (at - base);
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

// Takes the token from buffer_pos on into the token store, a run of bytes
// at a time: up to a separator, its 255th byte or the end of the data.  On
// stepping past the buffer's last byte it refills at once, so that the byte
// after it can be looked at, as the bytes taken one at a time would.
void gather_token(text_file& file, std::int64_t& value) {
    short_text token;
    token.length = 0;
    for (;;) {
        const std::int64_t start = file.buffer_pos;
        const std::int64_t room = token_capacity - token.length;
        const std::int64_t stop = file.buffer_end - start > room ? start + room : file.buffer_end;
        const std::int64_t at = token_end(file, start, stop);
        std::memcpy(token.bytes + token.length, file.buffer + start, static_cast<std::size_t>(at - start));
        token.length = static_cast<std::uint8_t>(token.length + (at - start));
        file.buffer_pos = at;
        if (at < file.buffer_end) break;
        refill(file);
        if (token.length == token_capacity || !data_left(file) || is_separator(file.buffer[file.buffer_pos])) break;
    }
    convert(reinterpret_cast<const std::uint8_t*>(token.bytes), token.length, value);
}

// Lists the positions of the set bits of a buffer's 256-bit mask in order
// and gives their count, at most 128 (no two neighbouring bits are set).
// Eight a round without a test each, so that the end of a word costs no
// mispredicted branch in the common case; a round's writes past the last
// bit land at the slot after it, which list must have.
std::uint32_t list_positions(const std::uint64_t (&bits)[buffer_capacity / 64], std::uint8_t* list) {
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    std::uint32_t count = 0;
    for (int word = 0; word < buffer_capacity / 64; ++word) {
        std::uint64_t left = bits[word];
        do {
            for (int round = 0; round < 8; ++round) {
                // With no bit left the position is junk and not counted.
                list[count] = static_cast<std::uint8_t>(64 * word + __builtin_ctzll(left | top_bit));
                count += left != 0;
                left &= left - 1;
            }
        } while (left != 0);
    }
    return count;
}

// The pass over the buffer from start, a token byte: every token that a
// separator ends before buffer_end is converted and kept in
// converted_tokens, up to the first that does not convert.  Nothing is
// refilled.
void convert_tokens_ahead(const text_file& file, std::int64_t start) {
    // A copy with sixteen bytes before it, so that the sixteen bytes ending
    // at any token's end can be loaded; the conversion masks off all but the
    // token's own digits.
    alignas(16) std::uint8_t copy[chunk_size + buffer_capacity];
    std::uint8_t* const bytes = copy + chunk_size;
    _mm_store_si128(reinterpret_cast<__m128i*>(copy), _mm_setzero_si128());
    std::memcpy(bytes, file.buffer, buffer_capacity);

    // Where tokens begin and where they end (the separator after the last
    // byte).  Bytes before start and from buffer_end on count as
    // separators, and an end at buffer_end does not count: the token may go
    // on in the next refill.  When one separator stands between every two
    // tokens, as in a file of one value a line, each token begins right
    // after the end of the one before, and only the ends are listed.
    constexpr int words = buffer_capacity / 64;
    const std::int64_t stop = file.buffer_end;
    std::uint64_t start_bits[words];
    std::uint64_t end_bits[words];
    std::uint64_t previous_token_byte = 0;
    std::uint64_t previous_end = 0;
    bool single_separators = true;
    for (int word = 0; word < words; ++word) {
        std::uint64_t separators = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i chunk = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 64 * word + 16 * part));
            separators |= std::uint64_t{decimal_window::separator_bits(chunk)} << (16 * part);
        }
        const std::int64_t low = 64 * word;
        std::uint64_t first_start = 0;
        if (start >= low && start < low + 64) first_start = std::uint64_t{1} << (start - low);
        if (start > low) separators |= start - low >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (start - low)) - 1;
        std::uint64_t counted = ~std::uint64_t{0};
        if (stop < low + 64) {
            separators |= stop <= low ? ~std::uint64_t{0} : ~((std::uint64_t{1} << (stop - low)) - 1);
            counted = stop <= low ? 0 : (std::uint64_t{1} << (stop - low)) - 1;
        }
        const std::uint64_t token_bytes = ~separators;
        const std::uint64_t after_token_byte = token_bytes << 1 | previous_token_byte;
        start_bits[word] = token_bytes & ~after_token_byte;
        end_bits[word] = separators & after_token_byte & counted;
        single_separators &= (start_bits[word] & ~first_start) == ((end_bits[word] << 1 | previous_end) & counted);
        previous_token_byte = token_bytes >> 63;
        previous_end = end_bits[word] >> 63;
    }
    std::uint8_t* const end = converted_tokens.end;
    const std::uint32_t ends = list_positions(end_bits, end);
    std::uint8_t token_start[buffer_capacity / 2 + 1];
    if (!single_separators) list_positions(start_bits, token_start);
    const auto start_of = [&](std::uint32_t token) -> std::int64_t {
        if (!single_separators) return token_start[token];
        return token == 0 ? start : end[token - 1] + 1;
    };

    std::uint32_t converted = 0;
    while (converted < ends) {
        // Plain decimals in vector registers, in a loop that calls nothing, so
        // that its constants stay in registers.
        while (converted < ends) {
            const std::int64_t from = start_of(converted);
            const std::int64_t at = end[converted];
            const std::uint64_t negative = bytes[from] == '-';
            const std::int64_t digits = at - from - static_cast<std::int64_t>(negative);
            if (converted + 1 < ends && static_cast<std::uint64_t>(digits - 1) < 8) {
                // Two short tokens at once: the eight bytes that end with each.
                const std::int64_t next_from = start_of(converted + 1);
                const std::int64_t next_at = end[converted + 1];
                const std::uint64_t next_negative = bytes[next_from] == '-';
                const std::int64_t next_digits = next_at - next_from - static_cast<std::int64_t>(next_negative);
                std::uint64_t both;
                if (static_cast<std::uint64_t>(next_digits - 1) < 8 &&
                    decimal_window::half_values(
                        _mm_set_epi64x(static_cast<std::int64_t>(decimal_window::load_eight(bytes + next_at - 8)),
                                       static_cast<std::int64_t>(decimal_window::load_eight(bytes + at - 8))),
                        _mm_set_epi64x(static_cast<std::int64_t>(~std::uint64_t{0} << (64 - 8 * next_digits)),
                                       static_cast<std::int64_t>(~std::uint64_t{0} << (64 - 8 * digits))),
                        both)) {
                    const std::uint64_t first = both & 0xFFFFFFFF;
                    const std::uint64_t second = both >> 32;
                    converted_tokens.value[converted] = static_cast<std::int64_t>((first ^ (0 - negative)) + negative);
                    converted_tokens.value[converted + 1] =
                        static_cast<std::int64_t>((second ^ (0 - next_negative)) + next_negative);
                    converted += 2;
                    continue;
                }
            }
            // Sixteen bytes that end with the token's last byte.
            std::uint64_t magnitude;
            if (static_cast<std::uint64_t>(digits - 1) >= chunk_size ||
                !decimal_window::digits_value(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at - chunk_size)),
                    static_cast<unsigned>(digits), magnitude))
                break;
            converted_tokens.value[converted] = static_cast<std::int64_t>((magnitude ^ (0 - negative)) + negative);
            ++converted;
        }
        if (converted == ends) break;
        // "+", other bases, long tokens and malformed ones: the general
        // conversion, which stops the pass at the first that fails.
        const std::int64_t from = start_of(converted);
        const parse_result result = parse_number(bytes + from, static_cast<std::size_t>(end[converted] - from));
        if (result.failure_position != 0) break;
        converted_tokens.value[converted] = result.value;
        ++converted;
    }
    converted_tokens.count = converted;
    converted_tokens.next = 0;
}
}  // namespace

std::int64_t read_number_by_steps(text_file& file) {
    drop_converted_tokens();
    std::int64_t value = 0;
    if (!check_read(file)) return value;
    if (!skip_separators(file)) return value;  // a number missing at the end reads as 0

    const std::int64_t start = file.buffer_pos;
    const std::int64_t stop = file.buffer_end - start > token_capacity ? start + token_capacity : file.buffer_end;
    const std::int64_t at = token_end(file, start, stop);
    if (at == file.buffer_end || !is_separator(file.buffer[at])) {
        // Split by a refill, or cut at its 255th byte.
        gather_token(file, value);
        return value;
    }
    convert_tokens_ahead(file, start);
    file.buffer_pos = at;
    if (converted_tokens.count == 0) {
        // Not a number: the conversion gives its error number.
        convert(file.buffer + start, static_cast<std::size_t>(at - start), value);
        return value;
    }
    converted_tokens.next = 1;
    converted_tokens.resume = at;
    converted_tokens.file = &file;
    return converted_tokens.value[0];
}

void read_line_end(text_file& file) {
    drop_converted_tokens();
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
