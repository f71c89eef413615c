# The impedance module's tests run it against the data-server emulator through the binmsg
# tests' process fixture.
target_sources(test_impedance PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
