// Arbitrary bytes through the sequence reader and the number conversion.
//
// The bytes are read as the run reads the sequence file: a number and the
// rest of its line for the count, then numbers one after another.  The
// reader must give the same values, error numbers and positions when the
// bytes come in full buffers, a few at a time (so that nearly every token
// straddles refills and is gathered in the token store) or in long odd
// pieces, and the same as a plain model of the reading rules that holds the
// whole file at once.  The conversion must agree with a digit-by-digit
// reference in wide arithmetic.  Any difference aborts.
//
// The first input byte steers the delivery: bits 0-4 pick the small refill
// size (1 to 17), bits 5-6 what the stale bytes after each refill look like,
// bit 7 whether the data ends cleanly or with a failed read.  The other
// bytes are the file's contents.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "text_file.h"

namespace {
constexpr std::size_t token_capacity = 255;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;
// The error number of a failed read at the end, as a directory gives.
constexpr std::uint16_t end_failure = error_number::access_denied;

bool is_separator(std::uint8_t byte) { return byte <= 32; }

// ---- reference conversion: the rules one by one, in 128-bit arithmetic

int reference_digit(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

parse_result reference_parse(const std::uint8_t* text, std::size_t length) {
    std::size_t at = 0;
    bool negative = false;
    if (length > 0 && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        at = 1;
    }
    int base = 10;
    if (at < length) {
        const std::uint8_t first = text[at];
        const bool two_byte_prefix = first == '0' && at + 1 < length && (text[at + 1] == 'x' || text[at + 1] == 'X');
        if (first == '$' || first == 'x' || first == 'X') {
            base = 16, at += 1;
        } else if (two_byte_prefix) {
            base = 16, at += 2;
        } else if (first == '%') {
            base = 2, at += 1;
        } else if (first == '&') {
            base = 8, at += 1;
        }
    }
    if (at >= length) return {0, static_cast<std::int64_t>(length + 1)};

    using wide = unsigned __int128;
    const wide two_to_63 = wide{1} << 63;
    const wide limit = base != 10 ? (wide{1} << 64) - 1 : negative ? two_to_63 : two_to_63 - 1;
    wide magnitude = 0;
    for (; at < length; ++at) {
        const int digit = reference_digit(text[at]);
        if (digit < 0 || digit >= base) return {0, static_cast<std::int64_t>(at + 1)};
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (magnitude > limit) return {0, static_cast<std::int64_t>(at + 1)};
    }
    std::uint64_t pattern = static_cast<std::uint64_t>(magnitude);
    if (negative) pattern = 0 - pattern;
    return {static_cast<std::int64_t>(pattern), 0};
}

// ---- one step of the run's reading, as recorded for comparison

enum step_kind : std::uint8_t { count_read, line_end_read, value_read, end_read };

struct step {
    step_kind kind;
    std::int64_t value;
    std::uint16_t error;
    std::size_t position;  // bytes of the file consumed after the step

    bool operator==(const step&) const = default;
};

// ---- the frame's reader, fed from memory through its transfer hook

struct byte_source {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t served;
    std::size_t piece;  // bytes per refill, at most
    std::uint8_t stale;
    std::uint16_t end_error;
};
byte_source source;

// Stands in for fill_buffer: the next piece of the contents, and the stale
// byte over the rest of the buffer, which reading must never take.
void serve_bytes(text_file& file) {
    std::size_t count = source.size - source.served;
    if (count > source.piece) count = source.piece;
    if (count > static_cast<std::size_t>(file.buffer_size)) count = static_cast<std::size_t>(file.buffer_size);
    if (count > 0) std::memcpy(file.buffer, source.bytes + source.served, count);
    std::memset(file.buffer + count, source.stale, buffer_capacity - count);
    source.served += count;
    file.buffer_pos = 0;
    file.buffer_end = static_cast<std::int64_t>(count);
    io_result = count == 0 ? source.end_error : 0;
}

void open_source(text_file& file) {
    file.transfer_hook = serve_bytes;
    file.flush_hook = nullptr;
    io_result = 0;
}

text_file data;

std::size_t consumed(const text_file& file) {
    return source.served - static_cast<std::size_t>(file.buffer_end - file.buffer_pos);
}

// Reads as the run does, stopping at the first error number; more numbers
// are read than the contents can hold, so the end of the data is reached.
std::vector<step> frame_reading(const std::uint8_t* bytes, std::size_t size, std::size_t piece, std::uint8_t stale,
                                std::uint16_t end_error) {
    source = {bytes, size, 0, piece, stale, end_error};
    io_result = 0;
    bind_name(data, "velk.sis");
    data.open_hook = open_source;
    open_input(data);
    if (io_result != 0 || data.mode != mode_input) {
        std::fprintf(stderr, "the handle did not open for input\n");
        std::abort();
    }

    std::vector<step> steps;
    std::int64_t value;
    read_number(data, value);
    steps.push_back({count_read, value, io_result, consumed(data)});
    if (io_result != 0) return steps;
    read_line_end(data);
    steps.push_back({line_end_read, 0, io_result, consumed(data)});
    for (std::size_t i = 0; i < size + 2 && io_result == 0; ++i) {
        read_number(data, value);
        steps.push_back({value_read, value, io_result, consumed(data)});
        if (io_result != 0) break;
        read_end(data);
        steps.push_back({end_read, 0, io_result, consumed(data)});
    }
    return steps;
}

// ---- the model: the reading rules over one buffer that holds everything

struct model_file {
    const std::uint8_t* bytes;
    std::size_t size;
    std::uint16_t end_error;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool loaded = false;
    std::uint16_t error = 0;

    bool data_left() const { return pos < end; }
    std::uint8_t byte() const { return bytes[pos]; }

    void refill() {
        if (!loaded && size > 0) {
            loaded = true;
            end = size;
        } else {
            error = end_error;
        }
    }

    bool check_read() {
        if (error != 0) return false;
        if (!data_left()) refill();
        return true;
    }

    bool next_byte(std::vector<std::uint8_t>* token) {
        if (!data_left()) return false;
        if (token != nullptr && token->size() < token_capacity) token->push_back(byte());
        ++pos;
        if (!data_left()) refill();
        return true;
    }

    bool skip_separators() {
        while (data_left() && is_separator(byte())) next_byte(nullptr);
        return data_left();
    }

    std::int64_t read_number() {
        if (!check_read()) return 0;
        std::vector<std::uint8_t> token;
        if (!skip_separators()) return 0;
        do {
            next_byte(&token);
        } while (token.size() < token_capacity && data_left() && !is_separator(byte()));
        const parse_result result = reference_parse(token.data(), token.size());
        if (result.failure_position != 0) error = error_number::bad_number;
        return result.value;
    }

    void read_line_end() {
        if (!check_read()) return;
        if (!data_left()) return;
        for (;;) {
            const std::uint8_t taken = bytes[pos++];
            if (taken == line_feed) return;
            if (!data_left()) {
                refill();
                if (!data_left()) return;
            }
            if (taken == carriage_return) {
                if (byte() == line_feed) ++pos;
                return;
            }
        }
    }
};

std::vector<step> model_reading(const std::uint8_t* bytes, std::size_t size, std::uint16_t end_error) {
    model_file file{bytes, size, end_error};
    std::vector<step> steps;
    std::int64_t value = file.read_number();
    steps.push_back({count_read, value, file.error, file.pos});
    if (file.error != 0) return steps;
    file.read_line_end();
    steps.push_back({line_end_read, 0, file.error, file.pos});
    for (std::size_t i = 0; i < size + 2 && file.error == 0; ++i) {
        value = file.read_number();
        steps.push_back({value_read, value, file.error, file.pos});
        if (file.error != 0) break;
        steps.push_back({end_read, 0, file.error, file.pos});
    }
    return steps;
}

// ---- comparison

void print_steps(const char* name, const std::vector<step>& steps, std::size_t from) {
    std::fprintf(stderr, "%s (%zu steps), from step %zu:\n", name, steps.size(), from);
    static const char* const kinds[] = {"count", "line end", "value", "end"};
    for (std::size_t i = from; i < steps.size() && i < from + 4; ++i)
        std::fprintf(stderr, "  %-8s value %lld error %u position %zu\n", kinds[steps[i].kind],
                     static_cast<long long>(steps[i].value), steps[i].error, steps[i].position);
}

void expect_same_steps(const std::vector<step>& expected, const char* expected_name, const std::vector<step>& got,
                       const char* got_name) {
    if (got == expected) return;
    std::size_t first = 0;
    while (first < got.size() && first < expected.size() && got[first] == expected[first]) ++first;
    std::fprintf(stderr, "reading differs (last delivery in pieces of %zu bytes)\n", source.piece);
    print_steps(expected_name, expected, first);
    print_steps(got_name, got, first);
    std::abort();
}

// The conversion on its own, on the bytes exactly: a copy of their own, so
// that a read past either end is caught.  Texts with bytes 0 to 32 never
// reach it from the reader; for them only the shape of the result counts.
void check_conversion(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1 || size > token_capacity) return;
    const std::unique_ptr<std::uint8_t[]> text(new std::uint8_t[size]);
    std::memcpy(text.get(), bytes, size);
    const parse_result got = parse_number(text.get(), size);

    bool token_shaped = true;
    for (std::size_t i = 0; i < size; ++i) token_shaped = token_shaped && !is_separator(bytes[i]);
    const parse_result expected = reference_parse(bytes, size);
    const bool shape_ok = got.failure_position >= 0 && got.failure_position <= static_cast<std::int64_t>(size) + 1 &&
                          (got.failure_position == 0 || got.value == 0);
    if (shape_ok && (!token_shaped || (got.value == expected.value && got.failure_position == expected.failure_position)))
        return;
    std::fprintf(stderr, "conversion of %zu bytes \"%.*s\": value %lld failure position %lld; expected %lld, %lld\n",
                 size, static_cast<int>(size), reinterpret_cast<const char*>(bytes),
                 static_cast<long long>(got.value), static_cast<long long>(got.failure_position),
                 static_cast<long long>(expected.value), static_cast<long long>(expected.failure_position));
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = input[0];
    const std::uint8_t* bytes = input + 1;
    const std::size_t length = size - 1;

    const std::size_t small_piece = (control & 0x1F) % 17 + 1;
    static const std::uint8_t stale_bytes[] = {'7', ' ', line_feed, carriage_return};
    const std::uint8_t stale = stale_bytes[(control >> 5) & 3];
    const std::uint16_t end_error = (control & 0x80) != 0 ? end_failure : 0;

    check_conversion(bytes, length);

    const std::vector<step> model = model_reading(bytes, length, end_error);
    const std::vector<step> full = frame_reading(bytes, length, buffer_capacity, stale, end_error);
    expect_same_steps(model, "model", full, "full buffers");
    const std::vector<step> small = frame_reading(bytes, length, small_piece, stale, end_error);
    expect_same_steps(full, "full buffers", small, "small pieces");
    const std::vector<step> odd = frame_reading(bytes, length, buffer_capacity - small_piece, stale, end_error);
    expect_same_steps(full, "full buffers", odd, "long odd pieces");
    return 0;
}
