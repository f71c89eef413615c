#pragma once

#include <exception>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/waveform/CachedParser.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

class CsvException : public std::exception {
public:
  CsvException() = default;
  explicit CsvException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "CSV Exception" : message_.c_str();
  }

private:
  std::string message_;
};

// Reads text wave files: plain numbers (a column or a line per channel, decimal samples or
// raw device words) and the two layouts with a time column.
class CsvParser : public CachedParser {
public:
  using CachedParser::CachedParser;

  void csvFileToWaveform(const std::shared_ptr<Waveform>& waveform, AwgDeviceType deviceType);
};

}  // namespace vornak
