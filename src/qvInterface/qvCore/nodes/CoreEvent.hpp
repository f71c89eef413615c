#pragma once

// Reading and writing the head of a QVEvent, and the bounds check that every reader of its
// records goes through.

#include <cstddef>
#include <string>

#include "qvTypes.h"

namespace vornak {

// The path up to its first NUL, at most the 256 bytes of the field.
std::string getPath(const QVEvent& event);
std::string getPathLower(const QVEvent& event);
// Stores the path in upper case; a path of more than 255 characters is cut so that the field
// stays NUL-terminated.
void setPath(QVEvent& event, const std::string& path);
// An event carries data when both its value type and its count are non-zero.
bool isValid(const QVEvent& event);
// Empties the head; the data area is left as it is.
void resetEvent(QVEvent& event);
// Copies the event; the copy's records point into its own data, where the original's did.
void copyEvent(const QVEvent& from, QVEvent& to);

// True when `bytes` bytes from the event's record pointer lie inside its data area and the
// pointer is aligned for every record type. Otherwise logs why the event is refused and
// returns false: counts and lengths in an event come from outside and are never trusted.
bool eventHolds(const QVEvent& event, std::size_t bytes);
// Bytes of the data area from the record pointer to its end; 0 when the pointer lies outside
// the area or is misaligned.
std::size_t bytesFromRecords(const QVEvent& event);

namespace detail {

// Case folding of node paths: ASCII only, independent of the process locale.
std::string asciiToLower(std::string text);
std::string asciiToUpper(std::string text);
bool asciiEqualIgnoreCase(const std::string& a, const std::string& b);

}  // namespace detail
}  // namespace vornak
