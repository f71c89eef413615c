#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace vornak {

class ElfException : public std::exception {
public:
  explicit ElfException(const std::string& detail)
      : message_(detail.empty() ? "ELF Exception" : "ELF Exception: " + detail) {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// Reads the sections of an image written by ElfWriter.
class ElfReader {
public:
  struct Line {
    std::uint32_t index;
    std::uint32_t record;
    std::uint32_t line;
  };
  struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t address = 0;
    // Empty for a section without file data.
    std::vector<std::uint8_t> bytes;
  };

  explicit ElfReader(const std::string& path);

  static bool isElfFile(const std::string& path);

  std::pair<std::uint64_t, std::vector<std::uint32_t>> getCode() const;
  std::pair<std::uint64_t, std::vector<std::uint16_t>> getWaveform() const;
  // Steps to the next wave section; false when there is none.
  bool nextWaveform();
  std::vector<Line> getLineMap() const;
  const Section& getSection(const std::string& name) const;
  const std::vector<Section>& sections() const { return sections_; }

  template <typename T>
  std::vector<T> getData(const std::string& name) const;

private:
  std::vector<Section> sections_;
  std::ptrdiff_t code_ = -1;
  std::vector<std::size_t> waveforms_;
  std::uint32_t waveformPosition_ = 0;
};

extern template std::vector<std::uint32_t> ElfReader::getData<std::uint32_t>(const std::string&) const;
extern template std::vector<std::int32_t> ElfReader::getData<std::int32_t>(const std::string&) const;
extern template std::vector<double> ElfReader::getData<double>(const std::string&) const;

}  // namespace vornak
