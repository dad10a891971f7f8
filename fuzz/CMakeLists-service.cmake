# The hosted service's gateway: the HTTP stream, and the request path and JSON body it decodes before
# calling the database.
# The mapping's source is compiled into the target so that libFuzzer's coverage sees it.
ostrel_fuzzer(fuzz_rpc_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../service/gateway/fuzz/fuzz_rpc_request.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../service/gateway/rpcmapping.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../service/gateway/httpparser.cpp
  LIBS Qt6::Core)
target_include_directories(fuzz_rpc_request PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../service/gateway)
set_target_properties(fuzz_rpc_request PROPERTIES AUTOMOC OFF)

# The realtime websocket: a client's frames and the channel messages in them.
ostrel_fuzzer(fuzz_realtime_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../service/gateway/fuzz/fuzz_realtime_frames.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../service/gateway/realtimeprotocol.cpp
  LIBS Qt6::Core)
target_include_directories(fuzz_realtime_frames PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../service/gateway)
set_target_properties(fuzz_realtime_frames PROPERTIES AUTOMOC OFF)
