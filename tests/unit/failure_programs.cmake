# The failure report.  The texts and the walk over frame chains laid out in
# memory are unit-tested; the whole path (failed checks, long and damaged
# frame chains, processor faults) is driven through two small programs that
# end through it on purpose, which the end-to-end tests run.
add_unit_test(failure_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/failure_text_test.cpp
  LIBRARIES frame frame_system)

foreach(program report_cases fault_cases)
  add_executable(${program} ${CMAKE_CURRENT_LIST_DIR}/../programs/${program}.cpp)
  target_link_libraries(${program} PRIVATE frame frame_system)
  balance_executable(${program} ${CMAKE_BINARY_DIR}/tests)
endforeach()
