# The C interface's own building blocks are not part of the internal core; compile the ones that
# these tests exercise into the test binary.
target_sources(test_api_c PRIVATE
  ${PROJECT_SOURCE_DIR}/src/api/c/connection_holder.cpp
  ${PROJECT_SOURCE_DIR}/src/api/c/copy_rules.cpp
  ${PROJECT_SOURCE_DIR}/src/api/c/wide_text.cpp)
target_include_directories(test_api_c PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
