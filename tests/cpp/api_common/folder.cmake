# The session's tests against the data-server emulator use the binmsg tests' process fixture.
target_sources(test_api_common PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
