// Exhaustive scan of every position: the largest balance index.

#include "search.h"
#include "scan.h"

std::int32_t inner_position;
std::int64_t left_sum;
std::int64_t right_sum;

namespace {
// Built also for wider vector units; the resolver picks, once at start-up,
// the widest that the processor has.
[[gnu::target_clones("avx512f", "avx2", "default")]] void scan() {
    scan_for_balance_index<scan_visit::ascending_to_the_end, inner_position, left_sum, right_sum>();
}
}  // namespace

void find_balance_index() { scan(); }
