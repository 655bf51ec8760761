// Conversion of one number token: one sign, a base prefix, digits of the
// base, and a limit that depends on the base and the sign.

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "text_file.h"

namespace {
constexpr std::uint8_t not_a_digit = 0xFF;

constexpr std::array<std::uint8_t, 256> make_digit_values() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = not_a_digit;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}
constexpr std::array<std::uint8_t, 256> digit_values = make_digit_values();

constexpr std::uint64_t all_bits = ~std::uint64_t{0};
constexpr std::uint64_t largest_signed = all_bits >> 1;

// Up to 18 decimal digits stay below 2^63 - 1, so they need no limit test.
constexpr std::size_t digits_without_overflow = 18;

parse_result failed_at(std::size_t position) { return {0, static_cast<std::int64_t>(position)}; }

// Eight bytes as one word, the first byte lowest.
std::uint64_t load_eight(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// keep_first[k]: a mask of the first k bytes of the low word; the high
// word is kept whole.
struct alignas(16) lane_mask {
    std::uint64_t low, high;
};
constexpr std::array<lane_mask, 9> make_keep_first() {
    std::array<lane_mask, 9> masks{};
    for (int k = 0; k <= 8; ++k) masks[k] = {k == 8 ? all_bits : (std::uint64_t{1} << (8 * k)) - 1, all_bits};
    return masks;
}
constexpr std::array<lane_mask, 9> keep_first = make_keep_first();
constexpr std::array<std::uint64_t, 9> powers_of_ten = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// The common token, an optional sign and 8 to 16 decimal digits, converted
// without a branch per byte.  Answers false, having computed nothing that
// counts, for every other text; the general conversion then takes it, and
// gives the same result for the texts taken here.
bool parse_plain_decimal(const std::uint8_t* text, std::size_t length, parse_result& result) {
    if (length < 8 || length > 17) return false;
    const std::uint64_t negative = text[0] == '-';
    const std::size_t at = negative | (text[0] == '+');
    const std::size_t digits = length - at;
    if (digits < 8 || digits > 16) return false;

    // The first eight digits in the low word, the last eight in the high
    // word; they overlap when there are fewer than sixteen.
    const __m128i bytes = _mm_set_epi64x(static_cast<std::int64_t>(load_eight(text + length - 8)),
                                         static_cast<std::int64_t>(load_eight(text + at)));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    // A byte is a digit when its value, taken unsigned, is at most 9.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)) != 0xFFFF) return false;

    // Of the low word keep the digits that the high word lacks; the bytes
    // cleared after them make its value those digits times 10^(8 - kept).
    const std::size_t kept = digits - 8;
    const __m128i digit_values =
        _mm_and_si128(values, _mm_load_si128(reinterpret_cast<const __m128i*>(&keep_first[kept])));
    // Pairs of digits in 16 bits, then fours and eights in 32 bits; the
    // first digit of each group is the more significant.
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(digit_values, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                        _mm_srli_epi16(digit_values, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(1 << 16 | 10'000));
    const std::uint64_t both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    // At most 16 digits stay below 2^63, so no limit test is needed.
    const std::uint64_t magnitude = (both & 0xFFFFFFFF) * powers_of_ten[kept] + (both >> 32);
    result = {static_cast<std::int64_t>((magnitude ^ (0 - negative)) + negative), 0};
    return true;
}

// Every text, by the steps one at a time: sign, base prefix, digits with
// the limit test.  Kept out of line so that the common case is entered
// cheaply.
[[gnu::noinline]] parse_result parse_any(const std::uint8_t* text, std::size_t length) {
    std::size_t at = 0;
    bool negative = false;
    if (length > 0 && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        at = 1;
    }

    std::uint64_t base = 10;
    if (at < length) {
        const std::uint8_t first = text[at];
        if (first == '$' || first == 'x' || first == 'X') {
            base = 16;
            at += 1;
        } else if (first == '0' && at + 1 < length && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
            base = 16;
            at += 2;
        } else if (first == '%') {
            base = 2;
            at += 1;
        } else if (first == '&') {
            base = 8;
            at += 1;
        }
    }
    if (at >= length) return failed_at(length + 1);

    std::uint64_t magnitude = 0;
    if (base == 10 && length - at <= digits_without_overflow) {
        for (; at < length; ++at) {
            const std::uint64_t digit = static_cast<std::uint64_t>(text[at]) - '0';
            if (digit >= 10) return failed_at(at + 1);
            magnitude = magnitude * 10 + digit;
        }
    } else {
        // A decimal number must fit the signed range (one more with "-");
        // the other bases may use all 64 bits as a two's-complement pattern.
        const std::uint64_t limit = base != 10 ? all_bits : negative ? largest_signed + 1 : largest_signed;
        const std::uint64_t largest_before_digit = all_bits / base;
        for (; at < length; ++at) {
            const std::uint64_t digit = digit_values[text[at]];
            if (digit >= base || magnitude > largest_before_digit || limit - digit < magnitude * base)
                return failed_at(at + 1);
            magnitude = magnitude * base + digit;
        }
    }
    // Negation in unsigned arithmetic, so that -2^63 needs no special case.
    if (negative) magnitude = 0 - magnitude;
    return {static_cast<std::int64_t>(magnitude), 0};
}
}  // namespace

parse_result parse_number(const std::uint8_t* text, std::size_t length) {
    parse_result plain;
    if (parse_plain_decimal(text, length, plain)) return plain;
    return parse_any(text, length);
}
