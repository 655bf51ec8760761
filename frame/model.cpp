/*
 * Defines the shared objects once, in static storage that starts zeroed.
 */
#include "model.h"

text_file data_file;
std::int32_t count;
sequence_store values;
std::int32_t position;
std::int32_t answer;
