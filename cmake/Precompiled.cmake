# Precompiled headers for the test binaries and the unoptimised core. A source compiled without
# optimisation (the tests always, see tests/CMakeLists.txt; the core in Debug builds, the
# sanitized one among them) spends about a third of its compile time parsing gtest, Boost and kj;
# one precompiled header saves a fifth to a third of it. The optimised core is dominated by code
# generation: there the header (hundreds of MB, loaded by every source) costs what it saves, so
# it goes without.
# The compiler cache reuses it across clones when it runs with
#   sloppiness = pch_defines,time_macros,include_file_mtime,include_file_ctime
# (the build scripts set it).
option(VORNAK_PRECOMPILED_HEADERS "Precompile the heavy shared headers of the test binaries" ON)

# Only headers that change with the distribution belong here: our own change too often to pay.
set(VORNAK_PCH_TESTS
  <algorithm> <array> <atomic> <chrono> <cmath> <complex> <cstddef> <cstdint> <cstring>
  <deque> <exception> <functional> <iomanip> <list> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <string_view> <thread> <tuple> <unordered_map> <utility>
  <variant> <vector>
  <gtest/gtest.h> <gmock/gmock.h>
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
  <boost/log/attributes/value_extraction.hpp> <boost/log/core/core.hpp>
  <boost/log/expressions/message.hpp> <boost/log/sinks/basic_sink_backend.hpp>
  <boost/log/sinks/sync_frontend.hpp> <boost/make_shared.hpp>
  <fmt/format.h>
  <kj/async.h> <kj/async-io.h> <kj/exception.h> <kj/function.h> <kj/io.h>)
set(VORNAK_PCH_CORE ${VORNAK_PCH_TESTS})
list(REMOVE_ITEM VORNAK_PCH_CORE <gtest/gtest.h> <gmock/gmock.h>)

# vornak_precompile(<target> <list variable>): precompiles the headers of the list for the C++
# sources of <target>.
function(vornak_precompile target list)
  if(VORNAK_PRECOMPILED_HEADERS)
    foreach(header ${${list}})
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
  endif()
endfunction()
