// Running-sum sweep that never examines position N.

#include "run.h"
#include "sweep.h"

std::int64_t left_sum;
std::int64_t right_sum;

void find_balance_index() {
    sweep_for_balance_index<sweep_member{sweep_range::all_but_last, false}, left_sum, right_sum>();
}
