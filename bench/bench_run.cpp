// Runs one program in the current directory and prints its wall time in
// nanoseconds, its peak resident size in KiB, its exit status and its user
// time in nanoseconds.  Started
// from a small process, the child's peak resident size is its own: a child
// forked from a large process (the Python driver) would carry that
// process's size, since the peak survives exec.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

extern char** environ;

namespace {
std::int64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_run PROGRAM\n");
        return 2;
    }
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
