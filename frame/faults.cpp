// Processor faults become numbered failures: the handler names the fault and
// ends the run through the failure path at the faulting instruction.

#include <csignal>
#include <ucontext.h>

#include "text_file.h"

namespace {
constexpr int handled_signals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL};

// x87 exception flags of the saved status word, in the order they are tested.
struct x87_flag {
    std::uint16_t mask;
    std::uint16_t number;
};
constexpr x87_flag x87_flags[] = {
    {0x04, error_number::division_by_zero},
    {0x08, error_number::float_overflow},
    {0x10, error_number::float_underflow},
    {0x02, error_number::float_denormal_operand},
    {0x60, error_number::float_precision_or_stack},  // 0x20 precision, 0x40 stack fault
    {0x01, error_number::float_invalid_operation},
};
constexpr std::uint16_t x87_control_word = 0x1332;
constexpr std::uint32_t sse_control_word = 0x1900;

std::uint16_t arithmetic_fault_number(const ucontext_t& context) {
    const std::uint16_t status = context.uc_mcontext.fpregs != nullptr ? context.uc_mcontext.fpregs->swd : 0;
    for (const x87_flag& flag : x87_flags)
        if ((status & flag.mask) != 0) return flag.number;
    return error_number::division_by_zero;  // no flag set: an integer division
}

void reset_floating_point_unit() {
    const std::uint16_t control = x87_control_word;
    const std::uint32_t sse_control = sse_control_word;
    asm volatile("fninit\n\tfldcw %0\n\tldmxcsr %1" : : "m"(control), "m"(sse_control));
}

void on_fault(int signal, siginfo_t*, void* context_pointer) {
    const auto& context = *static_cast<const ucontext_t*>(context_pointer);
    std::uint16_t number = 0;
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
            number = error_number::memory_fault;
            break;
        case SIGFPE:
            number = arithmetic_fault_number(context);
            reset_floating_point_unit();
            break;
        default:
            break;
    }
    // The handler leaves through the failure path, never back: unblock the
    // signal so that a fault while the report is written is caught too.
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
    if (number != 0)
        fail_run(number, static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]),
                 static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RBP]));
}
}  // namespace

void install_fault_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : handled_signals) sigaction(signal, &action, nullptr);
}
