# The data file handle: on real files, and against scripted system calls
# that reach what a real file cannot (EINTR, short writes, terminals).
add_unit_test(handle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handle_test.cpp
  LIBRARIES frame frame_system)
add_unit_test(handle_seam_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handle_seam_test.cpp
  LIBRARIES frame)
