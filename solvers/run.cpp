// The run every program shares: read the sequence file into the store,
// search, write the answer file.  Each file step is checked at once, so the
// first failure ends the run there.

#include "model.h"
#include "search.h"

namespace {
// The run keeps the low 32 bits of each number, as two's complement.
std::int32_t low_bits(std::int64_t number) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(number)); }

void run_balance_program() {
    std::int64_t number;

    bind_name(data_file, "velk.sis");
    open_input(data_file);
    check_io_result();
    read_number(data_file, number);
    check_io_result();
    count = low_bits(number);
    // The store has no place for more values: fail before any is stored.
    // The searches rely on this: their loops run up to the count, which
    // would take them past the store and, at 2^31 - 1, overflow position.
    if (count > values_capacity) {
        io_result = error_number::count_above_capacity;
        check_io_result();
    }
    read_line_end(data_file);
    check_io_result();
    if (count >= 1) {
        // The checks of the loop are entered only when there is something to
        // report; each keeps its own call, so a report still names its site.
        for (position = 1;; ++position) {
            read_number(data_file, number);
            if (io_result != 0) check_io_result();
            values[position] = low_bits(number);
            read_end(data_file);
            if (io_result != 0) check_io_result();
            if (position == count) break;
        }
    }
    close_file(data_file);
    check_io_result();

    find_balance_index();

    bind_name(data_file, "velk.val");
    open_output(data_file);
    check_io_result();
    write_number(0, data_file, answer);
    check_io_result();
    write_line_end(data_file);
    check_io_result();
    close_file(data_file);
    check_io_result();
    end_run();
}
}  // namespace

int main() { start_program(run_balance_program); }
