# Version and commit hash are fixed at configure time so that the library can report them.
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE VORNAK_COMMIT_HASH
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT VORNAK_COMMIT_HASH)
  set(VORNAK_COMMIT_HASH "unknown")
endif()
set(VORNAK_VERSION_STRING "${PROJECT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_info.hpp COPYONLY)
# The values live in one source of the core, so that only it depends on the commit and folder.
set(VORNAK_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in ${VORNAK_BUILD_INFO_SOURCE} @ONLY)
