#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "qvAWG/qvAWGCompilerLib/elf/ElfReader.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/CsvParser.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {

// Both readers take paths, so the bytes go through one scratch file per process, removed
// again after each input.
class FuzzScratchFile {
public:
  FuzzScratchFile(const std::uint8_t* data, std::size_t size)
      : path_((std::filesystem::temp_directory_path() / ("wave_fuzz_" + std::to_string(::getpid()))).string()) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ~FuzzScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  FuzzScratchFile(const FuzzScratchFile&) = delete;
  FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Arbitrary bytes as a text wave file, for both word widths. Refusing them with CsvException
// is fine; a crash, a sanitizer report or another exception is a fault.
inline void fuzzCsvReader(const std::uint8_t* data, std::size_t size) {
  const FuzzScratchFile scratch(data, size);
  const std::string& path = scratch.path();
  static const DeviceConstants ostrel = getDeviceConstants(AWG_DEVICE_OSTREL);
  CsvParser parser(0, "");
  for (const AwgDeviceType type : {AWG_DEVICE_OSTREL, AWG_DEVICE_PALLUN}) {
    auto wave = std::make_shared<Waveform>("fuzz", Waveform::CSV, ostrel);
    wave->file = std::make_shared<Waveform::File>();
    wave->file->path = path;
    try {
      parser.csvFileToWaveform(wave, type);
      const Signal& signal = wave->signal;
      if (signal.samples.size() != signal.markers.size() ||
          signal.samples.size() != signal.length * signal.channels) {
        __builtin_trap();
      }
    } catch (const CsvException&) {
    }
  }
}

// Arbitrary bytes as an image: every section the reader admits is read back whole.
inline void fuzzElfReader(const std::uint8_t* data, std::size_t size) {
  const FuzzScratchFile scratch(data, size);
  const std::string& path = scratch.path();
  try {
    ElfReader reader(path);
    reader.getCode();
    do {
      reader.getWaveform();
    } while (reader.nextWaveform());
    for (const auto& section : reader.sections()) {
      reader.getData<double>(section.name);
    }
    reader.getLineMap();
  } catch (const ElfException&) {
  }
}

}  // namespace vornak::test
