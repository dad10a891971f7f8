# Rich text: the RTF reader and the flat RTFD wrapper read bytes from other devices and the clipboard.
# The codec's sources are compiled into each target so that libFuzzer's coverage sees them.
find_package(PNG REQUIRED)
set(_richtext_sources
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/attachmentnamer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/pngencode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/flatrtfd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/htmlimport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/rtfreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/rtfreader_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/rtfwriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/richtext/richtext.cpp)
ostrel_fuzzer(fuzz_rtf_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rtf_reader.cpp ${_richtext_sources} LIBS Qt6::Gui PNG::PNG)
ostrel_fuzzer(fuzz_flat_rtfd SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_flat_rtfd.cpp ${_richtext_sources} LIBS Qt6::Gui PNG::PNG)
foreach(t fuzz_rtf_reader fuzz_flat_rtfd)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
  set_target_properties(${t} PROPERTIES AUTOMOC OFF)
endforeach()
# The codec has no coroutine code, so UndefinedBehaviorSanitizer runs here as well.
foreach(t fuzz_rtf_reader fuzz_flat_rtfd)
  target_compile_options(${t} PRIVATE -fsanitize=undefined -fno-sanitize-recover=undefined)
  target_link_options(${t} PRIVATE -fsanitize=undefined)
endforeach()
