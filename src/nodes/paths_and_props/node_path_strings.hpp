#pragma once

#include <string>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/regex.hpp>

// Node paths as plain text: normalising, testing, splitting and combining them. These
// functions accept any text; only the pattern builders can throw (the regular-expression
// library's error for a path that is not a valid expression after the substitutions).
//
// `normalizePath` upper-cases, while `NodePath` and node-property lookups work on lower-case
// paths: the two forms serve different callers and must not be mixed.
namespace vornak {

// "^/dev[0-9]+/" and "^(/dev[0-9]+/|/qv/)", both ignoring case.
extern const boost::regex& isDevicePath;
extern const boost::regex& isDeviceOrServerPath;

// Trims white space, adds a leading "/", removes one trailing "/" and upper-cases (C locale).
// A text of "/" characters only becomes empty.
void normalizePath(std::string& path);
std::string normalizeCopyPath(const std::string& path);

// Letters, digits, "/", "_" and "*" only, after trimming white space at both ends.
bool isValidPathExpression(const std::string& path);
bool isCommaSeparatedPathExpression(const std::string& path);
bool isWildcardPath(const std::string& path);
// Exactly "*" or "/*".
bool isBlanketWildcard(const std::string& path);
// A wildcard that stands for devices: "*", "/*", or a path whose first "*" is followed by a
// "/" before any second "*" ("/dev*/demods", "/dev1/*/sample"; not "/dev1/demods/*").
bool isDeviceWildcard(const std::string& path);
bool isWellFormedDeviceSerial(const std::string& text);
// Every entry, trimmed, is a device serial; an empty list is well formed.
bool isWellFormedDeviceList(const std::vector<std::string>& devices);
// Comma-separated; adjacent commas count as one, a leading or trailing comma leaves an empty
// (and so malformed) entry.
bool isWellFormedDeviceList(const std::string& devices);
bool isAbsolutePath(const std::string& path);
bool isQvPath(const std::string& path);
bool isRawPath(const std::string& path);
bool isRawCalibrationPath(const std::string& path);
// Some "/" is directly followed by a digit 1 to 9.
bool isNonZeroChannelPattern(const std::string& path);
bool containsDemodsString(const std::string& path);
// The whole path matches `branch`.
bool isBranch(const std::string& path, const boost::regex& branch);

// Splits at "," and line feeds, trims the pieces and keeps the non-empty ones.
std::vector<std::string> splitPaths(const std::string& text);

// Replaces `out` with the pieces of `text` between separators. Unlike boost's split, an empty
// text gives no pieces at all rather than one empty piece.
template <typename Container, typename Predicate>
Container& splitNonEmpty(Container& out, const std::string& text, const Predicate& isSeparator,
                         boost::algorithm::token_compress_mode_type mode) {
  if (text.empty()) {
    out.clear();
    return out;
  }
  return boost::algorithm::split(out, text, isSeparator, mode);
}

// The first component without its leading character: "/dev8/demods" gives "dev8".
std::string extractDeviceName(const std::string& path);
// The text after the last "/", trailing white space ignored.
std::string extractLast(const std::string& path);
// Without a leading device or server root: "/dev8/demods/0" gives "demods/0".
std::string getRelativePath(const std::string& path);
std::string makeAbsolutePath(const std::string& device, const std::string& path);
// Replaces the first component: "/dev1/demods/0" with "dev2" becomes "/dev2/demods/0".
void replaceDeviceId(std::string& path, const std::string& device);

// Each "*" matches one whole component or more characters of it; with `recursive` the
// expression also matches everything that continues the path. Case is ignored.
boost::regex makePathRegex(const std::string& path, bool recursive);
// As makePathRegex, after the device wildcard of the first component has been replaced by
// `device`.
boost::regex makePathRegexReplaceDeviceWildcard(std::string path, const std::string& device,
                                                bool recursive);

}  // namespace vornak
