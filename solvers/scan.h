// Exhaustive scans: at every position examined, both sums are formed from
// scratch and compared, so each position costs N-1 additions.
#pragma once

#include "model.h"
#include "sums.h"

enum class scan_visit {
    ascending_to_the_end,     // 1 up to N, each match replacing the last
    ascending_to_first_match, // 1 up to N, stopping at the first match
    descending_to_first_match // N down to 1, stopping at the first match
};

// inner_position, left_sum and right_sum are the program's own globals.
template <scan_visit visit, auto& inner_position, auto& left_sum, auto& right_sum>
inline void scan_for_balance_index() {
    constexpr bool descending = visit == scan_visit::descending_to_first_match;
    constexpr bool stop_at_match = visit != scan_visit::ascending_to_the_end;
    const std::int32_t n = count;

    answer = -1;
    position = descending ? n : 1;
    if (n < 1) return;
    for (;;) {
        left_sum = 0;
        for (inner_position = 1; inner_position < position; ++inner_position)
            add_value(left_sum, values[inner_position]);
        right_sum = 0;
        for (inner_position = n; inner_position > position; --inner_position)
            add_value(right_sum, values[inner_position]);
        if (left_sum == right_sum) {
            answer = position;
            if (stop_at_match) return;
        }
        if (descending ? position == 1 : position == n) return;
        position = descending ? position - 1 : position + 1;
    }
}
