#pragma once

#include <string>

namespace vornak {

// The C string's text; the empty string for a null pointer.
std::string toCheckedString(const char* text);
// Whether `item` equals, ignoring case, one of the trimmed comma-separated entries of `list`.
bool isInList(const std::string& list, const std::string& item);
// Removes path syntax ("../", "/", "..\", "\", ":") from a file name.
void sanitizeFilename(std::string& name);

}  // namespace vornak
