# The impedance module's tests run it against the data-server emulator through the transport
# tests' process fixture.
target_sources(test_impedance PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/transport/emulator_process.cpp)
