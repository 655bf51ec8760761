// The buffered text-file handle: binding, opening, closing and the two
// transfers between its buffer and the file.

#include <cerrno>
#include <cstring>

#include "system_calls.h"
#include "text_file.h"

namespace {
// The flags go to the system exactly as given; O_LARGEFILE is spelled out
// because the C headers define it as 0 on x86-64.
constexpr std::int32_t flag_read_only = 0x0;
constexpr std::int32_t flag_write_only = 0x1;
constexpr std::int32_t flag_create = 0x40;
constexpr std::int32_t flag_truncate = 0x200;
constexpr std::int32_t flag_large_file = 0x8000;
constexpr std::uint32_t new_file_permission = 0666;

bool is_standard_descriptor(std::int32_t descriptor) { return descriptor >= 0 && descriptor <= 2; }

void open_in_mode(text_file& file, file_mode new_mode) {
    if (io_result != 0) return;
    switch (file.mode) {
        case mode_closed:
            break;
        case mode_input:
        case mode_output:
            close_file(file);
            // A failed write-out of the old file must not be lost under the
            // outcome of the new open.
            if (io_result != 0) return;
            break;
        default:
            io_result = error_number::not_bound;
            return;
    }
    file.mode = new_mode;
    file.buffer_pos = 0;
    file.buffer_end = 0;
    file.open_hook(file);
    if (io_result != 0) file.mode = mode_closed;
}
}  // namespace

void bind_name(text_file& file, const char* name) {
    std::memset(&file, 0, sizeof file);
    file.handle = -1;
    file.mode = mode_closed;
    file.buffer_size = buffer_capacity;
    file.open_hook = open_by_mode;
    file.line_end.length = 1;
    file.line_end.bytes[0] = '\n';
    std::size_t length = 0;
    while (length < name_capacity && name[length] != '\0') ++length;
    std::memcpy(file.name, name, length);
}

void open_input(text_file& file) { open_in_mode(file, mode_input); }

void open_output(text_file& file) { open_in_mode(file, mode_output); }

void close_file(text_file& file) {
    if (io_result != 0) return;
    if (file.mode != mode_input && file.mode != mode_output) {
        io_result = error_number::not_open;
        return;
    }
    if (file.mode == mode_output) file.transfer_hook(file);
    // A data file that received a standard descriptor leaves it open.
    if (!is_standard_descriptor(file.handle)) file.close_hook(file);
    file.mode = mode_closed;
    file.buffer_pos = 0;
    file.buffer_end = 0;
}

void open_by_mode(text_file& file) {
    file.handle = -1;
    const std::int32_t flags = file.mode == mode_input
                                   ? flag_read_only | flag_large_file
                                   : flag_write_only | flag_create | flag_truncate | flag_large_file;
    // Issued once: an interrupted open is a failed open.
    const std::int64_t opened = system_calls::open_file(file.name, flags, new_file_permission);
    if (opened >= 0) {
        file.handle = static_cast<std::int32_t>(opened);
        io_result = 0;
    } else {
        map_system_error(static_cast<std::int32_t>(-opened));
    }
    file.close_hook = close_handle;
    file.flush_hook = nullptr;
    if (file.mode == mode_input) {
        file.transfer_hook = fill_buffer;
    } else {
        file.transfer_hook = flush_buffer;
        if (io_result == 0 && is_terminal(file.handle)) file.flush_hook = flush_buffer;
    }
}

void close_handle(text_file& file) {
    system_calls::close_descriptor(file.handle);  // the outcome is not reported
    file.handle = -1;
}

void fill_buffer(text_file& file) {
    // A refill from outside the reader may leave buffer_pos anywhere.
    drop_converted_tokens();
    std::int64_t got;
    do {
        got = system_calls::read_file(file.handle, file.buffer, static_cast<std::size_t>(file.buffer_size));
    } while (got == -EINTR || got == -EAGAIN);
    if (got >= 0) {
        file.buffer_end = got;
        io_result = 0;
    } else {
        map_system_error(static_cast<std::int32_t>(-got));
        file.buffer_end = 0;
    }
    file.buffer_pos = 0;
}

void flush_buffer(text_file& file) {
    if (file.buffer_pos == 0) return;
    std::int64_t written;
    do {
        written = system_calls::write_file(file.handle, file.buffer, static_cast<std::size_t>(file.buffer_pos));
    } while (written == -EINTR || written == -EAGAIN);
    // A short write is a failed write; its rest is dropped, not retried.
    io_result = written == file.buffer_pos ? 0 : error_number::write_failed;
    file.buffer_pos = 0;
}

bool is_terminal(std::int32_t descriptor) { return system_calls::get_terminal_attributes(descriptor) == 0; }
