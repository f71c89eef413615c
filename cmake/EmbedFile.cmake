# Builds a data file into a target as a byte array that is regenerated whenever the file
# changes. The generated source defines, in namespace vornak::embedded,
#   extern const unsigned char SYMBOL[];  extern const std::size_t SYMBOL_size;
# Used as a module: vornak_embed_file(<target> <input file> <symbol>).
# Used as a script: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedFile.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  # The file name alone: the checkout's folder would make every clone compile this anew.
  get_filename_component(name "${INPUT}" NAME)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 32 bytes per line keeps the generated file readable for the compiler's diagnostics.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${name}; do not edit.\n"
    "#include <cstddef>\n"
    "namespace vornak::embedded {\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}_size;\n"
    "const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
    "const std::size_t ${SYMBOL}_size = ${size};\n"
    "}  // namespace vornak::embedded\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(VORNAK_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(vornak_embed_file target input symbol)
  set(output "${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${VORNAK_EMBED_SCRIPT}"
    DEPENDS "${input}" "${VORNAK_EMBED_SCRIPT}"
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
