# test_wqtsweeper runs the WQT sweep's stages and module against the data-server emulator through
# the transport tests' process fixture.
target_sources(test_wqtsweeper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/transport/emulator_process.cpp)
