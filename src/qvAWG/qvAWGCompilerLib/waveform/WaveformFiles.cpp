/*
 * Finds wave files at the given locations and registers them with a `Wavetable` by file name and
 * extension. `addWaveforms` first gathers every path through `collect`, then handles the files in
 * turn; text files are registered by path and binary files with their size as well.
 * `sizeBinaryWaveFile` and `readBinaryWaveFile` are two halves of one job: the first gives the
 * length cheaply, the second decodes that many words later.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformFiles.hpp"

#include <algorithm>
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

// Adds to `files` and never clears it. If a directory walk fails partway, the paths found before
// the failure stay in the list and only a warning is written.
void collect(const std::string& location, const fs::path& cacheDir, std::vector<std::string>& files) {
  try {
    // One status, with links followed, serves all the tests below, so they agree on what the
    // location is.
    const fs::file_status status = fs::status(location);
    if (!fs::exists(status)) {
      std::cerr << "Warning: " << tableMessage(222, location) << "\n";
      return;
    }
    if (fs::is_regular_file(status)) {
      files.push_back(location);
      return;
    }
    if (!fs::is_directory(status)) {
      // A pipe, a device or a socket would be read until whatever writes it stops, with no
      // cancel asked meanwhile: it is no wave file.
      throw WavetableException("'" + location +
                               "' is not a regular file; waveforms are read from regular files "
                               "and folders only");
    }
    // The error-code form makes a cache folder that does not exist yet count as no cache; the
    // throwing form would end up in the handler below and drop the location.
    std::error_code noCache;
    const bool haveCache = !cacheDir.empty() && fs::is_directory(cacheDir, noCache);
    for (const auto& entry : fs::recursive_directory_iterator(location)) {
      if (haveCache) {
        std::error_code same;
        // Compares the folders themselves and not their spelling, so a relative path or a link to
        // the cache is still recognised. Only the direct parent is compared, and the walk goes on
        // into folders below it.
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

Signal sizeBinaryWaveFile(const std::string& path) {
  // Opened at its end, so that the position is the size in bytes.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) {
    throw WavetableException(tableMessage(222, path));
  }
  Signal signal;
  signal.channels = 1;
  // Two bytes make a sample, and an odd last byte is dropped: 7 bytes give a length of 3.
  signal.length = static_cast<std::uint64_t>(size) / 2;
  signal.markerBits = MarkerBitsPerChannel{0};
  return signal;
}

Signal readBinaryWaveFile(const std::string& path, std::uint64_t count,
                          const std::function<void()>& poll) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw WavetableException(tableMessage(222, path));
  }
  Signal signal;
  signal.channels = 1;
  signal.samples.reserve(count);
  signal.markers.reserve(count);
  std::uint8_t used = 0;
  // Room for one block of two-byte words, used again for each block, so the raw bytes never take
  // more than this.
  std::vector<unsigned char> block(2 * Signal::POLL_ENTRIES);
  while (signal.samples.size() < count) {
    const std::uint64_t words = std::min<std::uint64_t>(count - signal.samples.size(),
                                                        Signal::POLL_ENTRIES);
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(2 * words));
    // A file cut short since it was sized ends the wave where it ends now.
    const auto got = static_cast<std::uint64_t>(std::max<std::streamsize>(in.gcount(), 0)) / 2;
    for (std::uint64_t i = 0; i < got; ++i) {
      // Put together low byte first, whatever the host's own order: bytes 0x34, 0x12 give 0x1234.
      const auto word = static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
      signal.samples.push_back(util::wave::awg2double(word));
      const auto marker = static_cast<std::uint8_t>(util::wave::awg2marker(word));
      signal.markers.push_back(marker);
      // Gathers the marker bits seen anywhere in the file; they become the channel's mask at the
      // end.
      used |= marker;
    }
    if (got < words) {
      break;
    }
    if (poll) {
      poll();
    }
  }
  signal.markerBits = MarkerBitsPerChannel{used};
  // Counted from the samples really read, which may be fewer than `count`.
  signal.length = signal.samples.size();
  return signal;
}

void addWaveforms(Wavetable& wavetable, const std::vector<std::string>& locations,
                  const std::weak_ptr<CancelCallback>& cancelCallback) {
  std::vector<std::string> files;
  const fs::path cacheDir = wavetable.waveCachePath();
  for (const auto& location : locations) {
    // All locations are gathered before any file is registered, so one that is neither a regular
    // file nor a folder throws with the table still unchanged.
    collect(location, cacheDir, files);
  }
  // Locked once for the whole loop; an expired or empty callback gives null, and nothing then
  // cancels.
  const auto cancel = cancelCallback.lock();
  for (const auto& path : files) {
    if (cancel && cancel->cancel()) {
      // Files registered before the cancel stay in the table.
      return;
    }
    // Split at the last dot, so ".csv" alone is all extension and "a.tar.csv" is "a.tar".
    const std::string fileName = fs::path(path).filename().string();
    const auto dot = fileName.rfind('.');
    const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
    // The match is exact and case-sensitive; a file with an extension not listed here is passed
    // over without a message.
    if (extension == ".csv" || extension == ".txt") {
      wavetable.newWaveformFromFile(name, path, Waveform::CSV);
    } else if (extension == ".bin" || extension == ".wave") {
      // The file is opened here for its size, so one that cannot be opened throws from this loop
      // and ends the registration.
      wavetable.newWaveformFromFile(name, sizeBinaryWaveFile(path), path, Waveform::RAW);
    } else if (extension == ".bin16" || extension == ".wave16") {
      logging::warning() << "Attempting to load waveform file in PBAWG sample format. Not yet implemented!";
    }
  }
}

}  // namespace vornak
