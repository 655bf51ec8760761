// Running-sum sweep with 32-bit sums that wrap: it reports the smallest
// position whose two sums agree modulo 2^32.

#include "run.h"
#include "sweep.h"

std::int32_t left_sum;
std::int32_t right_sum;

void find_balance_index() {
    sweep_for_balance_index<sweep_member{sweep_range::every_position, false}, left_sum, right_sum>();
}
