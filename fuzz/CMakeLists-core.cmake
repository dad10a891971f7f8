ostrel_fuzzer(fuzz_items SOURCES fuzz_items.cpp LIBS ostrel_core)
