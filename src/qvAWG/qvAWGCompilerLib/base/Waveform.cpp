#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

#include <algorithm>
#include <utility>

#include "utils/numbers/round_up.hpp"

namespace vornak {

namespace {

// Wave memory is handed out in blocks of this many bytes, on every device type.
constexpr std::uint64_t allocationBlock = 64;

}  // namespace

Waveform::Waveform(std::string waveName, Type waveType, const DeviceConstants& constants)
    : name(std::move(waveName)),
      type(waveType),
      alignment(constants.allocationAlignment),
      minLength(constants.minWaveformLength),
      deviceConstants(&constants) {}

Waveform::Waveform(const Waveform& source, std::string newName) : Waveform(source) {
  name = std::move(newName);
  useCount = 1;
  modified = false;
  // A copy is a wave of its own in the image: its shape is made again.
  shapeWorkCounted = false;
  playConfig = 0;
  playLine = -1;
  minLength = deviceConstants != nullptr ? deviceConstants->minWaveformLength : 0;
}

std::uint64_t Waveform::alignedLength() const {
  if (signal.length == 0) {
    return 0;
  }
  const std::uint64_t granular = utils::roundUp(signal.length, deviceConstants->waveformGranularity);
  return std::max<std::uint64_t>(granular, deviceConstants->minWaveformLength);
}

std::uint32_t Waveform::byteSize() const {
  const std::uint64_t bits =
      static_cast<std::uint64_t>(signal.channels) * alignedLength() * deviceConstants->sampleBits;
  return static_cast<std::uint32_t>(utils::roundUp(bits, 8) / 8);
}

std::uint32_t Waveform::requiredAllocationSize() const {
  return static_cast<std::uint32_t>(utils::roundUp(byteSize(), allocationBlock));
}

std::string Waveform::typeName(Type waveType) {
  switch (waveType) {
    case CSV:
      return "CSV";
    case RAW:
      return "RAW";
    case GEN:
      return "GEN";
  }
  return "UNDEF";
}

std::string Waveform::toString() const {
  return "Name: " + name + " (" + typeName(type) + ") " + std::to_string(signal.length) +
         " samples & " + std::to_string(signal.channels) + " channels";
}

boost::property_tree::ptree Waveform::toJsonElement(SampleFormat) const {
  std::uint8_t used = 0;
  for (const std::uint8_t bits : signal.markerBits) {
    used |= bits & 3u;
  }
  // The encoding of the raw samples is chosen from the union over all channels, so every
  // channel reports the same count.
  const int markerCount = (used & 2u) != 0 ? 2 : (used & 1u) != 0 ? 1 : 0;
  std::string markerText;
  for (std::size_t c = 0; c < signal.channels; ++c) {
    markerText += (c == 0 ? "" : ";") + std::to_string(markerCount);
  }
  boost::property_tree::ptree element;
  element.put("name", name);
  element.put("filename", file ? file->path : std::string());
  element.put("function", description);
  element.put("channels", std::to_string(signal.channels));
  element.put("marker_bits", markerText);
  element.put("length", std::to_string(static_cast<std::uint32_t>(signal.length)));
  element.put("timestamp", "0000000000000000");
  element.put("play_config", std::to_string(playConfig));
  return element;
}

}  // namespace vornak
