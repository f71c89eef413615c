#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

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

}  // namespace vornak
