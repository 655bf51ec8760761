// Conversion of one number token: one sign, a base prefix, digits of the
// base, and a limit that depends on the base and the sign.

#include <array>
#include <cstring>

#include "decimal_window.h"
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

    // The digits at the end of sixteen bytes: the last eight in the high
    // word, those before them at the top of the low word.
    const std::size_t first_digits = digits - 8;
    const std::uint64_t first = first_digits == 0 ? 0 : decimal_window::load_eight(text + at) << (8 * (8 - first_digits));
    const __m128i window =
        _mm_set_epi64x(static_cast<std::int64_t>(decimal_window::load_eight(text + length - 8)), static_cast<std::int64_t>(first));
    std::uint64_t magnitude;
    if (!decimal_window::digits_value(window, static_cast<unsigned>(digits), magnitude)) return false;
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
