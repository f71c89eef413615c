# The grammar-table test runs the same bison as the build on the grammar source.
find_package(BISON 3.8 REQUIRED)
target_compile_definitions(test_parser PRIVATE
  MIVO_GRAMMAR_FILE="${PROJECT_SOURCE_DIR}/src/qvAWG/qvAWGCompilerLib/parser/mivo.y"
  MIVO_BISON_EXECUTABLE="${BISON_EXECUTABLE}")
