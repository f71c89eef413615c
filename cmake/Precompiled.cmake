# Precompiled headers: the standard library and the third-party headers that most sources of a
# target parse are compiled once per build tree instead of once per source. Only headers that
# change with the distribution belong here; our own headers change too often to pay off.
# The compiler cache reuses them across clones when it runs with
#   sloppiness = pch_defines,time_macros,include_file_mtime,include_file_ctime
# (the build scripts set it).
option(VORNAK_PRECOMPILED_HEADERS "Precompile the heavy shared headers" ON)

set(VORNAK_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <complex> <cstddef> <cstdint> <cstring>
  <deque> <exception> <functional> <iomanip> <list> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <string_view> <thread> <tuple> <unordered_map> <utility>
  <variant> <vector>)

set(VORNAK_PCH_CORE
  ${VORNAK_PCH_STD}
  <boost/assert/source_location.hpp> <boost/exception/exception.hpp> <boost/throw_exception.hpp>
  <boost/exception/diagnostic_information.hpp>
  <boost/algorithm/string/case_conv.hpp> <boost/algorithm/string/join.hpp>
  <boost/algorithm/string/predicate.hpp> <boost/algorithm/string/replace.hpp>
  <boost/algorithm/string/split.hpp> <boost/algorithm/string/trim.hpp>
  <boost/lexical_cast.hpp> <boost/regex.hpp>
  <boost/filesystem/operations.hpp> <boost/filesystem/path.hpp>
  <boost/thread/lock_types.hpp> <boost/thread/shared_mutex.hpp>
  <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/value.hpp>
  <boost/property_tree/ptree.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
  <fmt/format.h>
  <kj/async.h> <kj/async-io.h> <kj/exception.h> <kj/function.h> <kj/io.h>)

# Test binaries add the test framework and the logging sinks that their log captures use.
set(VORNAK_PCH_TESTS
  ${VORNAK_PCH_CORE}
  <gtest/gtest.h> <gmock/gmock.h>
  <boost/log/attributes/value_extraction.hpp> <boost/log/core/core.hpp>
  <boost/log/expressions/message.hpp> <boost/log/sinks/basic_sink_backend.hpp>
  <boost/log/sinks/sync_frontend.hpp> <boost/make_shared.hpp>)

# The extension module: pybind11's optional type casters (complex, stl) and numpy's array header
# stay out, since they change what the sources that include them convert or configure.
# Python's own header comes first, as it asks to be.
set(VORNAK_PCH_PYTHON <pybind11/pybind11.h> ${VORNAK_PCH_STD})

# vornak_precompile(<target> <list variable>): precompiles the headers of the list for the C++
# sources of <target>.
function(vornak_precompile target list)
  if(VORNAK_PRECOMPILED_HEADERS)
    foreach(header ${${list}})
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
  endif()
endfunction()
