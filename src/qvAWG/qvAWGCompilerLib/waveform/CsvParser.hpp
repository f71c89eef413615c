#pragma once

#include <cstdint>
#include <exception>
#include <functional>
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

  // Told of the bytes a reading is about to take (the file's text, the places of its lines, its
  // samples at a double and a marker byte each) before it takes them; it may refuse them by
  // throwing. What it was told of is held until the reading returns, except the samples, which
  // stay with the wave.
  using HoldHook = std::function<void(std::uint64_t bytes)>;
  void csvFileToWaveform(const std::shared_ptr<Waveform>& waveform, AwgDeviceType deviceType,
                         const HoldHook& hold = {});
};

}  // namespace vornak
