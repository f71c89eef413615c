#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/typed_value.hpp"

namespace vornak {

class NodePath;

namespace detail {

// A node path below a device root ("oscs/0/freq"), so that one description of a node setting
// serves every device of a sweep. Built from what a user typed: one trailing "/" goes, then a
// leading device root ("/dev1234/") or server root ("/qv/"), or else one leading "/". Letter case
// is kept. Compared byte-wise.
class RelativePath {
public:
  explicit RelativePath(const std::string& text);

  const std::string& toString() const noexcept { return path_; }

  friend bool operator<(const RelativePath& a, const RelativePath& b) noexcept { return a.path_ < b.path_; }
  friend bool operator==(const RelativePath& a, const RelativePath& b) noexcept { return a.path_ == b.path_; }

private:
  std::string path_;
};

// The oscillator frequency node oscs/N/freq.
struct OscillatorFrequencyPath {
  static RelativePath make(const std::string& oscillator);
  // The oscillator of the whole path, letter case ignored; indices 0 to 9 only.
  static std::optional<std::uint32_t> match(const RelativePath& path);
};

// The synthesizer centre frequency node synthesizers/N/centerfreq.
struct CenterFrequencyPath {
  static RelativePath make(const std::string& synthesizer);
  // Case-sensitive, indices 0 to 9 only.
  static std::optional<std::uint32_t> match(const RelativePath& path);
};

// The RF path switch of a signal input (sigins/N/rfpath) or output (sigouts/N/rfpath).
struct RfModePath {
  enum Signal : int { input = 0, output = 1 };
  // Exception "Unknown RF mode signal." for a signal other than input and output.
  static RelativePath make(Signal signal, const std::string& channel);
  // The channel of an input or output switch path (which of the two is not told);
  // case-sensitive, channels 0 to 9 only.
  static std::optional<std::uint32_t> match(const RelativePath& path);
};

struct DemodulatorIndexTag {};
// The index of a demodulator of a device, kept apart from other integers.
using DemodulatorIndex = utils::TypedValue<unsigned long, DemodulatorIndexTag>;

// The demodulator of a sample path "/devN/demods/K/sample" (letter case ignored, K 0 to 9);
// nothing for any other path.
std::optional<DemodulatorIndex> getDemodulatorIndex(const NodePath& path);

}  // namespace detail
}  // namespace vornak
