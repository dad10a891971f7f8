# The service's replies (manifest, devices, registration, invite, results) and the identity files.
# The readers' sources are compiled into the target so that libFuzzer's coverage sees them.
ostrel_fuzzer(fuzz_sync_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sync_records.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../src/core/records.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../src/core/jsonread.cpp
  LIBS ostrel_core simdjson::simdjson)
target_include_directories(fuzz_sync_records PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
set_target_properties(fuzz_sync_records PROPERTIES AUTOMOC OFF)
