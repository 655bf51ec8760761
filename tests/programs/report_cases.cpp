// Ends through the frame's failure path or its normal end in one of several
// ways, chosen by the arguments, so that the end-to-end tests can read the
// report, its back-trace and the exit status of a real process.
//
//   report_cases end                 the main routine calls end_run
//   report_cases return              the main routine returns to start-up
//   report_cases check NUMBER        io_result := NUMBER, then check_io_result
//   report_cases null_frame NUMBER   fail_run with a null frame
//   report_cases chain DEPTH         DEPTH nested calls, the innermost fails a check
//   report_cases damaged DEPTH FRAME KIND
//       DEPTH nested calls; the innermost damages the FRAME-th frame of the
//       chain (1 = its own) by KIND, then fails a check; KIND is one of
//       unmapped, unmapped_page (links that fault), loop, backwards (links
//       that do not lead up the stack) and null_return

#include <cstdint>
#include <cstring>

#include "text_file.h"
#include "test_program.h"

namespace {
using test_program::number_argument;
using test_program::text_argument;

// Stored after a call that may fail, so that the call does not become a
// jump: the failing routine must keep its frame in the chain.
volatile int sink;

// Inlined, so that the check belongs to the routine that calls this.
[[gnu::always_inline]] inline void fail_check(std::uint16_t number) {
    io_result = number;
    check_io_result();
    sink = number;
}

// Changes the frame that lies `frame_index - 1` links above `innermost`.
void damage_frame(std::uintptr_t* innermost, std::uint64_t frame_index, const char* kind) {
    std::uintptr_t* frame = innermost;
    for (std::uint64_t link = 1; link < frame_index; ++link) frame = reinterpret_cast<std::uintptr_t*>(frame[0]);
    if (std::strcmp(kind, "unmapped") == 0) {
        frame[0] = 0x7FFFFFFFF0000000;  // not a canonical address: a protection fault
    } else if (std::strcmp(kind, "unmapped_page") == 0) {
        frame[0] = 0x00007FFFFFFFF000;  // the first page past the user address range
    } else if (std::strcmp(kind, "loop") == 0) {
        frame[0] = reinterpret_cast<std::uintptr_t>(frame);
    } else if (std::strcmp(kind, "backwards") == 0) {
        frame[0] = reinterpret_cast<std::uintptr_t>(innermost);  // an inner frame lies lower
    } else if (std::strcmp(kind, "null_return") == 0) {
        frame[1] = 0;
    }
}

OPAQUE_ROUTINE void descend(std::uint64_t depth) {
    if (depth > 1) {
        descend(depth - 1);
    } else if (std::strcmp(text_argument(1), "damaged") == 0) {
        damage_frame(static_cast<std::uintptr_t*>(__builtin_frame_address(0)), number_argument(3), text_argument(4));
        fail_check(2);
    } else {
        fail_check(2);
    }
    sink = static_cast<int>(depth);
}

void end_routine() { end_run(); }

void return_routine() {}

void check_routine() { fail_check(static_cast<std::uint16_t>(number_argument(2))); }

void null_frame_routine() {
    fail_run(static_cast<std::uint16_t>(number_argument(2)), reinterpret_cast<std::uintptr_t>(&null_frame_routine), 0);
}

void chain_routine() {
    descend(number_argument(2));
    sink = 0;
}

constexpr test_program::named_routine routines[] = {
    {"end", end_routine},     {"return", return_routine}, {"check", check_routine},
    {"null_frame", null_frame_routine}, {"chain", chain_routine}, {"damaged", chain_routine},
};
}  // namespace

int main(int argc, char** argv) { return test_program::start_named(argc, argv, routines); }
