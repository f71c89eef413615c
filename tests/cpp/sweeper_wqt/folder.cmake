# test_sweeper_wqt runs the WQT sweep's stages and module against the data-server emulator through
# the binmsg tests' process fixture.
target_sources(test_sweeper_wqt PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
