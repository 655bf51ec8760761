// Running-sum sweep with 32-bit sums that wrap: it reports the smallest
// position whose two sums agree modulo 2^32.

#include "search.h"
#include "sweep.h"

std::int32_t left_sum;
std::int32_t right_sum;

void find_balance_index() {
    constexpr sweep_member member{.range = sweep_range::every_position, .zero_when_empty = false};
    sweep_for_balance_index<member, left_sum, right_sum>();
}
