# test_client_async drives a binary-message connection on fibers against the data-server emulator
# through the binmsg tests' process fixture.
target_sources(test_client_async PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
