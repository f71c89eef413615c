# test_sweeper runs the sweep module against the data-server emulator through the binmsg
# tests' process fixture.
target_sources(test_sweeper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
