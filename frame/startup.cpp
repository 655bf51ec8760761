// Start-up: the fault handlers, the three standard streams, and the call of
// the program's main routine at the root of the frame chain.

#include "text_file.h"

text_file standard_input;
text_file standard_output;
text_file standard_error;

// The root of the frame chain (call_with_null_frame.S): calls the routine
// with a null frame pointer, so that the back-trace ends in its frame.
extern "C" void call_with_null_frame(void (*routine)());

namespace {
// A standard stream is attached to its descriptor as it is: no open.
void attach_stream(text_file& stream, std::int32_t descriptor, file_mode mode) {
    bind_name(stream, "");
    stream.handle = descriptor;
    stream.mode = mode;
    stream.close_hook = close_handle;
    if (mode == mode_input) {
        stream.transfer_hook = fill_buffer;
    } else {
        stream.transfer_hook = flush_buffer;
        stream.flush_hook = is_terminal(descriptor) ? flush_buffer : nullptr;
    }
}
}  // namespace

void open_standard_streams() {
    attach_stream(standard_input, 0, mode_input);
    attach_stream(standard_output, 1, mode_output);
    attach_stream(standard_error, 2, mode_output);
}

void start_program(void (*main_routine)()) {
    install_fault_handlers();
    open_standard_streams();
    io_result = 0;
    call_with_null_frame(main_routine);
    end_run();
}
