# The C interface is not part of the internal core: its objects are linked into this binary, so
# that the tests reach the exports with a session whose modules the test makes.
target_sources(test_api_c_modules PRIVATE $<TARGET_OBJECTS:vornak_c_api_objects>)
target_include_directories(test_api_c_modules PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
