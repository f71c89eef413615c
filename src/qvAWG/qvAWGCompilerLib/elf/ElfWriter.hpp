#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/RawWave.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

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
  // Returns the bytes of the wave's device words. The words are made when the image is
  // written, straight from the wave's samples into the image: the wave must stay as it is
  // until then.
  std::uint64_t addWaveform(const std::shared_ptr<Waveform>& waveform, SampleFormat sampleFormat,
                            bool mapped, std::uint32_t gap);

  bool writeFile(std::ostream& stream);
  bool writeFile(const std::string& path);
  // The image into `image`, which is made exactly its size plus room for `spare` more bytes:
  // an image as large as wave memory is held once in this process's memory, the waves' words
  // going from their samples into an in-memory file and from there into `image`. `cancel` is
  // asked between the steps and every few hundred kilobytes of a wave or of the image; true
  // ends the writing with false. Memory running out (of the process or of the in-memory file)
  // throws std::bad_alloc; any other failure returns false.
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
    // A wave whose words the section holds in place of `bytes`, encoded as it is written.
    std::shared_ptr<const Waveform> wave;
    SampleFormat format = SAMPLE_FORMAT_OSTREL;
    std::uint64_t waveBytes = 0;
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
  // False when libelf refuses; the waves' words are written by `writeWaves` after it.
  bool build(int fd, std::vector<std::uint64_t>& waveOffsets);
  bool writeWaves(int fd, const std::vector<std::uint64_t>& waveOffsets,
                  const std::function<bool()>& cancel);
  // The image in a fresh in-memory file; -1 when it could not be built or was cancelled.
  int buildInMemory(const std::function<bool()>& cancel);

  std::uint16_t type_;
  std::uint64_t memoryOffset_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
};

}  // namespace vornak
