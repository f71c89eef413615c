#include "device/common/device_serial.hpp"

#include <istream>
#include <locale>
#include <ostream>

#include <boost/lexical_cast.hpp>

#include "foundation/Exception.hpp"

namespace vornak {
namespace {

constexpr std::size_t devPrefixLength = 3;

std::string invalidSerialMessage(const std::string& text) {
  return "Invalid device serial supplied ('" + text + "').";
}

// Digits only; too large a number surfaces as boost's bad_lexical_cast.
unsigned extractFromNumbers(const std::string& text) {
  if (text.empty()) {
    QV_THROW(Exception("Empty device serial supplied."));
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      QV_THROW(Exception(invalidSerialMessage(text)));
    }
  }
  return boost::lexical_cast<unsigned>(text);
}

bool startsWithDev(const std::string& text) {
  if (text.size() < devPrefixLength) {
    return false;
  }
  const std::locale locale;
  static constexpr char dev[] = "DEV";
  for (std::size_t i = 0; i < devPrefixLength; ++i) {
    if (std::toupper(text[i], locale) != dev[i]) {
      return false;
    }
  }
  return true;
}

unsigned parseSerial(const std::string& text) {
  if (!startsWithDev(text)) {
    return extractFromNumbers(text);
  }
  try {
    return extractFromNumbers(text.substr(devPrefixLength));
  } catch (const Exception&) {
    // Name the whole text, not just the part after "DEV".
    QV_THROW(Exception(invalidSerialMessage(text)));
  }
}

}  // namespace

DeviceSerial::DeviceSerial(const std::string& text) : number_(parseSerial(text)) {}

DeviceSerial DeviceSerial::fromPath(std::string_view path) {
  const auto begin = path.find_first_not_of('/');
  if (begin == std::string_view::npos) {
    QV_THROW(Exception("Can't extract device serial from path " + std::string(path)));
  }
  return DeviceSerial(std::string(path.substr(begin, path.find('/', begin) - begin)));
}

std::string DeviceSerial::toString() const {
  if (text_.empty()) {
    text_ = "DEV" + std::to_string(number_);
  }
  return text_;
}

std::string DeviceSerial::toStringLowerCase() const {
  std::string text = toString();
  const std::locale locale;
  for (char& c : text) {
    c = std::tolower(c, locale);
  }
  return text;
}

void DeviceSerial::print(std::ostream& os) const { os << toString(); }

void DeviceSerial::swap(DeviceSerial& other) noexcept {
  std::swap(number_, other.number_);
  text_.swap(other.text_);
}

std::string toString(const DeviceSerial& serial) { return serial.toString(); }

std::ostream& operator<<(std::ostream& os, const DeviceSerial& serial) {
  serial.print(os);
  return os;
}

std::istream& operator>>(std::istream& is, DeviceSerial& serial) {
  std::string word;
  is >> word;
  serial = DeviceSerial(word);
  return is;
}

}  // namespace vornak
