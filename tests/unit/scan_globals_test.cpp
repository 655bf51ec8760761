// A scan's globals after its search: the answer, the last position that it
// examined, inner_position stopped at that position, and that position's two
// sums, as the loops that add one value at a time would leave them.  Also
// what it leaves when N is below 1.  Built once for each scan.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model.h"
#include "search.h"

extern std::int32_t inner_position;
extern std::int64_t left_sum;
extern std::int64_t right_sum;

namespace {

#define SCAN_NAME_TEXT(name) #name
#define SCAN_NAME(name) SCAN_NAME_TEXT(name)
const std::string program = SCAN_NAME(SCAN_PROGRAM);

constexpr std::int32_t highest = 2147483647;
constexpr std::int32_t lowest = -highest - 1;

struct final_state {
    std::int32_t answer, position, inner_position;
    std::int64_t left_sum, right_sum;
    bool operator==(const final_state&) const = default;
};

std::ostream& operator<<(std::ostream& out, const final_state& s) {
    return out << "answer " << s.answer << ", position " << s.position << ", inner_position " << s.inner_position
               << ", left_sum " << s.left_sum << ", right_sum " << s.right_sum;
}

// The globals that the program's order of visits and stop rule leave, from
// sums taken one value at a time; positions run from 1.
final_state expected_state(const std::vector<std::int32_t>& sequence) {
    const auto n = static_cast<std::int32_t>(sequence.size());
    const bool descending = program == "velk_scan_back";
    const bool stops = program != "velk_scan_last";
    final_state state{-1, 0, 0, 0, 0};
    for (std::int32_t step = 0; step < n; ++step) {
        const std::int32_t p = descending ? n - step : step + 1;
        std::int64_t before = 0, after = 0;
        for (std::int32_t i = 1; i < p; ++i) before += sequence[i - 1];
        for (std::int32_t i = n; i > p; --i) after += sequence[i - 1];
        state = {state.answer, p, p, before, after};
        if (before == after) {
            state.answer = p;
            if (stops) break;
        }
    }
    return state;
}

final_state search(const std::vector<std::int32_t>& sequence) {
    count = static_cast<std::int32_t>(sequence.size());
    for (std::int32_t p = 1; p <= count; ++p) values[p] = sequence[p - 1];
    find_balance_index();
    return {answer, position, inner_position, left_sum, right_sum};
}

std::vector<std::int32_t> alternating_limits(std::int32_t n) {
    std::vector<std::int32_t> sequence;
    for (std::int32_t i = 0; i < n; ++i) sequence.push_back(i % 2 == 0 ? highest - i : lowest + i);
    return sequence;
}

TEST(ScanGlobalsTest, LastPositionExaminedAndItsSums) {
    const struct {
        const char* name;
        std::vector<std::int32_t> sequence;
    } cases[] = {
        {"one value", {5}},
        {"balances at 2 and 3", {1, 0, 0, 1}},
        {"balances at 2 and 4", {1, 1, -2, 3, 0}},
        {"no balance index", {1, 2, 3}},
        {"balances only at 1", {9, 4, -4}},
        {"balances only at N", {4, -4, 9}},
        {"sums beyond 32 bits", {lowest, lowest, 7, lowest, lowest}},
        {"37 values near the limits", alternating_limits(37)},
        {"40 zeros", std::vector<std::int32_t>(40, 0)},
    };
    for (const auto& c : cases) {
        const final_state wanted = expected_state(c.sequence);
        EXPECT_EQ(search(c.sequence), wanted) << program << " on " << c.name;
    }
}

TEST(ScanGlobalsTest, CountBelowOneExaminesNothing) {
    for (const std::int32_t n : {0, -5, lowest}) {
        count = n;
        inner_position = 11;
        left_sum = 12;
        right_sum = 13;
        find_balance_index();
        const std::int32_t first_position = program == "velk_scan_back" ? n : 1;
        EXPECT_EQ((final_state{answer, position, inner_position, left_sum, right_sum}),
                  (final_state{-1, first_position, 11, 12, 13}))
            << program << " with N = " << n;
    }
}

}  // namespace
