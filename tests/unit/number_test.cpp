// Conversion of number tokens: signs, base prefixes, digits of each base,
// the limits of each base and sign, and where a rejected token stops.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text_file.h"

namespace {

using namespace std::string_literals;

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

parse_result parse(const std::string& text) {
    return parse_number(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Shows a token readably in a failure message, bytes above 126 in hex.
std::string shown(const std::string& text) {
    if (text.size() > 40) return std::string("(") + std::to_string(text.size()) + " bytes) " + shown(text.substr(0, 12)) + "...";
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c >= 33 && c <= 126) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "[";
            out += digits[c >> 4];
            out += digits[c & 15];
            out += "]";
        }
    }
    return out + "\"";
}

struct conversion_case {
    std::string text;
    std::int64_t value;
    std::int64_t failure_position;
};

void expect_conversions(const std::vector<conversion_case>& cases) {
    for (const conversion_case& c : cases) {
        const parse_result result = parse(c.text);
        EXPECT_EQ(result.value, c.value) << "token " << shown(c.text);
        EXPECT_EQ(result.failure_position, c.failure_position) << "token " << shown(c.text);
    }
}

TEST(parse_number, token_table) {
    const std::vector<conversion_case> cases = {
        // Plain decimals, signs and leading zeros.
        {"12", 12, 0},
        {"+7", 7, 0},
        {"-0", 0, 0},
        {"0", 0, 0},
        {"007", 7, 0},
        {"-00", 0, 0},
        {"-7", -7, 0},
        {"+0", 0, 0},
        // Base prefixes.
        {"$1F", 31, 0},
        {"$ff", 255, 0},
        {"0x1f", 31, 0},
        {"0XFF", 255, 0},
        {"x10", 16, 0},
        {"X1f", 31, 0},
        {"-$10", -16, 0},
        {"+0x10", 16, 0},
        {"%101", 5, 0},
        {"&17", 15, 0},
        {"$1e5", 485, 0},
        {"-%1", -1, 0},
        {"+&7", 7, 0},
        {"-x1", -1, 0},
        {"$0", 0, 0},
        {"0x0", 0, 0},
        {"$000ff", 255, 0},
        {"0x00", 0, 0},
        {"$aBcDeF", 0xABCDEF, 0},
        // A byte that is no digit of the base.
        {"12a", 0, 3},
        {"1e5", 0, 2},
        {"1.5", 0, 2},
        {"1,2", 0, 2},
        {"1+", 0, 2},
        {"1-2", 0, 2},
        {"12/", 0, 3},
        {"12:", 0, 3},
        {"a", 0, 1},
        {"%12", 0, 3},
        {"%2", 0, 2},
        {"&8", 0, 2},
        {"&9", 0, 2},
        {"$G", 0, 2},
        {"$g", 0, 2},
        {"0xg", 0, 3},
        {"0b101", 0, 2},
        {"1\x7F", 0, 2},
        {"1\x80", 0, 2},
        {"\xFF", 0, 1},
        // Only a sign, only a prefix, or both.
        {"-", 0, 2},
        {"+", 0, 2},
        {"$", 0, 2},
        {"x", 0, 2},
        {"X", 0, 2},
        {"%", 0, 2},
        {"&", 0, 2},
        {"0x", 0, 3},
        {"0X", 0, 3},
        {"-0x", 0, 4},
        {"+0x", 0, 4},
        {"-$", 0, 3},
        {"+%", 0, 3},
        // A prefix or a sign out of place.
        {"00x10", 0, 3},
        {"0x0x10", 0, 4},
        {"$x10", 0, 2},
        {"$-10", 0, 2},
        {"0x-1", 0, 3},
        {"$+1", 0, 2},
        {"+-5", 0, 2},
        {"--5", 0, 2},
        {"-+5", 0, 2},
        {"1$", 0, 2},
        {"5%", 0, 2},
        // Decimal limits, one on each side of them.
        {"9223372036854775807", int64_max, 0},
        {"+9223372036854775807", int64_max, 0},
        {"9223372036854775808", 0, 19},
        {"+9223372036854775808", 0, 20},
        {"-9223372036854775807", -int64_max, 0},
        {"-9223372036854775808", int64_min, 0},
        {"-09223372036854775808", int64_min, 0},
        {"-9223372036854775809", 0, 20},
        {"18446744073709551615", 0, 20},
        {"18446744073709551616", 0, 20},
        {"99999999999999999999", 0, 19},
        {"92233720368547758070", 0, 20},
        // 18 digits and fewer never overflow; 19 and 20 take the limit test.
        // Leading zeros move a number from one side of that to the other and
        // must not change its value.
        {"999999999999999999", 999999999999999999, 0},
        {"-999999999999999999", -999999999999999999, 0},
        {"+999999999999999999", 999999999999999999, 0},
        {"0999999999999999999", 999999999999999999, 0},
        {"-0999999999999999999", -999999999999999999, 0},
        {"00999999999999999999", 999999999999999999, 0},
        {"100000000000000000", 100000000000000000, 0},
        {"1000000000000000000", 1000000000000000000, 0},
        {"-1000000000000000000", -1000000000000000000, 0},
        {"01000000000000000000", 1000000000000000000, 0},
        {"9999999999999999999", 0, 19},
        {"-9999999999999999999", 0, 20},
        {"09999999999999999999", 0, 20},
        {"10000000000000000000", 0, 20},
        {"-10000000000000000000", 0, 21},
        {"000000000000000000", 0, 0},
        {"0000000000000000009", 9, 0},
        {"-0000000000000000009", -9, 0},
        {"12345678901234567x", 0, 18},
        {"1234567890123456789x", 0, 20},
        {"x1234567890123456", 0x1234567890123456, 0},
        {"x12345678901234567", 0, 18},
        {"-12345678901234567.", 0, 19},
        {"123456789012345678", 123456789012345678, 0},
        {"1234567890123456789", 1234567890123456789, 0},
        {"-1234567890123456789", -1234567890123456789, 0},
        // Bases 16, 8 and 2 take all 64 bits as a two's-complement pattern.
        {"$FFFFFFFFFFFFFFFF", -1, 0},
        {"$10000000000000000", 0, 18},
        {"0x10000000000000000", 0, 19},
        {"$0000FFFFFFFFFFFFFFFF", -1, 0},
        {"$7FFFFFFFFFFFFFFF", int64_max, 0},
        {"$8000000000000000", int64_min, 0},
        {"-$8000000000000000", int64_min, 0},
        {"-$8000000000000001", int64_max, 0},
        {"-$FFFFFFFFFFFFFFFF", 1, 0},
        {"-$7FFFFFFFFFFFFFFF", -int64_max, 0},
        {"&1777777777777777777777", -1, 0},
        {"&2000000000000000000000", 0, 23},
        {"&777777777777777777777", int64_max, 0},
        {"&1000000000000000000000", int64_min, 0},
        {"$FFFFFFFF", 4294967295, 0},
        {"4294967297", 4294967297, 0},
        {"2147483648", 2147483648, 0},
        {"-2147483649", -2147483649, 0},
    };
    expect_conversions(cases);
}

