# test_session_capnp launches binary-message connections against the data-server emulator
# through the binmsg tests' process fixture.
target_sources(test_session_capnp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cpp/binmsg/emulator_process.cpp)
