# test_capnpasync drives a binary-message connection on fibers against the data-server emulator
# through the transport tests' process fixture.
target_sources(test_capnpasync PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/transport/emulator_process.cpp)
