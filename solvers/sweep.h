// Running-sum sweeps: total the sequence into the left sum, then walk from
// the last position down, moving one value at a time from the left sum to the
// right sum and testing the two at each position.  The smallest matching
// position examined is the answer.
#pragma once

#include "model.h"
#include "sums.h"

enum class sweep_range {
    every_position,      // N down to 1
    all_but_last,        // N-1 down to 1: position N is never examined
    all_but_first,       // N down to 2: position 1 is never examined
};

struct sweep_member {
    sweep_range range;
    bool zero_when_empty;  // answer 0 when N = 0
};

// left_sum and right_sum are the program's own globals, of its width.
template <sweep_member member, auto& left_sum, auto& right_sum>
inline void sweep_for_balance_index() {
    constexpr bool skip_last = member.range == sweep_range::all_but_last;
    constexpr std::int32_t lowest = member.range == sweep_range::all_but_first ? 2 : 1;
    const std::int32_t n = count;

    answer = -1;
    left_sum = 0;
    // The loops compare position with n and read the store up to n: with n
    // above the store's capacity they would read past it, and with
    // n = 2^31 - 1 the seeding loop's ++position would overflow.  The run
    // ends any count above values_capacity with 150 before it stores a
    // value, so n never exceeds the capacity here.
    for (position = 1; skip_last ? position < n : position <= n; ++position) add_value(left_sum, values[position]);
    right_sum = 0;
    if (skip_last && n >= 1) add_value(right_sum, values[n]);

    if (n >= 1) {
        for (position = skip_last ? n - 1 : n; position >= lowest; --position) {
            subtract_value(left_sum, values[position]);
            if (left_sum == right_sum) answer = position;
            add_value(right_sum, values[position]);
        }
    }
    if (member.zero_when_empty && count == 0) answer = 0;
}
