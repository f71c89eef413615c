/*
 * Reads and writes the path, type and count of an event, and checks its record pointer against the
 * event's own data area. The pointer refers into the same structure, so copying has to rebase it
 * and readers have to bound it. Paths are stored in upper case, while comparisons fold both sides
 * to lower case.
 */
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "logging/log_record.hpp"

namespace vornak {
namespace detail {
namespace {
// Bytes outside A to Z, including those of multi-byte characters, pass unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string asciiToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
  return text;
}

std::string asciiToUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), upperAscii);
  return text;
}

bool asciiEqualIgnoreCase(const std::string& a, const std::string& b) {
  // The sizes must match first, because std::equal reads as many characters from b as a holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace detail

std::string getPath(const QVEvent& event) {
  // The bound keeps the read inside the field when all its bytes are used and no NUL follows.
  return std::string(event.path, ::strnlen(event.path, sizeof(event.path)));
}

std::string getPathLower(const QVEvent& event) { return detail::asciiToLower(getPath(event)); }

void setPath(QVEvent& event, const std::string& path) {
  const std::string upper = detail::asciiToUpper(path);
  const std::size_t length = std::min(upper.size(), sizeof(event.path) - 1);
  std::memcpy(event.path, upper.data(), length);
  event.path[length] = '\0';
}

bool isValid(const QVEvent& event) { return event.valueType != 0 && event.count != 0; }

void resetEvent(QVEvent& event) {
  event.valueType = QV_VALUE_TYPE_NONE;
  event.count = 0;
  // One NUL is enough for getPath to return an empty string; the rest of the field keeps its old
  // bytes.
  event.path[0] = '\0';
}

void copyEvent(const QVEvent& from, QVEvent& to) {
  to = from;
  const auto* records = static_cast<const uint8_t*>(from.records.untyped);
  // After the assignment the pointer still refers to the source's area. One at offset 16 there is
  // moved to offset 16 here; one pointing elsewhere is kept as it is.
  if (records >= from.data && records < from.data + sizeof from.data) {
    to.records.untyped = to.data + (records - from.data);
  }
}

bool eventHolds(const QVEvent& event, std::size_t bytes) {
  const auto area = reinterpret_cast<std::uintptr_t>(event.data);
  const auto records = reinterpret_cast<std::uintptr_t>(event.records.untyped);
  const char* problem = nullptr;
  // The lower bound is tested first, since the unsigned difference would wrap for a pointer before
  // the area. A pointer exactly at the end passes, but then only zero bytes fit.
  if (records < area || records - area > sizeof(event.data)) {
    problem = "its record pointer lies outside its data area";
  } else if ((records - area) % alignof(std::uint64_t) != 0) {
    problem = "its record pointer is misaligned";
  } else if (bytes > sizeof(event.data) - (records - area)) {
    // Comparing with the remaining space avoids an overflowing sum for huge sizes. In a 64-byte
    // area, offset 16 leaves 48: 48 bytes pass, 49 are refused.
    problem = "its records reach beyond its data area";
  }
  if (problem != nullptr) {
    logging::error() << "Refused event of '" << getPath(event) << "' (value type "
                     << event.valueType << ", count " << event.count << "): " << problem << ".";
    return false;
  }
  return true;
}

// Applies the same pointer rules as eventHolds, but silently.
std::size_t bytesFromRecords(const QVEvent& event) {
  const auto area = reinterpret_cast<std::uintptr_t>(event.data);
  const auto records = reinterpret_cast<std::uintptr_t>(event.records.untyped);
  if (records < area || records - area > sizeof(event.data) ||
      (records - area) % alignof(std::uint64_t) != 0) {
    return 0;
  }
  return sizeof(event.data) - (records - area);
}

}  // namespace vornak
