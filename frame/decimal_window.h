// Decimal digits converted sixteen bytes at a time in a vector register,
// for the conversion (number.cpp) and the reader's pass over a buffer
// (reader.cpp).  Baseline x86-64 instructions only (SSE2), so every
// processor runs this one path.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace decimal_window {
// Eight bytes as one word, the first byte lowest.
inline std::uint64_t load_eight(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// keep_last[k]: the last k of sixteen bytes.
struct alignas(16) byte_mask {
    std::uint8_t bytes[16];
};
constexpr std::array<byte_mask, 17> make_keep_last() {
    std::array<byte_mask, 17> masks{};
    for (int k = 0; k <= 16; ++k)
        for (int i = 16 - k; i < 16; ++i) masks[k].bytes[i] = 0xFF;
    return masks;
}
inline constexpr std::array<byte_mask, 17> keep_last = make_keep_last();

// The separators (bytes 0 to 32) among sixteen bytes, one bit each, the
// lowest for the first byte.
inline unsigned separator_bits(__m128i bytes) {
    // A byte is a separator when its unsigned minimum with 32 is itself.
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(32)), bytes)));
}

// The values of the two eight-byte halves of the window, each read as eight
// decimal digits after the bytes outside keep are cleared (so that they are
// leading zeros): the first half's in the low 32 bits of both, the second's
// in the high 32 bits.  Answers false when a kept byte is no digit.
inline bool half_values(__m128i window, __m128i keep, std::uint64_t& both) {
    const __m128i values = _mm_and_si128(_mm_sub_epi8(window, _mm_set1_epi8('0')), keep);
    // A byte is a digit when its value, taken unsigned, is at most 9.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)) != 0xFFFF) return false;
    // Pairs of digits in 16 bits, then fours and eights in 32 bits; the first
    // digit of each group is the more significant.
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(values, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                        _mm_srli_epi16(values, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(1 << 16 | 10'000));
    both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return true;
}

// The value of the decimal digits in the last `digits` (0 to 16) bytes of
// the window; the bytes before them do not count.  Answers false when one of
// those bytes is no digit.  At most 16 digits stay below 2^63, so no limit
// test is needed.
inline bool digits_value(__m128i window, unsigned digits, std::uint64_t& magnitude) {
    std::uint64_t both;
    if (!half_values(window, _mm_load_si128(reinterpret_cast<const __m128i*>(&keep_last[digits])), both)) return false;
    magnitude = (both & 0xFFFFFFFF) * 100'000'000 + (both >> 32);
    return true;
}
}  // namespace decimal_window
