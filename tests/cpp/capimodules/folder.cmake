# The C interface is not part of the internal core: its sources are compiled into this binary,
# so that the tests reach the exports with a session whose modules the test makes.
file(GLOB capimodules_api_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/c/*.cpp)
target_sources(test_capimodules PRIVATE ${capimodules_api_sources})
target_include_directories(test_capimodules PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
