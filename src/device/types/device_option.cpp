/*
 * Translates between option values and their texts, and keeps a device's options in a set that is
 * hashed by value and sorted by text. One table, indexed by option value, serves both directions:
 * toString() reads it directly, while toDeviceOption() searches a map built from it on first use.
 * A device's options text passes through splitDeviceOptions() and then toDeviceOptions() to become
 * a set. The set holds its options in two containers, so a change to one has to be made to the
 * other as well.
 */
#include "device/types/device_option.hpp"

#include <unordered_map>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

// A row's position is its option's value, so a new option needs its row at exactly that index. A
// null `kt5` means the general text holds for the KT5 family too.
struct OptionTexts {
  const char* general;
  const char* kt5;  // only where the KT5 family reports another text
};

// Indexed by option value.
constexpr OptionTexts optionTexts[] = {
    {"JNCORE", "JNCORE5"}, {"JNPLUS", nullptr},  {"MOCKOPT", nullptr}, {"WAVEGEN", nullptr},
    {"PIDCTL", nullptr},   {"BOXCAR", nullptr},  {"MULTIF", "MULTIF5"}, {"MODUL", nullptr},
    {"COUNTER", nullptr},  {"DIGI", nullptr},    {"FASTDIO", nullptr}, {"HIGHBW", nullptr},
    {"SCOPE2", nullptr},   {"PULSE", nullptr},   {"SIGGEN", nullptr},  {"IMPED", nullptr},
    {"QUBIT", nullptr},    {"RTLOGIC", nullptr}, {"CHANX", nullptr},   {"MEMX", nullptr},
    {"SKEW", nullptr},     {"PRECOMP", nullptr}, {"LOWNOISE", nullptr}, {"SYNC", nullptr},
    {"RFOUT", nullptr},    {"FEEDBACK", nullptr}, {"SPECTRO", nullptr}, {"TIMING", nullptr},
};
// Taken from the table, so the bounds check in toString() and the map below follow when rows are
// added.
constexpr std::size_t optionCount = std::size(optionTexts);

// Both texts of a row lead to the same option and the family plays no part: JNCORE and JNCORE5
// each give JnCore, whichever instrument reported them.
const std::unordered_map<std::string, DeviceOption>& deviceOptions() {
  static const auto& map = neverDestroyed<std::unordered_map<std::string, DeviceOption>>([] {
    std::unordered_map<std::string, DeviceOption> m;
    for (std::size_t i = 0; i < optionCount; ++i) {
      const auto option = static_cast<DeviceOption>(i);
      m.emplace(optionTexts[i].general, option);
      if (optionTexts[i].kt5) {
        m.emplace(optionTexts[i].kt5, option);
      }
    }
    return m;
  }());
  return map;
}

}  // namespace

std::string toString(DeviceOption option, DeviceFamily family) {
  const auto i = static_cast<std::size_t>(option);
  // Keeps a value cast from an arbitrary number from indexing past the table.
  if (i >= optionCount) {
    return {};
  }
  const OptionTexts& texts = optionTexts[i];
  // MultiFrequency gives MULTIF5 for KT5 and MULTIF elsewhere; JnPlus has no second text and gives
  // JNPLUS for KT5 as well.
  return family == DeviceFamily::KT5 && texts.kt5 ? texts.kt5 : texts.general;
}

DeviceOption toDeviceOption(const std::string& text) {
  if (text.empty()) {
    QV_THROW(Exception("Empty device option string."));
  }
  const auto& map = deviceOptions();
  auto it = map.find(text);
  if (it == map.end()) {
    QV_THROW(Exception("Unknown device option '" + text + "'."));
  }
  return it->second;
}

std::vector<std::string> splitDeviceOptions(const std::string& text) {
  // Trimming first keeps a final line break from adding an empty last entry. Empty lines in the
  // middle are kept as empty texts.
  const std::string trimmed = boost::algorithm::trim_copy(text);
  std::vector<std::string> texts;
  if (trimmed.empty()) {
    return texts;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = trimmed.find('\n', start);
    // For JNPLUS and DIGI on two lines, the break is found at 6, so the first text is 0 to 5 and
    // the next search starts at 7. There `end` is npos, and substr() cuts the huge length down to
    // what is left.
    texts.push_back(trimmed.substr(start, end - start));
    if (end == std::string::npos) {
      return texts;
    }
    start = end + 1;
  }
}

DeviceOptionSet::DeviceOptionSet(DeviceFamily family) : family_(family) {
  options_.max_load_factor(1.0F);
}

// Delegating sets family_ before the loop needs it to choose the texts that become keys.
DeviceOptionSet::DeviceOptionSet(std::initializer_list<DeviceOption> options, DeviceFamily family)
    : DeviceOptionSet(family) {
  options_.insert(options.begin(), options.end());
  for (auto option : options) {
    names_.emplace(toString(option, family_), option);
  }
}

void DeviceOptionSet::insert(DeviceOption option) {
  // The text is looked up only for an option that is new to the set.
  if (options_.insert(option).second) {
    names_.emplace(toString(option, family_), option);
  }
}

bool operator==(const DeviceOptionSet& a, const DeviceOptionSet& b) {
  // With equal sizes and no repeats within a set, finding each option of `a` in `b` is enough; the
  // reverse need not be checked.
  if (a.size() != b.size()) {
    return false;
  }
  for (auto option : a.options_) {
    if (!b.contains(option)) {
      return false;
    }
  }
  return true;
}

DeviceOptionSet toDeviceOptions(const std::vector<std::string>& texts, DeviceFamily family) {
  DeviceOptionSet set(family);
  for (const auto& text : texts) {
    try {
      // The lookup throws before insert() is reached, so a bad text, including an empty line from
      // splitDeviceOptions(), leaves the set as it was.
      set.insert(toDeviceOption(text));
    } catch (const Exception&) {
      // Unknown options are reported by the device-type lookup, which knows the device.
    }
  }
  return set;
}

std::string toString(const DeviceOptionSet& options, DeviceFamily family,
                     const std::string& separator) {
  std::vector<std::string> texts;
  texts.reserve(options.size());
  // Iteration follows the keys made for the set's own family, even when `family` asks for other
  // texts. An empty set gives an empty string.
  for (auto option : options) {
    texts.push_back(toString(option, family));
  }
  return boost::algorithm::join(texts, separator);
}

}  // namespace vornak
