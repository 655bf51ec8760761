// Running-sum sweep that never examines position N.

#include "search.h"
#include "sweep.h"

std::int64_t left_sum;
std::int64_t right_sum;

void find_balance_index() {
    constexpr sweep_member member{.range = sweep_range::all_but_last, .zero_when_empty = false};
    sweep_for_balance_index<member, left_sum, right_sum>();
}
