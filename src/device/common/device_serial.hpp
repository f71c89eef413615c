#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include <boost/range/iterator_range.hpp>
#include <boost/regex.hpp>

namespace vornak {

// A device serial number with its text forms "DEV1234" and "dev1234". Compares by number.
class DeviceSerial {
public:
  explicit DeviceSerial(unsigned number) noexcept : number_(number) {}
  // Accepts "DEV1234" in any letter case, or the bare number; throws Exception otherwise.
  explicit DeviceSerial(const std::string& text);

  // The serial of a path's device root: "/dev1234/demods/0" gives 1234.
  static DeviceSerial fromPath(std::string_view path);

  unsigned number() const noexcept { return number_; }
  // "DEV" and the number. The text is cached; the first call on one object must not race.
  std::string toString() const;
  // The form node paths use.
  std::string toStringLowerCase() const;
  void print(std::ostream& os) const;
  void swap(DeviceSerial& other) noexcept;

  friend bool operator==(const DeviceSerial& a, const DeviceSerial& b) noexcept {
    return a.number_ == b.number_;
  }
  friend bool operator<(const DeviceSerial& a, const DeviceSerial& b) noexcept {
    return a.number_ < b.number_;
  }

private:
  unsigned number_;
  mutable std::string text_;
};

std::string toString(const DeviceSerial& serial);
std::ostream& operator<<(std::ostream& os, const DeviceSerial& serial);
// Reads one word; on a parse failure the target keeps its value and the exception propagates.
std::istream& operator>>(std::istream& is, DeviceSerial& serial);

namespace detail {
inline const boost::regex& pathTokenRegex() {
  static const boost::regex tokenRegex{R"([^\/]+)"};
  return tokenRegex;
}
}  // namespace detail

// The components of a node path, in order, as sub-matches into the caller's characters (which
// must outlive the range). Empty components are skipped.
template <typename Text>
auto tokenizePath(const Text& path) {
  using Iterator = boost::regex_token_iterator<typename Text::const_iterator>;
  return boost::make_iterator_range(Iterator(path.begin(), path.end(), detail::pathTokenRegex()),
                                    Iterator());
}

}  // namespace vornak
