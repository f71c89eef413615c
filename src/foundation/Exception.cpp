/*
 * Builds the diagnostic text of an exception by walking its chain of nested exceptions and
 * describing the innermost one. Each link is rethrown to recover its dynamic type, because the
 * stored pointer does not expose it. The source location is added only when the innermost
 * exception belongs to this library's own hierarchy.
 */
#include "foundation/Exception.hpp"

#include <string_view>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include "build_info.hpp"
#include "foundation/source_file_name.hpp"

namespace vornak {
namespace {

// Bounds the recursion, which keeps one rethrown exception alive per link. At the limit the
// exception reached is described as if it were the last.
constexpr int maxNestedLinks = 512;

// The path inside the source tree, so that messages do not show the build machine's layout.
std::string sourcePathInTree(const char* file) {
  std::string path = logging::makeCanonicalSourceFileName(file);
  std::string_view root = build::sourceRoot;
  // The slash test keeps a sibling directory from matching: with root "/a/src", "/a/src/x.cpp"
  // becomes "x.cpp" while "/a/src2/x.cpp" stays whole.
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
    path.erase(0, root.size() + 1);
  }
  return path;
}

std::string describe(const Exception& e) {
  std::string text = e.what();
  const char* const* file = boost::get_error_info<boost::throw_file>(e);
  const int* line = boost::get_error_info<boost::throw_line>(e);
  if (file && *file && line && *line != -1) {
    text += "\nSource: " + sourcePathInTree(*file) + ":" + std::to_string(*line);
  }
  return text;
}

// `asStd` is the same object as `current` seen through its other base, or null if it has none. It
// supplies what() for exceptions that carry Boost data but do not derive from Exception.
std::string describeRootCause(const boost::exception& current, const std::exception* asStd,
                              int links) {
  const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(current);
  if (nested && *nested && links < maxNestedLinks) {
    try {
      // The handler for boost::exception must come first: Exception has both bases, and the
      // std::exception handler would end the walk without looking for a deeper cause.
      boost::rethrow_exception(*nested);
    } catch (const boost::exception& next) {
      return describeRootCause(next, dynamic_cast<const std::exception*>(&next), links + 1);
    } catch (const std::exception& next) {
      return next.what();
    } catch (...) {
      return "<unknown exception type>";
    }
  }
  if (const auto* ours = dynamic_cast<const Exception*>(&current)) {
    return describe(*ours);
  }
  if (asStd) {
    return asStd->what();
  }
  return "<unknown exception type>";
}

}  // namespace

std::string Exception::info() const {
  try {
    return "Exception: " + describeRootCause(*this, this, 0);
  } catch (const std::bad_alloc&) {
    // Running out of memory while the text is built is passed on, since the fallback text would
    // need an allocation as well.
    throw;
  } catch (...) {
    return "Exception: <unknown exception type>";
  }
}

}  // namespace vornak
