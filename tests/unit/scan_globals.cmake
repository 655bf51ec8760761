# What each scan leaves in its globals, built from the program's own main
# source with the processor paths that the build has.
foreach(scan velk_scan_last velk_scan_first velk_scan_back)
  add_unit_test(${scan}_globals_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_globals_test.cpp ${PROJECT_SOURCE_DIR}/solvers/${scan}.cpp
    LIBRARIES frame frame_system
    LABELS searches)
  target_compile_definitions(${scan}_globals_test PRIVATE SCAN_PROGRAM=${scan})
endforeach()
