// A refill hook that plays a script: each refill brings the next piece,
// then the end of the data.  A short piece leaves the bytes of the pieces
// before it after buffer_end, as a short read does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text_file.h"

inline std::vector<std::string> pieces;  // one per refill, each at most 256 bytes
inline std::size_t next_piece = 0;
inline int refills = 0;

inline void scripted_refill(text_file& file) {
    ++refills;
    file.buffer_pos = 0;
    file.buffer_end = 0;
    io_result = 0;
    if (next_piece >= pieces.size()) return;
    const std::string& piece = pieces[next_piece++];
    std::memcpy(file.buffer, piece.data(), piece.size());
    file.buffer_end = static_cast<std::int64_t>(piece.size());
}
