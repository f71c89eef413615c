#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {

// The compiler's record of one wave. Always held by shared pointer: the wave table, the
// prefetch tree, play records and the image writer see the same record, so a flag set through
// one reference is seen through all.
class Waveform {
public:
  enum Type : std::int32_t {
    CSV = 0,  // text wave file, read on first use
    RAW = 1,  // binary wave file, samples come with the record
    GEN = 2,  // generated, declared, copied or a gap filler
  };

  // The wave file behind a wave, shared between a record and its copies.
  struct File {
    std::string path;
    // Settings of the wave-file reader, which alone reads them.
    std::int32_t format = 0;
    std::int32_t channelsInColumns = 1;
    std::int32_t integerValues = 1;
    // SHA-1 digest of the file as five words; empty until the reader computes it.
    std::vector<std::uint32_t> hash;
  };

  std::string name;
  Type type = GEN;
  // Text of the call that produced the wave.
  std::string description;
  std::shared_ptr<File> file;
  bool markedForLoad = false;
  bool loadAtFront = false;
  // Set once the work of making the samples of the wave's shape was counted (a shape is made
  // once, into the image or into held samples).
  bool shapeWorkCounted = false;
  // Byte address in the sequencer's wave-memory address space.
  std::uint32_t address = 0;
  std::string generatorName;
  std::vector<Value> generatorArgs;
  std::int32_t useCount = 1;
  bool modified = false;
  bool cacheLocked = false;
  bool nameClash = false;
  // Play configuration word, set when the program assigns the wave an index.
  std::uint32_t playConfig = 0;
  std::uint32_t alignment = 0;
  std::uint32_t allocationSize = 0;
  bool fixed = false;
  bool cacheMapped = false;
  std::int32_t line = -1;
  // The line of the first play, table entry or load that needs the wave in wave memory; -1
  // until one does.
  std::int32_t playLine = -1;
  // Wave index; -1 until one is assigned.
  std::int32_t index = -1;
  std::uint32_t minLength = 0;
  // The compilation's constants; they outlive every record of the compilation.
  const DeviceConstants* deviceConstants = nullptr;
  Signal signal;

  Waveform(std::string name, Type type, const DeviceConstants& constants);
  // A copy under a new name that starts afresh as a wave of its own: one holder, unmodified,
  // no play configuration, the device's minimum length. Placement and index stay.
  Waveform(const Waveform& source, std::string name);

  // Length padded to the granularity and raised to the minimum; 0 for an empty wave.
  std::uint64_t alignedLength() const;
  // Bytes of the aligned samples of all channels.
  std::uint32_t byteSize() const;
  // Bytes the wave needs in wave memory.
  std::uint32_t requiredAllocationSize() const;

  std::string toString() const;
  // One element of the image's waveform index; the sample format does not change it.
  boost::property_tree::ptree toJsonElement(SampleFormat format) const;

  static std::string typeName(Type type);
};

}  // namespace vornak
