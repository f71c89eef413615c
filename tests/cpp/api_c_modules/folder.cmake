# The C interface is not part of the internal core: its sources are compiled into this binary,
# so that the tests reach the exports with a session whose modules the test makes.
get_property(api_c_modules_sources GLOBAL PROPERTY VORNAK_C_API_SOURCES)
target_sources(test_api_c_modules PRIVATE ${api_c_modules_sources})
target_include_directories(test_api_c_modules PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
