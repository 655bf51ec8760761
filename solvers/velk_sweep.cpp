// Smallest balance index by one running-sum sweep; 0 when N = 0.

#include "run.h"
#include "sweep.h"

std::int64_t left_sum;
std::int64_t right_sum;

void find_balance_index() {
    sweep_for_balance_index<sweep_member{sweep_range::every_position, true}, left_sum, right_sum>();
}
