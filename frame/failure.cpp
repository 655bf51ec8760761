// The failure path: the check after every file step, the failure record,
// the report with its back-trace, and the end of the process.

#include <csetjmp>
#include <unistd.h>

#include "text_file.h"

std::uint16_t io_result;
failure_record failure;
std::uint8_t exit_status;

namespace {
constexpr std::int64_t back_trace_lines_on_terminal = 9;
constexpr std::int64_t back_trace_lines = 257;

constexpr short_text report_opening = make_text("Runtime error ");
constexpr short_text report_address = make_text(" at $");
constexpr short_text frame_line_opening = make_text("  $");
constexpr short_text empty_text = make_text("");

// While the back-trace is walked, a fault ends the walk instead of the run.
std::jmp_buf back_trace_exit;
volatile bool back_trace_guard_active;

void flush_stream(text_file& stream) {
    if (stream.mode != mode_output || io_result != 0) return;
    stream.transfer_hook(stream);
}

void write_failure_report() {
    text_file& out = standard_output;
    write_text(0, out, report_opening);
    write_unsigned(0, out, failure.failure_number);
    write_text(0, out, report_address);
    write_text(0, out, hex_text(failure.failure_address));
    write_line_end(out);
    write_text(0, out, frame_line_text(failure.failure_address));
    write_line_end(out);
    write_back_trace(out, failure.failure_frame);
    write_text(0, out, empty_text);
    write_line_end(out);
}
}  // namespace

// Not inlined: the report names the return address of this very call.
[[gnu::noinline]] void check_io_result() {
    if (io_result == 0) return;
    const std::uint16_t number = io_result;
    io_result = 0;
    const auto caller_frame = *static_cast<std::uintptr_t* const*>(__builtin_frame_address(0));
    fail_run(number, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)),
             reinterpret_cast<std::uintptr_t>(caller_frame));
}

void fail_run(std::uint16_t number, std::uintptr_t address, std::uintptr_t frame) {
    failure.failure_number = number;
    failure.failure_address = address;
    failure.failure_frame = frame;
    if (back_trace_guard_active) std::longjmp(back_trace_exit, 1);
    exit_status = number <= 255 ? static_cast<std::uint8_t>(number) : 255;
    // A fault may strike between a failed step and its check; that error
    // would silence every write of the report, which belongs to the fault.
    io_result = 0;
    end_run();
}

void end_run() {
    // A recorded failure always has a number; its address may be 0, as after
    // a call through a null routine pointer.
    if (failure.failure_number != 0) write_failure_report();
    flush_stream(standard_output);
    flush_stream(standard_error);
    for (;;) _exit(exit_status);
}

short_text hex_text(std::uint64_t value) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    short_text text;
    text.length = 16;
    for (int at = 15; at >= 0; --at) {
        text.bytes[at] = hex_digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

short_text frame_line_text(std::uint64_t address) {
    short_text text = frame_line_opening;
    const short_text digits = hex_text(address);
    for (int at = 0; at < digits.length; ++at) text.bytes[text.length + at] = digits.bytes[at];
    text.length = static_cast<std::uint8_t>(text.length + digits.length);
    return text;
}

// Walks the frame-pointer chain: each frame holds its caller's frame and the
// return address into the caller.  The walk stops at a null link or address,
// at a frame that is not above the one before (a loop or a chain running
// backwards), and at its line limit.
[[gnu::noinline]] static void walk_frames(text_file& stream, std::uintptr_t frame, bool terminal) {
    std::uintptr_t previous = frame - 1;
    std::int64_t count = 0;
    while (frame > previous) {
        const auto* slots = reinterpret_cast<const volatile std::uintptr_t*>(frame);
        const std::uintptr_t return_address = slots[1];
        const std::uintptr_t caller_frame = slots[0];
        if (return_address == 0) return;
        write_text(0, stream, frame_line_text(return_address));
        write_line_end(stream);
        if (caller_frame == 0) return;
        ++count;
        if (count >= back_trace_lines_on_terminal && terminal) return;
        if (count >= back_trace_lines) return;
        previous = frame;
        frame = caller_frame;
    }
}

// A fault during the walk (a damaged frame link) ends the walk, not the run.
void write_back_trace(text_file& stream, std::uintptr_t frame) {
    const bool terminal = is_terminal(stream.handle);
    if (setjmp(back_trace_exit) == 0) {
        back_trace_guard_active = true;
        walk_frames(stream, frame, terminal);
    }
    back_trace_guard_active = false;
}
