# The pass that converts every whole token of a refilled buffer at once:
# tokens at every offset across its sixteen-byte and 64-byte steps, tokens
# that reach buffer_end, and values that must not outlive their buffer.
add_unit_test(reader_pass_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_pass_test.cpp
  LIBRARIES frame frame_system
  LABELS reading)
