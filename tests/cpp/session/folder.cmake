# test_session drives sessions against the data-server emulator through the binmsg tests'
# process fixture.
target_sources(test_session PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
