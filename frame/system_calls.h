// The one seam between the frame and the system's file services.  Each call
// returns its result, or minus the system error code when it fails.  Unit
// tests link their own definitions to reach states a real file cannot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace system_calls {
std::int64_t open_file(const char* name, std::int32_t flags, std::uint32_t permission);
std::int64_t read_file(std::int32_t descriptor, void* buffer, std::size_t count);
std::int64_t write_file(std::int32_t descriptor, const void* bytes, std::size_t count);
std::int64_t close_descriptor(std::int32_t descriptor);
std::int64_t get_terminal_attributes(std::int32_t descriptor);
}  // namespace system_calls
