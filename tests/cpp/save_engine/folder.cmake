# The producer program hands chunks to a save engine, as no part of the library does, so that
# the Python tests can read the files it writes with readers of their own.
set(VORNAK_SAVE_ENGINE_PRODUCER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/save_engine_producer)
add_executable(vornak_save_engine_producer ${VORNAK_SAVE_ENGINE_PRODUCER_DIR}/main.cpp)
target_link_libraries(vornak_save_engine_producer PRIVATE vornak_core_internal)
target_include_directories(vornak_save_engine_producer PRIVATE ${VORNAK_SAVE_ENGINE_PRODUCER_DIR})
if(TARGET test_save_engine)
  target_include_directories(test_save_engine PRIVATE ${VORNAK_SAVE_ENGINE_PRODUCER_DIR})
  add_dependencies(test_save_engine vornak_save_engine_producer)
endif()
