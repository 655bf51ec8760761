# The text of the files: converting number tokens, reading the sequence file
# and writing the answer, on real files and pipes.
add_unit_test(number_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/number_test.cpp
  LIBRARIES frame frame_system
  LABELS reading)
add_unit_test(reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp
  LIBRARIES frame frame_system
  LABELS reading)
add_unit_test(writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/writer_test.cpp
  LIBRARIES frame frame_system)
