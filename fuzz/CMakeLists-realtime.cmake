# The frames the realtime socket receives from the service.
ostrel_fuzzer(fuzz_realtime_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_realtime_frames.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../src/realtime/phoenix.cpp
  LIBS Qt6::Core)
target_include_directories(fuzz_realtime_frames PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
set_target_properties(fuzz_realtime_frames PROPERTIES AUTOMOC OFF)
