# Bytes of an earlier refill after buffer_end, which the reader's sixteen-byte
# tests look at, change no token and no refill.
add_unit_test(reader_stale_bytes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_stale_bytes_test.cpp
  LIBRARIES frame frame_system
  LABELS reading)
