// The running-sum sweep with plain standard-library input and output: the
// count, the rest of its line skipped, then the values by formatted input.
// Answers as velk_sweep_plain does on well-formed files.

#include <cstdint>
#include <fstream>
#include <limits>

namespace {
constexpr std::int64_t capacity = 1'000'000;
std::int32_t values[capacity];
}  // namespace

int main() {
    std::ifstream input("velk.sis");
    if (!input) return 2;
    long long count = 0;
    input >> count;
    input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (count > capacity) return 150;
    for (long long i = 0; i < count; ++i) {
        long long number = 0;
        if (!(input >> number)) number = 0;
        values[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
    }

    std::int64_t left_sum = 0;
    for (long long i = 0; i < count; ++i) left_sum += values[i];
    std::int64_t right_sum = 0;
    long long answer = -1;
    for (long long i = count - 1; i >= 0; --i) {
        left_sum -= values[i];
        if (left_sum == right_sum) answer = i + 1;
        right_sum += values[i];
    }

    std::ofstream output("velk.val");
    output << answer << '\n';
    return output ? 0 : 101;
}
