// Runs one program in the current directory and prints its wall time in
// nanoseconds, its peak resident size in KiB, its exit status and its user
// time in nanoseconds.
//
//   bench_run [--spin-ms MS] PROGRAM
//
// With --spin-ms the runner first keeps the processor it runs on busy for
// MS milliseconds and binds itself, and so the program, to that processor:
// a processor that has just been idle runs at a lower clock for its first
// tens of milliseconds, which would count against a short run.  Started
// from a small process, the child's peak resident size is its own: a child
// forked from a large process (the Python driver) would carry that
// process's size, since the peak survives exec.

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {
std::int64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
// Binds the runner to the processor it is on and keeps that one busy.
void spin_here(std::int64_t milliseconds) {
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(sched_getcpu(), &here);
    sched_setaffinity(0, sizeof here, &here);
    const std::int64_t until = now_ns() + milliseconds * 1'000'000;
    volatile std::uint64_t work = 0;
    while (now_ns() < until)
        for (int step = 0; step < 1000; ++step) work = work + 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::int64_t spin_ms = 0;
    if (argc == 4 && std::strcmp(argv[1], "--spin-ms") == 0) {
        spin_ms = std::atoll(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || spin_ms < 0) {
        std::fprintf(stderr, "usage: bench_run [--spin-ms MS] PROGRAM\n");
        return 2;
    }
    if (spin_ms > 0) spin_here(spin_ms);
    char* child_argv[] = {argv[1], nullptr};
    const std::int64_t start = now_ns();
    pid_t child;
    if (posix_spawn(&child, argv[1], nullptr, nullptr, child_argv, environ) != 0) {
        std::perror("posix_spawn");
        return 2;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        return 2;
    }
    const std::int64_t elapsed = now_ns() - start;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::int64_t user = static_cast<std::int64_t>(usage.ru_utime.tv_sec) * 1'000'000'000 +
                              static_cast<std::int64_t>(usage.ru_utime.tv_usec) * 1'000;
    std::fprintf(stderr, "%lld %ld %d %lld\n", static_cast<long long>(elapsed), usage.ru_maxrss, exit_status,
                 static_cast<long long>(user));
    return 0;
}
