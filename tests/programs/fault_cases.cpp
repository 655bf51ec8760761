// Ends with a processor fault of one of several kinds, chosen by the
// arguments, so that the end-to-end tests can read the report and the exit
// status that the fault handlers give.
//
//   fault_cases null_write            the main routine writes through a null pointer
//   fault_cases null_call             the main routine calls through a null routine pointer
//   fault_cases pending_error NUMBER HOW
//                                     io_result := NUMBER, left unchecked, then a fault:
//                                     HOW is write (a null write) or signal (SIGSEGV sent
//                                     to itself)
//   fault_cases divide                the main routine divides an integer by zero
//   fault_cases x87 FLAGS             the x87 status word gets FLAGS, then SIGFPE is sent
//   fault_cases sse FLAGS             the SSE status register gets FLAGS, then SIGFPE
//   fault_cases chain DEPTH           DEPTH nested calls, the innermost writes through null
//   fault_cases damaged DEPTH FRAME   the same, after the FRAME-th frame of the chain
//                                     (1 = the innermost) got a link to an unmapped address

#include <csignal>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "text_file.h"
#include "test_program.h"

// The faulting store of null_write_routine, named so that the tests can find
// its address in the symbol table.
extern "C" char null_write_instruction[];

namespace {
using test_program::number_argument;
using test_program::text_argument;

// Read through volatile objects by routines of their own, so that the
// optimiser cannot see the null or the zero; and a routine that calls them
// keeps a frame, as a main routine does.
int* volatile null_target = nullptr;
void (*volatile null_routine_target)() = nullptr;
volatile int zero_divisor = 0;
volatile int sink;
OPAQUE_ROUTINE int* null_pointer() { return null_target; }
OPAQUE_ROUTINE auto null_routine() { return null_routine_target; }
OPAQUE_ROUTINE int zero() { return zero_divisor; }
// Called after the fault and followed by a store (so not as a jump): the
// routine's frame is then still set up when the fault strikes.
OPAQUE_ROUTINE void consume(int value) { sink = value; }

void null_write_routine() {
    int* target = null_pointer();
    asm volatile(
        ".globl null_write_instruction\n"
        "null_write_instruction:\n\t"
        "movl $1, (%0)"
        :
        : "r"(target)
        : "memory");
    consume(0);
    sink = 0;
}

// The call jumps to address 0, so the fault strikes there, with the frame
// pointer still the main routine's.
void null_call_routine() {
    null_routine()();
    sink = 0;
}

// A failed step whose check has not yet run when a fault arrives.
void pending_error_routine() {
    io_result = static_cast<std::uint16_t>(number_argument(2));
    if (std::strcmp(text_argument(3), "signal") == 0)
        kill(getpid(), SIGSEGV);
    else
        *null_pointer() = 1;
    sink = 0;
}

void divide_routine() {
    consume(1000 / zero());
    sink = 0;
}

void x87_routine() {
    // The 28-byte environment; its third 16-bit word is the status word.
    std::uint16_t environment[14];
    asm volatile("fnstenv %0" : "=m"(environment));
    environment[2] = static_cast<std::uint16_t>((environment[2] & ~0xFF) | (number_argument(2) & 0xFF));
    asm volatile("fldenv %0" : : "m"(environment));
    kill(getpid(), SIGFPE);
}

void sse_routine() {
    std::uint32_t status;
    asm volatile("stmxcsr %0" : "=m"(status));
    status |= static_cast<std::uint32_t>(number_argument(2) & 0x3F);
    asm volatile("ldmxcsr %0" : : "m"(status));
    kill(getpid(), SIGFPE);
}

OPAQUE_ROUTINE void descend(std::uint64_t depth) {
    if (depth > 1) {
        descend(depth - 1);
    } else {
        if (std::strcmp(text_argument(1), "damaged") == 0) {
            auto* frame = static_cast<std::uintptr_t*>(__builtin_frame_address(0));
            for (std::uint64_t link = 1; link < number_argument(3); ++link)
                frame = reinterpret_cast<std::uintptr_t*>(frame[0]);
            frame[0] = 0x7FFFFFFFF0000000;
        }
        *null_pointer() = 1;
    }
    sink = static_cast<int>(depth);
}

void chain_routine() {
    descend(number_argument(2));
    sink = 0;
}

constexpr test_program::named_routine routines[] = {
    {"null_write", null_write_routine}, {"null_call", null_call_routine}, {"pending_error", pending_error_routine},
    {"divide", divide_routine},         {"x87", x87_routine},             {"sse", sse_routine},
    {"chain", chain_routine},           {"damaged", chain_routine},
};
}  // namespace

int main(int argc, char** argv) { return test_program::start_named(argc, argv, routines); }
