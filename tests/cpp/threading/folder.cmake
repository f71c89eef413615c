# Extra build steps of test_threading: the Cap'n Proto schema of the in-test RPC server.
set(CAPNPC_SRC_PREFIX ${CMAKE_CURRENT_LIST_DIR})
set(CAPNPC_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/threading_capnp)
file(MAKE_DIRECTORY ${CAPNPC_OUTPUT_DIR})
capnp_generate_cpp(threadingCapnpSources threadingCapnpHeaders ${CMAKE_CURRENT_LIST_DIR}/echo.capnp)
target_sources(test_threading PRIVATE ${threadingCapnpSources} ${threadingCapnpHeaders})
target_include_directories(test_threading PRIVATE ${CAPNPC_OUTPUT_DIR})
unset(CAPNPC_SRC_PREFIX)
unset(CAPNPC_OUTPUT_DIR)
