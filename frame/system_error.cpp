// The one table from a system error code to the program's error number.

#include "text_file.h"

std::uint16_t map_system_error(std::int32_t code) {
    std::uint16_t number;
    switch (code) {
        case 2: number = error_number::file_not_found; break;   // ENOENT
        case 4: number = error_number::write_failed; break;     // EINTR
        case 5: number = error_number::write_failed; break;     // EIO
        case 9: number = error_number::bad_handle; break;       // EBADF
        case 11: number = error_number::write_failed; break;    // EAGAIN
        case 12: number = error_number::out_of_memory; break;   // ENOMEM
        case 13: number = error_number::access_denied; break;   // EACCES
        case 14: number = error_number::out_of_memory; break;   // EFAULT
        case 17: number = error_number::access_denied; break;   // EEXIST
        case 21: number = error_number::access_denied; break;   // EISDIR
        case 22: number = error_number::invalid_argument; break;  // EINVAL
        case 23: number = error_number::too_many_files; break;  // ENFILE
        case 24: number = error_number::too_many_files; break;  // EMFILE
        case 28: number = error_number::write_failed; break;    // ENOSPC
        case 30: number = error_number::access_denied; break;   // EROFS
        case 32: number = error_number::write_failed; break;    // EPIPE
        case 36: number = error_number::name_too_long; break;   // ENAMETOOLONG
        case 39: number = error_number::access_denied; break;   // ENOTEMPTY
        default: number = static_cast<std::uint16_t>(code); break;
    }
    io_result = number;
    return number;
}
