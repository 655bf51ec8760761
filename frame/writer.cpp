// Appending text to a handle open for output.  Bytes wait in the buffer and
// are written out only when one arrives that does not fit, at a line end on a
// terminal, or when the file is closed.

#include <cstring>

#include "text_file.h"

namespace {
constexpr std::size_t decimal_capacity = 20;

bool check_write(text_file& file) {
    if (io_result != 0) return false;
    if (file.mode == mode_output) return true;
    io_result = file.mode == mode_input ? error_number::not_open_for_output : error_number::not_open;
    return false;
}

// Writes the digits of magnitude backwards into the end of text and puts the
// minus sign before them when asked.
short_text decimal_text(std::uint64_t magnitude, bool negative) {
    char digits[decimal_capacity];
    char* first = digits + decimal_capacity;
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--first = '-';
    short_text text;
    text.length = static_cast<std::uint8_t>(digits + decimal_capacity - first);
    std::memcpy(text.bytes, first, text.length);
    return text;
}

// A write-out that succeeds stores 0, so a failure before it, in this
// append or earlier in the same operation, is put back at the end.
template <typename put_bytes>
void put_into_buffer(text_file& file, std::int64_t count, put_bytes put) {
    std::uint16_t failure = io_result;
    std::int64_t room = file.buffer_size - file.buffer_pos;
    while (count > room) {
        put(file.buffer + file.buffer_pos, room);
        file.buffer_pos = file.buffer_size;
        count -= room;
        file.transfer_hook(file);
        if (failure == 0) failure = io_result;
        room = file.buffer_size - file.buffer_pos;
    }
    put(file.buffer + file.buffer_pos, count);
    file.buffer_pos += count;
    io_result = failure;
}
}  // namespace

void append_bytes(text_file& file, const void* bytes, std::int64_t count) {
    const char* next = static_cast<const char*>(bytes);
    put_into_buffer(file, count, [&next](std::uint8_t* to, std::int64_t n) {
        std::memcpy(to, next, static_cast<std::size_t>(n));
        next += n;
    });
}

void append_blanks(text_file& file, std::int32_t count) {
    put_into_buffer(file, count, [](std::uint8_t* to, std::int64_t n) { std::memset(to, ' ', static_cast<std::size_t>(n)); });
}

void write_text(std::int32_t width, text_file& file, const short_text& text) {
    if (!check_write(file)) return;
    if (width > static_cast<std::int32_t>(text.length)) append_blanks(file, width - text.length);
    append_bytes(file, text.bytes, text.length);
}

void write_number(std::int32_t width, text_file& file, std::int64_t value) {
    if (io_result != 0) return;
    // The magnitude is negated in unsigned arithmetic so that -2^63 prints.
    const std::uint64_t pattern = static_cast<std::uint64_t>(value);
    write_text(width, file, decimal_text(value < 0 ? 0 - pattern : pattern, value < 0));
}

void write_unsigned(std::int32_t width, text_file& file, std::uint64_t value) {
    if (io_result != 0) return;
    write_text(width, file, decimal_text(value, false));
}

void write_line_end(text_file& file) {
    if (!check_write(file)) return;
    append_bytes(file, file.line_end.bytes, file.line_end.length);
    if (file.flush_hook != nullptr) {
        const std::uint16_t failure = io_result;
        file.flush_hook(file);
        if (failure != 0) io_result = failure;
    }
}
