#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/waveform/RawWave.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Waveform.hpp"

namespace vornak {

// Writes one 32-bit little-endian ELF image: code, data sections and waves, each wave in a
// load segment at its wave-memory address. The image is assembled when it is written.
class ElfWriter {
public:
  explicit ElfWriter(std::uint16_t type);

  void setMemoryOffset(std::uint64_t offset) { memoryOffset_ = offset; }
  void addCode(const std::vector<std::uint32_t>& words);
  void addData(const void* bytes, std::uint64_t length, const std::string& name);
  // `mapped`: a placeholder takes memory but no file space; `gap` zero bytes precede the wave.
  // The wave's device words are made once and become the section's bytes; the caller may
  // keep the returned words to read their size.
  std::shared_ptr<RawWave> addWaveform(const std::shared_ptr<Waveform>& waveform,
                                       SampleFormat sampleFormat, bool mapped, std::uint32_t gap);

  bool writeFile(std::ostream& stream);
  bool writeFile(const std::string& path);
  // The image into `image`, which is made exactly its size plus room for `spare` more bytes:
  // an image as large as wave memory is then held twice at most, here and in the sections.
  // `cancel` is asked between the steps; true ends the writing with false.
  bool writeImage(std::string& image, std::size_t spare = 0,
                  const std::function<bool()>& cancel = {});

  struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t align = 1;
    std::uint32_t address = 0;
    bool fixedAddress = false;
    std::vector<std::uint8_t> bytes;
    // A wave's words, in place of `bytes`.
    std::shared_ptr<RawWave> words;
    // File-less sections only.
    std::uint32_t memorySize = 0;
  };
  struct Segment {
    std::uint32_t address = 0;
    std::uint32_t flags = 0;
    std::uint32_t align = 1;
    std::vector<std::size_t> sections;
    bool fileless = false;
    std::uint32_t memorySize = 0;
  };

private:
  std::size_t addSection(Section section);
  bool build(int fd);
  // The image in a fresh in-memory file; -1 when it could not be built.
  int buildInMemory();

  std::uint16_t type_;
  std::uint64_t memoryOffset_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
};

}  // namespace vornak
