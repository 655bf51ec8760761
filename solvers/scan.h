// Exhaustive scans: at every position examined, both sums are formed from
// scratch and compared, so each position costs N-1 additions.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "model.h"
#include "sums.h"
#include "vector_paths.h"

enum class scan_visit {
    ascending_to_the_end,     // 1 up to N, each match replacing the last
    ascending_to_first_match, // 1 up to N, stopping at the first match
    descending_to_first_match // N down to 1, stopping at the first match
};

// The sums of values.  Each takes the length values from first on, widens
// every one of them with its sign to 64 bits and adds it into one of several
// 64-bit accumulators, so that the additions need not wait for one another;
// within one sum the order of the additions does not matter, because a
// 64-bit sum of at most 1,000,000 values is exact.

// Baseline x86-64: SSE2 has no sign-extending load, so each value is paired
// with a copy of its sign bit.
inline std::int64_t sum_of_values_generic(const std::int32_t* first, std::int32_t length) {
    __m128i sums[4] = {};
    std::int32_t taken = 0;
    for (; length - taken >= 8; taken += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + taken));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + taken + 4));
        const __m128i low_signs = _mm_srai_epi32(low, 31);
        const __m128i high_signs = _mm_srai_epi32(high, 31);
        sums[0] = _mm_add_epi64(sums[0], _mm_unpacklo_epi32(low, low_signs));
        sums[1] = _mm_add_epi64(sums[1], _mm_unpackhi_epi32(low, low_signs));
        sums[2] = _mm_add_epi64(sums[2], _mm_unpacklo_epi32(high, high_signs));
        sums[3] = _mm_add_epi64(sums[3], _mm_unpackhi_epi32(high, high_signs));
    }
    const __m128i all = _mm_add_epi64(_mm_add_epi64(sums[0], sums[1]), _mm_add_epi64(sums[2], sums[3]));
    std::int64_t sum = _mm_cvtsi128_si64(all) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(all, all));
    for (std::int32_t rest = 0; rest < length % 8; ++rest) add_value(sum, first[taken + rest]);
    return sum;
}

// AVX2: a sign-extending load widens four values into one 256-bit register.
// The AVX-512 path keeps these 256-bit vectors: the same instructions, so it
// is never slower than the AVX2 path, and no 512-bit frequency penalty.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_widened(const std::int32_t* first) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::int64_t sum_of_values_256(const std::int32_t* first,
                                                                                   std::int32_t length) {
    __m256i sums[4] = {};
    std::int32_t taken = 0;
    for (; length - taken >= 16; taken += 16)
        for (int lane = 0; lane < 4; ++lane)
            sums[lane] = _mm256_add_epi64(sums[lane], four_widened(first + taken + 4 * lane));
    for (; length - taken >= 4; taken += 4) sums[0] = _mm256_add_epi64(sums[0], four_widened(first + taken));
    const __m256i all = _mm256_add_epi64(_mm256_add_epi64(sums[0], sums[1]), _mm256_add_epi64(sums[2], sums[3]));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    std::int64_t sum = _mm_cvtsi128_si64(half) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half));
    // The last 0 to 3 values one by one, with no loop that a compiler could
    // turn into 512-bit masked loads on the AVX-512 path.
    const std::int32_t* const rest = first + taken;
    switch (length - taken) {
    case 3: add_value(sum, rest[2]); [[fallthrough]];
    case 2: add_value(sum, rest[1]); [[fallthrough]];
    case 1: add_value(sum, rest[0]);
    }
    return sum;
}

// The position loop below has no target of its own, so these need not be
// inlined into it: it calls them, and one call per sum is nothing beside the
// thousands of additions that the sum makes.
[[gnu::target("avx2")]] inline std::int64_t sum_of_values_avx2(const std::int32_t* first, std::int32_t length) {
    return sum_of_values_256(first, length);
}

[[gnu::target("avx512f")]] inline std::int64_t sum_of_values_avx512(const std::int32_t* first, std::int32_t length) {
    return sum_of_values_256(first, length);
}

// inner_position, left_sum and right_sum are the program's own globals.  The
// sums are formed in locals and the globals take each examined position's
// final state at its end (inner_position stops at the position itself, as
// a loop down to it would); nothing reads them in between.  The sum after
// the position is taken ascending, from position + 1 up to N.
template <scan_visit visit, auto sum_of_values, auto& inner_position, auto& left_sum, auto& right_sum>
inline void scan_for_balance_index() {
    constexpr bool descending = visit == scan_visit::descending_to_first_match;
    constexpr bool stop_at_match = visit != scan_visit::ascending_to_the_end;
    const std::int32_t n = count;

    answer = -1;
    position = descending ? n : 1;
    if (n < 1) return;
    for (;;) {
        const std::int64_t before = sum_of_values(&values[1], position - 1);
        const std::int64_t after = sum_of_values(&values[position] + 1, n - position);
        left_sum = before;
        right_sum = after;
        inner_position = position;
        if (before == after) {
            answer = position;
            if (stop_at_match) return;
        }
        if (descending ? position == 1 : position == n) return;
        position = descending ? position - 1 : position + 1;
    }
}

// Defines the program's file-local scan(), one version for each processor
// path that the build has.  clang takes the versions of a file-local routine
// for unused ones, hence the pragmas.
#define BALANCE_DEFINE_SCAN(visit)                                                                           \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-function\"")                 \
    namespace {                                                                                              \
    BALANCE_GENERIC_VERSION(void scan() {                                                                    \
        scan_for_balance_index<visit, sum_of_values_generic, inner_position, left_sum, right_sum>();         \
    })                                                                                                       \
    BALANCE_AVX2_VERSION(void scan() {                                                                       \
        scan_for_balance_index<visit, sum_of_values_avx2, inner_position, left_sum, right_sum>();            \
    })                                                                                                       \
    BALANCE_AVX512_VERSION(void scan() {                                                                     \
        scan_for_balance_index<visit, sum_of_values_avx512, inner_position, left_sum, right_sum>();          \
    })                                                                                                       \
    }                                                                                                        \
    _Pragma("GCC diagnostic pop")
