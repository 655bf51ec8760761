// The data every program shares: its one data file, the count and the
// sequence store, the loop position and the answer.
#pragma once

#include <cstdint>

#include "text_file.h"

inline constexpr std::int32_t values_capacity = 1'000'000;

// Positions run from 1 to values_capacity; there is no position 0.
struct sequence_store {
    std::int32_t slot[values_capacity];
    std::int32_t& operator[](std::int32_t position) { return slot[position - 1]; }
};

extern text_file data_file;
extern std::int32_t count;
extern sequence_store values;
extern std::int32_t position;
extern std::int32_t answer;
