# test_broker launches binary-message kernels against the data-server emulator through the
# transport tests' process fixture.
target_sources(test_broker PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/transport/emulator_process.cpp)
