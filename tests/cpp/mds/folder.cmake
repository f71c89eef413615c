# The multi-device sync module runs against the data-server emulator through the transport
# tests' process fixture.
target_sources(test_mds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/transport/emulator_process.cpp)
