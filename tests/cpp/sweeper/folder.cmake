# test_sweeper runs the sweep module against the data-server emulator through the transport
# tests' process fixture.
target_sources(test_sweeper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/transport/emulator_process.cpp)
