// Exhaustive scan of every position: the largest balance index.

#include "search.h"
#include "scan.h"

std::int32_t inner_position;
std::int64_t left_sum;
std::int64_t right_sum;

BALANCE_DEFINE_SCAN(scan_visit::ascending_to_the_end)

void find_balance_index() { scan(); }
