// The common frame: the buffered text-file handle, the shared error number,
// the reading and writing operations and the failure path.  Open this first.
#pragma once

#include <cstddef>
#include <cstdint>

// A byte string of at most 255 bytes, kept with its length in one byte
// ahead of its bytes.
struct short_text {
    std::uint8_t length;
    char bytes[255];
};

// Builds a short_text from a string literal at compile time.
template <std::size_t size>
constexpr short_text make_text(const char (&literal)[size]) {
    static_assert(size - 1 <= 255, "a frame text holds at most 255 bytes");
    short_text text{};
    text.length = static_cast<std::uint8_t>(size - 1);
    for (std::size_t i = 0; i + 1 < size; ++i) text.bytes[i] = literal[i];
    return text;
}

struct text_file;
using file_operation = void (*)(text_file&);

// Zero-filled storage is none of the three codes: such a record is unbound.
enum file_mode : std::uint32_t {
    mode_closed = 0xD7B0,
    mode_input = 0xD7B1,
    mode_output = 0xD7B2,
};

inline constexpr std::int64_t buffer_capacity = 256;
inline constexpr std::size_t name_capacity = 255;

struct text_file {
    std::int32_t handle;
    std::uint32_t mode;
    std::int64_t buffer_size;
    std::int64_t buffer_pos;  // input: next byte to take; output: bytes pending
    std::int64_t buffer_end;  // input: valid bytes since the last refill
    file_operation open_hook;
    file_operation transfer_hook;
    file_operation flush_hook;  // null, or flush_buffer on a terminal
    file_operation close_hook;
    char name[name_capacity + 1];
    struct {
        std::uint8_t length;
        char bytes[3];
    } line_end;
    std::uint8_t buffer[buffer_capacity];
};

inline bool data_left(const text_file& file) { return file.buffer_pos < file.buffer_end; }

// Error number of the last file operation; 0 means success.  Every open,
// close, read and write does nothing while it is set, so the first failure
// is the one reported.
extern std::uint16_t io_result;

namespace error_number {
inline constexpr std::uint16_t file_not_found = 2;
inline constexpr std::uint16_t name_too_long = 3;
inline constexpr std::uint16_t too_many_files = 4;
inline constexpr std::uint16_t access_denied = 5;
inline constexpr std::uint16_t bad_handle = 6;
inline constexpr std::uint16_t write_failed = 101;
inline constexpr std::uint16_t not_bound = 102;
inline constexpr std::uint16_t not_open = 103;
inline constexpr std::uint16_t not_open_for_input = 104;
inline constexpr std::uint16_t not_open_for_output = 105;
inline constexpr std::uint16_t bad_number = 106;
inline constexpr std::uint16_t count_above_capacity = 150;
inline constexpr std::uint16_t division_by_zero = 200;
inline constexpr std::uint16_t float_overflow = 205;
inline constexpr std::uint16_t float_underflow = 206;
inline constexpr std::uint16_t float_precision_or_stack = 207;
inline constexpr std::uint16_t memory_fault = 216;  // also a bus error or an illegal instruction
// Two arithmetic faults share the memory fault's number.
inline constexpr std::uint16_t float_denormal_operand = 216;
inline constexpr std::uint16_t float_invalid_operation = 216;
inline constexpr std::uint16_t out_of_memory = 217;
inline constexpr std::uint16_t invalid_argument = 218;
}  // namespace error_number

// The handle (handle.cpp).
void bind_name(text_file& file, const char* name);
void open_input(text_file& file);
void open_output(text_file& file);
void close_file(text_file& file);
void open_by_mode(text_file& file);
void close_handle(text_file& file);
void fill_buffer(text_file& file);
void flush_buffer(text_file& file);
bool is_terminal(std::int32_t descriptor);
std::uint16_t map_system_error(std::int32_t code);

// Number conversion (number.cpp).
struct parse_result {
    std::int64_t value;
    std::int64_t failure_position;  // 0 on success, else 1-based
};
parse_result parse_number(const std::uint8_t* text, std::size_t length);

// Sequence reading (reader.cpp).
//
// When reading meets a token that lies wholly in the buffer, one pass
// converts it and every such token after it up to buffer_end; the reads that
// follow take their values from here while buffer_pos stays where the last
// of them left it.  Only that pass sets them, and every other read step
// and fill_buffer drops them; an open, a close or a bind leaves buffer_pos at
// 0, where no held value resumes.  So they never outlive their bytes.
struct tokens_ahead {
    const text_file* file;  // null while nothing is held
    std::int64_t resume;    // the buffer_pos from which `next` is read
    std::uint32_t next;
    std::uint32_t count;
    std::int64_t value[buffer_capacity / 2];
    std::uint8_t end[buffer_capacity / 2 + 1];  // buffer_pos after the token; one spare slot
};
extern tokens_ahead converted_tokens;

inline void drop_converted_tokens() { converted_tokens.file = nullptr; }

// read_number by the steps: separators and tokens across refills, and the
// pass that fills converted_tokens.  Gives the value.
std::int64_t read_number_by_steps(text_file& file);

inline void read_number(text_file& file, std::int64_t& value) {
    tokens_ahead& ahead = converted_tokens;
    if (ahead.file == &file && file.buffer_pos == ahead.resume && ahead.next < ahead.count && io_result == 0 &&
        file.mode == mode_input) {
        const std::uint32_t taken = ahead.next++;
        value = ahead.value[taken];
        ahead.resume = file.buffer_pos = ahead.end[taken];
        return;
    }
    value = read_number_by_steps(file);
}

void read_line_end(text_file& file);

inline void read_end(text_file& file) {
    if (file.flush_hook != nullptr) file.flush_hook(file);
}

// Text writing (writer.cpp).
void write_number(std::int32_t width, text_file& file, std::int64_t value);
void write_unsigned(std::int32_t width, text_file& file, std::uint64_t value);
void write_text(std::int32_t width, text_file& file, const short_text& text);
void write_line_end(text_file& file);
void append_bytes(text_file& file, const void* bytes, std::int64_t count);
void append_blanks(text_file& file, std::int32_t count);

// Failure path and program end (failure.cpp, faults.cpp, startup.cpp).
extern text_file standard_input;
extern text_file standard_output;
extern text_file standard_error;

struct failure_record {
    std::uint16_t failure_number;    // 0 while no failure is recorded
    std::uintptr_t failure_address;
    std::uintptr_t failure_frame;
};
extern failure_record failure;
extern std::uint8_t exit_status;

void check_io_result();
[[noreturn]] void fail_run(std::uint16_t number, std::uintptr_t address, std::uintptr_t frame);
[[noreturn]] void end_run();
short_text hex_text(std::uint64_t value);
short_text frame_line_text(std::uint64_t address);
void write_back_trace(text_file& stream, std::uintptr_t frame);
void install_fault_handlers();
void open_standard_streams();

// Sets the frame up (fault handlers, standard streams, io_result) and runs
// the program's main routine with a null caller-frame link, so that the
// back-trace ends there.  Never returns.
[[noreturn]] void start_program(void (*main_routine)());
