# Version and commit hash are fixed at configure time so that the library can report them.
#
# The commit comes from git when the source folder is itself the top of a git checkout (a copy
# without .git inside another repository must not take that repository's commit). A packaged
# source carries it in cmake/commit_hash.txt instead: `git archive` fills that file in
# (export-subst, see .gitattributes) and scripts/make-sdist.sh writes it into an sdist.
set(VORNAK_COMMIT_HASH "")
find_package(Git QUIET)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE git_answer
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0)
    string(REPLACE "\n" ";" git_answer "${git_answer}")
    list(GET git_answer 0 git_top)
    list(GET git_answer 1 git_head)
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" source_top)
    if(git_top STREQUAL source_top)
      set(VORNAK_COMMIT_HASH "${git_head}")
    endif()
  endif()
endif()
if(NOT VORNAK_COMMIT_HASH MATCHES "^[0-9a-f]+$")
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/commit_hash.txt packaged_hash LIMIT_COUNT 1)
  if(packaged_hash MATCHES "^[0-9a-f]+$")
    set(VORNAK_COMMIT_HASH "${packaged_hash}")
  endif()
endif()
if(NOT VORNAK_COMMIT_HASH MATCHES "^[0-9a-f]+$")
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    message(FATAL_ERROR "The commit of this source is unknown, and a release build must report it. "
                        "Build from a git checkout, from `git archive` or from an sdist made by "
                        "scripts/make-sdist.sh, or configure a Debug build.")
  endif()
  set(VORNAK_COMMIT_HASH "unknown")
endif()
set(VORNAK_VERSION_STRING "${PROJECT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_info.hpp COPYONLY)
# The values live in one source of the core, so that only it depends on the commit and folder.
set(VORNAK_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in ${VORNAK_BUILD_INFO_SOURCE} @ONLY)
