# The named trees are shared with the fixture program, which saves them (or a tree it polls from
# the emulator) for the Python readers; it is built with the tests and never installed.
set(VORNAK_SAVE_FIXTURE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/save_fixture)
add_executable(vornak_save_fixture ${VORNAK_SAVE_FIXTURE_DIR}/main.cpp ${VORNAK_SAVE_FIXTURE_DIR}/save_trees.cpp
                                   ${VORNAK_SAVE_FIXTURE_DIR}/module_saver.cpp)
target_link_libraries(vornak_save_fixture PRIVATE vornak_core_internal)
if(TARGET test_files)
  target_sources(test_files PRIVATE ${VORNAK_SAVE_FIXTURE_DIR}/save_trees.cpp)
  target_include_directories(test_files PRIVATE ${VORNAK_SAVE_FIXTURE_DIR})
  add_dependencies(test_files vornak_save_fixture)
endif()
