#include "api/c/copy_rules.hpp"

#include <cstring>
#include <cwchar>

namespace vornak {

template <>
void stringNCopy<char>(char* destination, const char* source, std::size_t n) {
  std::strncpy(destination, source, n);
}

template <>
void stringNCopy<wchar_t>(wchar_t* destination, const wchar_t* source, std::size_t n) {
  std::wcsncpy(destination, source, n);
}

template <typename CharT>
QVResult_enum copyIfSpace(QVResult_enum code, const std::basic_string<CharT>& text,
                          CharT* buffer, unsigned bufferSize, unsigned& length) {
  if (code != QV_INFO_SUCCESS) {
    return code;
  }
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  length = static_cast<unsigned>(text.size() + 1);
  if (length > bufferSize) {
    return QV_ERROR_LENGTH;
  }
  stringNCopy(buffer, text.c_str(), length);
  return QV_INFO_SUCCESS;
}

template QVResult_enum copyIfSpace<char>(QVResult_enum, const std::string&, char*, unsigned,
                                         unsigned&);
template QVResult_enum copyIfSpace<wchar_t>(QVResult_enum, const std::wstring&, wchar_t*,
                                            unsigned, unsigned&);

QVResult_enum copyIfSpace(QVResult_enum code, const std::string& text, char* buffer,
                          unsigned bufferSize) {
  if (code != QV_INFO_SUCCESS) {
    return code;
  }
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  if (text.size() >= bufferSize) {
    return QV_ERROR_LENGTH;
  }
  stringNCopy(buffer, text.c_str(), bufferSize - 1);
  buffer[bufferSize - 1] = '\0';
  return QV_INFO_SUCCESS;
}

std::size_t asciizLenSafe(const char* text) {
  const void* nul = std::memchr(text, '\0', maxValueTextLength);
  return nul ? static_cast<const char*>(nul) - text : maxValueTextLength;
}

}  // namespace vornak
