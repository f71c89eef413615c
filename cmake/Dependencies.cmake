# Every dependency comes from the distribution's packages; the set-up script installs them.
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81 EXACT REQUIRED COMPONENTS log log_setup filesystem json thread regex
  serialization iostreams date_time program_options)
# Boost.Regex keeps a few blocks of matcher memory in a static cache, which the end of the
# program frees without forgetting them: a thread still matching then (a module's connection
# reading its greeting as the program returns from main) takes a freed block and writes into
# it. Without the cache each match allocates its block and frees it itself.
add_compile_definitions(BOOST_REGEX_MAX_CACHE_BLOCKS=0)
find_package(Threads REQUIRED)
find_package(CapnProto REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3 fftw3f)
# Formulas in node-property rules.
pkg_check_modules(MUPARSERX REQUIRED IMPORTED_TARGET muparserx)
# ELF images of compiled programs and of the wave-file cache.
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
# Span export to collectors over OTLP/gRPC; the protocol definitions are compiled at build time.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
# HDF5 files of node data, through the library's C interface.
find_package(HDF5 REQUIRED COMPONENTS C)
