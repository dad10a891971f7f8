# The frames the client's realtime socket receives from the service (src/realtime).
ostrel_fuzzer(fuzz_realtime_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_realtime_client.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../src/realtime/phoenix.cpp
  LIBS Qt6::Core)
target_include_directories(fuzz_realtime_client PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
set_target_properties(fuzz_realtime_client PROPERTIES AUTOMOC OFF)