TEST(parse_number, long_tokens) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string no_break_space = "\xC2\xA0";
    const std::vector<conversion_case> cases = {
        {"%"s + std::string(64, '1'), -1, 0},
        {"%"s + std::string(65, '1'), 0, 66},
        {"-%"s + std::string(64, '1'), 1, 0},
        {"%1"s + std::string(63, '0'), int64_min, 0},
        {"%"s + std::string(190, '0') + std::string(64, '1'), -1, 0},
        {std::string(254, '0') + "1", 1, 0},
        {std::string(255, '0'), 0, 0},
        {"-"s + std::string(253, '0') + "1", -1, 0},
        {"$"s + std::string(238, '0') + std::string(16, 'F'), -1, 0},
        {std::string(236, '0') + "9223372036854775807", int64_max, 0},
        {std::string(236, '0') + "9223372036854775808", 0, 255},
        {std::string(254, '0') + "x", 0, 255},
        {bom + "3", 0, 1},
        {bom, 0, 1},
        {"12" + no_break_space, 0, 3},
        {"1" + no_break_space + "2", 0, 2},
    };
    expect_conversions(cases);
}

// Every decimal of 1 to 19 digits reads the same with leading zeros as
// without, and with "-" as its negation: the short and the long way
// through the digits agree.
TEST(parse_number, leading_zeros_and_sign_do_not_change_a_decimal) {
    const std::vector<std::string> patterns = {"9", "1", "5", "123456789", "9081726354", "1000000000000000001"};
    for (const std::string& pattern : patterns) {
        for (std::size_t digits = 1; digits <= 19; ++digits) {
            std::string number;
            while (number.size() < digits) number += pattern;
            number.resize(digits);
            if (digits == 19 && number > "9223372036854775807") continue;
            std::int64_t expected = 0;
            for (const char c : number) expected = expected * 10 + (c - '0');
            for (std::size_t zeros = 0; zeros <= 3; ++zeros) {
                const std::string text = std::string(zeros, '0') + number;
                const parse_result plain = parse(text);
                EXPECT_EQ(plain.value, expected) << "token " << shown(text);
                EXPECT_EQ(plain.failure_position, 0) << "token " << shown(text);
                const parse_result negated = parse("-" + text);
                EXPECT_EQ(negated.value, -expected) << "token " << shown("-" + text);
                EXPECT_EQ(negated.failure_position, 0) << "token " << shown("-" + text);
            }
        }
    }
}

// Every byte that is no decimal digit is found at its own place, however
// long the token is and on whichever side of 8, 16 or 18 digits it stands.
TEST(parse_number, bad_byte_in_every_place_of_every_length) {
    const std::string sign_or_prefix = "+-$xX%&";
    for (int bad = 1; bad <= 255; ++bad) {
        if (bad >= '0' && bad <= '9') continue;
        for (std::size_t length = 1; length <= 25; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                if (at == 0 && sign_or_prefix.find(static_cast<char>(bad)) != std::string::npos) continue;
                std::string text(length, '1');
                text[at] = static_cast<char>(bad);
                const parse_result result = parse(text);
                // 19 ones fit below the limit; the 20th carries past it.
                const std::int64_t expected = at >= 20 ? 20 : static_cast<std::int64_t>(at) + 1;
                EXPECT_EQ(result.value, 0) << "token " << shown(text);
                EXPECT_EQ(result.failure_position, expected) << "token " << shown(text);
                if (result.failure_position != expected) return;  // one row is enough to see the fault
            }
        }
    }
}

}  // namespace
