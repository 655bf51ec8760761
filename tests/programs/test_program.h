// What the failure-path test programs share: their arguments, read by the
// main routine that main hands to start_program, and a way to keep a routine
// exactly as written.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Called, never inlined or cloned: the routine keeps its own frame and its
// name in the symbol table, which the tests look up.
#if defined(__clang__)
#define OPAQUE_ROUTINE [[gnu::noinline]]
#else
#define OPAQUE_ROUTINE [[gnu::noinline, gnu::noipa]]
#endif

namespace test_program {
inline int argument_count;
inline char** arguments;

inline std::uint64_t number_argument(int at) {
    return at < argument_count ? std::strtoull(arguments[at], nullptr, 0) : 0;
}

inline const char* text_argument(int at) { return at < argument_count ? arguments[at] : ""; }

struct named_routine {
    const char* name;
    void (*routine)();
};

// Starts the routine that the first argument names; 64 when none does.
template <std::size_t size>
int start_named(int argc, char** argv, const named_routine (&routines)[size]) {
    argument_count = argc;
    arguments = argv;
    for (const named_routine& entry : routines)
        if (std::strcmp(text_argument(1), entry.name) == 0) start_program(entry.routine);
    return 64;
}
}  // namespace test_program
