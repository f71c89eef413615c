# The register-map tables are compared with an independent expansion written in Python.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
target_compile_definitions(test_nodewrite PRIVATE
  REGISTER_MAP_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/cpp/nodewrite/expand_register_maps.py"
  REGISTER_MAP_PYTHON="${Python3_EXECUTABLE}")
