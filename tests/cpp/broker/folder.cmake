# test_broker launches binary-message kernels against the data-server emulator through the
# binmsg tests' process fixture.
target_sources(test_broker PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
