# The local line's decoder builds from its own sources, so that it runs in the core-only fuzz build.
find_package(Qt6 REQUIRED COMPONENTS Network)
ostrel_fuzzer(fuzz_local_line SOURCES fuzz_local_line.cpp ${PROJECT_SOURCE_DIR}/src/platform/localline.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/privatesocket.cpp ${PROJECT_SOURCE_DIR}/src/platform/log.cpp
  LIBS ostrel_core Qt6::Network)
target_include_directories(fuzz_local_line PRIVATE ${PROJECT_SOURCE_DIR}/src)
