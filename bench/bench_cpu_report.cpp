// Prints, one a line, whether the processor has each vector unit that the
// scans' clones are built for, as "name yes" or "name no".  The clone that
// the programs' resolver picks follows from these by its fixed priority.

#include <cstdio>

int main() {
    __builtin_cpu_init();
    const struct {
        const char* name;
        bool supported;
    } units[] = {
        {"sse4.1", __builtin_cpu_supports("sse4.1") != 0},
        {"avx", __builtin_cpu_supports("avx") != 0},
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
    };
    for (const auto& unit : units) std::printf("%s %s\n", unit.name, unit.supported ? "yes" : "no");
    return 0;
}
