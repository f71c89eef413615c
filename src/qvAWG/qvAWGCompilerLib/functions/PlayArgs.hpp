#pragma once

// The waveform arguments of the play built-ins: waveforms, optionally preceded by the channel
// numbers they play on, sorted into one assignment list per AWG core of the channel group.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"

namespace vornak {

class Wavetable;
class Waveform;

class PlayArgs {
public:
  using Arguments = EvalResultValues;
  using Iterator = Arguments::const_iterator;

  struct WaveAssignment {
    EvalResultValue value;
    // Channel numbers within the core, counted from 1.
    std::vector<std::uint32_t> channels;
  };

  PlayArgs(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable,
           std::function<void(const std::string&)> warningCallback, std::string functionName,
           bool auxiliary);

  // Parses the waveform part of `args`; returns the position just behind it.
  Iterator parse(const Arguments& args);
  std::uint32_t getMaxSampleLength() const;

  std::vector<std::vector<WaveAssignment>> assignments;
  bool hasArg = false;

private:
  std::uint32_t parseImplicitChannels(Iterator begin, Iterator end);
  std::uint32_t parseExplicitChannels(Iterator begin, Iterator end);
  bool addChannelWave(std::uint32_t channel, const EvalResultValue& value);
  std::shared_ptr<Waveform> secureLoadWaveform(const std::string& name, std::uint64_t position);

  std::shared_ptr<Wavetable> wavetable_;
  std::function<void(const std::string&)> warningCallback_;
  std::string name_;
  std::uint16_t channelsPerCore_;
  std::uint16_t maxChannels_;
  Iterator first_;
};

// The optional trailing rate exponent behind `position`; -1 (5 for auxiliary plays) without one.
std::int32_t parseOptionalRate(PlayArgs::Iterator begin, PlayArgs::Iterator end,
                               PlayArgs::Iterator& position, const std::string& name,
                               bool auxiliary);
std::int32_t getPlayRate(const EvalResultValue& argument, const std::string& name,
                         bool auxiliary);
// Removes a trailing string argument and returns its text.
std::optional<std::string> parseOptionalString(PlayArgs::Arguments& args);

}  // namespace vornak
