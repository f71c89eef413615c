# The reference driver lets the Python tests compare the control-system library with
# independent implementations.
add_executable(control_reference ${PROJECT_SOURCE_DIR}/tests/reference/control_reference.cpp)
target_link_libraries(control_reference PRIVATE vornak_core_internal)
