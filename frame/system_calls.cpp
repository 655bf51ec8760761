/*
 * Turns the C library's way of reporting failure into one signed result: zero or more on success,
 * a negated errno value on failure.
 */
#include "system_calls.h"

#include <asm/ioctls.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace system_calls {
namespace {
// Must directly follow the call, before errno can change: a missing file gives -1 with ENOENT (2),
// hence -2.
std::int64_t result_of(std::int64_t value) { return value < 0 ? -errno : value; }
}  // namespace

std::int64_t open_file(const char* name, std::int32_t flags, std::uint32_t permission) {
    return result_of(::open(name, flags, permission));
}

std::int64_t read_file(std::int32_t descriptor, void* buffer, std::size_t count) {
    return result_of(::read(descriptor, buffer, count));
}

std::int64_t write_file(std::int32_t descriptor, const void* bytes, std::size_t count) {
    return result_of(::write(descriptor, bytes, count));
}

std::int64_t close_descriptor(std::int32_t descriptor) { return result_of(::close(descriptor)); }

// The attributes are discarded; a result of 0 itself tells that the descriptor is a terminal.
std::int64_t get_terminal_attributes(std::int32_t descriptor) {
    struct termios attributes;
    return result_of(::ioctl(descriptor, TCGETS, &attributes));
}
}  // namespace system_calls
