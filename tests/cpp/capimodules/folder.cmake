# The C interface is not part of the internal core: its sources are compiled into this binary,
# so that the tests reach the exports with a session whose modules the test makes.
get_property(capimodules_api_sources GLOBAL PROPERTY VORNAK_C_API_SOURCES)
target_sources(test_capimodules PRIVATE ${capimodules_api_sources})
target_include_directories(test_capimodules PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
