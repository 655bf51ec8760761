# The reader fuzz target's corpus (seeds and the inputs of past findings),
# replayed once each by a plain driver in every build, so that a finding
# stays fixed without the fuzzer.  The fuzzer itself: tests/fuzz.
add_executable(reader_fuzz_replay
  ${PROJECT_SOURCE_DIR}/tests/fuzz/reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
target_link_libraries(reader_fuzz_replay PRIVATE frame frame_system)
add_test(NAME reader_fuzz_corpus
  COMMAND reader_fuzz_replay ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus)
set_tests_properties(reader_fuzz_corpus PROPERTIES LABELS "unit;reading")
needed_by_labels(reader_fuzz_replay reading)
