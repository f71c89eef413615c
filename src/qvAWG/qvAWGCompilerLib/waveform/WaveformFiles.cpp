#include "qvAWG/qvAWGCompilerLib/waveform/WaveformFiles.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "logging/log_record.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

namespace vornak {

namespace fs = std::filesystem;

namespace {

void collect(const std::string& location, const fs::path& cacheDir, std::vector<std::string>& files) {
  try {
    const fs::file_status status = fs::status(location);
    if (!fs::exists(status)) {
      std::cerr << "Warning: " << tableMessage(222, location) << "\n";
      return;
    }
    if (!fs::is_directory(status)) {
      files.push_back(location);
      return;
    }
    std::error_code noCache;
    const bool haveCache = !cacheDir.empty() && fs::is_directory(cacheDir, noCache);
    for (const auto& entry : fs::recursive_directory_iterator(location)) {
      if (haveCache) {
        std::error_code same;
        if (fs::equivalent(entry.path().parent_path(), cacheDir, same)) {
          continue;
        }
      }
      if (fs::is_regular_file(entry.status())) {
        files.push_back(entry.path().string());
      }
    }
  } catch (const fs::filesystem_error&) {
    std::cerr << "Warning: " << tableMessage(111, location) << "\n";
  }
}

}  // namespace

Signal readBinaryWaveFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw WavetableException(tableMessage(222, path));
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  const std::size_t count = bytes.size() / 2;
  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  samples.reserve(count);
  markers.reserve(count);
  std::uint8_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto word = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    samples.push_back(util::wave::awg2double(word));
    const auto marker = static_cast<std::uint8_t>(util::wave::awg2marker(word));
    markers.push_back(marker);
    used |= marker;
  }
  return Signal(samples, markers, MarkerBitsPerChannel{used});
}

void addWaveforms(Wavetable& wavetable, const std::vector<std::string>& locations,
                  const std::weak_ptr<CancelCallback>& cancelCallback) {
  std::vector<std::string> files;
  const fs::path cacheDir = wavetable.waveCachePath();
  for (const auto& location : locations) {
    collect(location, cacheDir, files);
  }
  const auto cancel = cancelCallback.lock();
  for (const auto& path : files) {
    if (cancel && cancel->cancel()) {
      return;
    }
    // Split at the last dot, so ".csv" alone is all extension and "a.tar.csv" is "a.tar".
    const std::string fileName = fs::path(path).filename().string();
    const auto dot = fileName.rfind('.');
    const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
    if (extension == ".csv" || extension == ".txt") {
      wavetable.newWaveformFromFile(name, path, Waveform::CSV);
    } else if (extension == ".bin" || extension == ".wave") {
      wavetable.newWaveformFromFile(name, readBinaryWaveFile(path), path, Waveform::RAW);
    } else if (extension == ".bin16" || extension == ".wave16") {
      logging::warning() << "Attempting to load waveform file in PBAWG sample format. Not yet implemented!";
    }
  }
}

}  // namespace vornak
