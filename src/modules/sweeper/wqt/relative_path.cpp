/*
 * Builds and recognises device-independent node paths. Constructing a RelativePath normalises the
 * text, so the make functions and typed paths yield the same form, and the match functions can
 * test it against one pattern. Each match requires the whole text to fit and returns the single
 * digit it captured.
 */
#include "modules/sweeper/wqt/relative_path.hpp"

#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "foundation/Exception.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"

namespace vornak::detail {

namespace {

// The trailing slash goes first, then the root: "/dev1234/oscs/0/freq/" and "/oscs/0/freq" both
// become "oscs/0/freq".
std::string normalize(std::string text) {
  if (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  if (isAbsolutePath(text)) {
    return getRelativePath(text);
  }
  if (!text.empty() && text.front() == '/') {
    text.erase(0, 1);
  }
  return text;
}

// The single-digit index in group `group` when the whole text matches.
std::optional<std::uint32_t> matchIndex(const std::string& text, const boost::regex& pattern, int group) {
  boost::smatch match;
  if (!boost::regex_match(text, match, pattern)) {
    return std::nullopt;
  }
  // The chosen group must capture exactly one digit, since only its first character is converted:
  // '7' gives 7. A path such as "oscs/10/freq" fails the match above.
  return static_cast<std::uint32_t>(match[group].str().front() - '0');
}

}  // namespace

RelativePath::RelativePath(const std::string& text) : path_(normalize(text)) {}

RelativePath OscillatorFrequencyPath::make(const std::string& oscillator) {
  return RelativePath("oscs/" + oscillator + "/freq");
}

std::optional<std::uint32_t> OscillatorFrequencyPath::match(const RelativePath& path) {
  static const auto& pattern =
      neverDestroyed<boost::regex>("oscs/([0-9])/freq", boost::regex::perl | boost::regex::icase);
  return matchIndex(path.toString(), pattern, 1);
}

RelativePath CenterFrequencyPath::make(const std::string& synthesizer) {
  return RelativePath("synthesizers/" + synthesizer + "/centerfreq");
}

std::optional<std::uint32_t> CenterFrequencyPath::match(const RelativePath& path) {
  static const auto& pattern =
      neverDestroyed<boost::regex>("synthesizers/([0-9])/centerfreq", boost::regex::perl);
  return matchIndex(path.toString(), pattern, 1);
}

RelativePath RfModePath::make(Signal signal, const std::string& channel) {
  switch (signal) {
    case input:
      return RelativePath("sigins/" + channel + "/rfpath");
    case output:
      return RelativePath("sigouts/" + channel + "/rfpath");
  }
  // Reached only by a value cast to the enum from outside its two enumerators.
  QV_THROW(Exception("Unknown RF mode signal."));
}

std::optional<std::uint32_t> RfModePath::match(const RelativePath& path) {
  static const auto& pattern =
      neverDestroyed<boost::regex>("(sigins|sigouts)/([0-9])/rfpath", boost::regex::perl);
  // Group 1 holds the sigins or sigouts alternative, so the channel is in group 2.
  return matchIndex(path.toString(), pattern, 2);
}

std::optional<DemodulatorIndex> getDemodulatorIndex(const NodePath& path) {
  static const auto& pattern =
      neverDestroyed<boost::regex>(R"((\/dev[0-9]+\/demods\/([0-9])\/)sample$)",
                                   boost::regex::perl | boost::regex::icase);
  // Group 1 encloses the whole prefix and group 2 the digit inside it: "/dev12/demods/3/sample"
  // gives 3.
  const auto index = matchIndex(path.string(), pattern, 2);
  if (!index) {
    return std::nullopt;
  }
  return DemodulatorIndex(*index);
}

}  // namespace vornak::detail
