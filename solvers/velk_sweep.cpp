// Smallest balance index by one running-sum sweep; 0 when N = 0.

#include "search.h"
#include "sweep.h"

std::int64_t left_sum;
std::int64_t right_sum;

void find_balance_index() {
    constexpr sweep_member member{.range = sweep_range::every_position, .zero_when_empty = true};
    sweep_for_balance_index<member, left_sum, right_sum>();
}
