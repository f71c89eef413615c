#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {

class EvalResults;

class WaveformGeneratorException : public std::exception {
public:
  WaveformGeneratorException() = default;
  explicit WaveformGeneratorException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "WaveformGenerator Exception" : message_.c_str();
  }

private:
  std::string message_;
};

class WaveformGeneratorValueException : public std::exception {
public:
  WaveformGeneratorValueException(std::string message, std::int64_t argumentIndex)
      : message_(std::move(message)), argumentIndex_(argumentIndex) {}
  const char* what() const noexcept override {
    return message_.empty() ? "WaveformGenerator Value Exception" : message_.c_str();
  }
  // 1-based position of the offending argument, 0 when no single argument is at fault.
  std::int64_t argumentIndex() const noexcept { return argumentIndex_; }

private:
  std::string message_;
  std::int64_t argumentIndex_ = 0;
};

// The wave functions of the sequencer language. Results land in the compilation's wave
// table; a call with arguments equal to an earlier one reuses that wave.
class WaveformGenerator {
public:
  using Arguments = std::vector<Value>;
  using WaveFunction = std::function<Signal(const Arguments&)>;
  using WarningCallback = std::function<void(const std::string&)>;

  WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningCallback warningCallback);

  bool functionExists(const std::string& name) const;
  std::shared_ptr<Waveform> call(const std::string& name, const Arguments& arguments);
  std::shared_ptr<EvalResults> eval(const std::string& name, const Arguments& arguments);
  std::shared_ptr<Waveform> getOrCreateWaveform(const std::string& name,
                                                const Arguments& arguments,
                                                const WaveFunction& function);
  void createDummyWaveform(std::uint32_t length);

  double readDouble(Value value, const std::string& label, const std::string& functionName);
  double readDoubleAmplitude(Value value, const std::string& label,
                             const std::string& functionName);
  std::int32_t readInt(Value value, const std::string& label, std::int32_t argumentIndex,
                       const std::string& functionName);
  std::uint32_t readUint(Value value, const std::string& label, std::int32_t argumentIndex,
                         const std::string& functionName);
  // A wave length, refused with the wave-memory message when one channel of that length
  // could not fit.
  std::uint32_t readLength(Value value, const std::string& label, std::int32_t argumentIndex,
                           const std::string& functionName);
  // Refuses a wave of `length` samples per channel that could not fit the device's wave
  // memory, before any of its samples is made.
  void checkFits(std::uint64_t length, std::uint64_t channels) const;
  std::shared_ptr<Waveform> readWave(Value value, const std::string& label,
                                     std::int32_t argumentIndex, const std::string& functionName);

  // Shapes.
  Signal zeros(const Arguments& args);
  Signal ones(const Arguments& args);
  Signal rect(const Arguments& args);
  Signal sin(const Arguments& args);
  Signal cos(const Arguments& args);
  Signal sinc(const Arguments& args);
  Signal ramp(const Arguments& args);
  Signal sawtooth(const Arguments& args);
  Signal triangle(const Arguments& args);
  Signal gauss(const Arguments& args);
  Signal drag(const Arguments& args);
  Signal blackman(const Arguments& args);
  Signal hamming(const Arguments& args);
  Signal hann(const Arguments& args);
  Signal chirp(const Arguments& args);
  Signal mask(const Arguments& args);
  Signal marker(const Arguments& args);
  Signal genericTriangle(std::uint32_t length, double amplitude, double periods,
                         double riseFraction, double phase);
  Signal markerImpl(const Arguments& args, bool isMask);

  // Random and pulse-shaping waves.
  Signal rand(const Arguments& args);
  Signal randomGauss(const Arguments& args);
  Signal randomUniform(const Arguments& args);
  Signal lfsrGaloisMarker(const Arguments& args);
  Signal rrc(const Arguments& args);

  // Explicit waves and transforms of one wave.
  Signal vect(const Arguments& args);
  Signal placeholder(const Arguments& args);
  Signal scale(const Arguments& args);
  Signal cut(const Arguments& args);
  Signal flip(const Arguments& args);
  Signal filter(const Arguments& args);
  Signal circshift(const Arguments& args);
  Signal reverse(Signal& signal);

  // Combinations.
  Signal join(const Arguments& args);
  Signal add(const Arguments& args);
  Signal multiply(const Arguments& args);
  Signal interleave(const Arguments& args);
  Signal merge(const Arguments& args);
  Signal grow(const Arguments& args);
  Signal interpolateLinear(std::uint64_t n, const std::vector<double>& from,
                           const std::vector<double>& to,
                           const std::vector<std::uint8_t>& fromMarkers,
                           const std::vector<std::uint8_t>& toMarkers);

private:
  // Before a function makes a wave of `entries` sample entries with `work` samples of
  // computing, each of `quarters` quarters of a plain sample's work (0: what a sample of the
  // function being called costs, `sampleQuarters`): refuses what would take the compilation
  // past its memory bound (message 49) and tells the wave table of the work (see
  // `Wavetable::work`).
  void beginWave(std::uint64_t entries, std::uint64_t work, std::uint64_t quarters = 0) const;
  // Called with each entry's index while a wave is made: tells the wave table every
  // `Signal::POLL_ENTRIES` entries, which asks the cancel callback there.
  void poll(std::uint64_t index) const;
  // The waves of a collecting function, loaded, with their running channel masks.
  struct Collected;
  // `held`: the samples are read one by one, so a wave that only describes them makes them.
  std::shared_ptr<Waveform> takeWaveArgument(const Value& value, std::int64_t position,
                                             const std::string& functionName, bool held = true);
  // Arguments of the periodic shapes: length, [amplitude,] phase offset, number of periods.
  struct PeriodicArguments {
    std::uint32_t length;
    double amplitude;
    double phase;
    double periods;
  };
  PeriodicArguments readPeriodicArguments(const Arguments& args, const std::string& name);
  Signal periodic(const Arguments& args, const std::string& name, bool cosine);
  Signal triangleShape(const Arguments& args, const std::string& name, double riseFraction);
  Signal gaussShape(const Arguments& args, const std::string& name, bool derivative);
  Signal window(const Arguments& args, const std::string& name);
  Signal gaussianNoise(const Arguments& args, const std::string& name, bool privateEngine);
  Signal elementWise(const Arguments& args, const std::string& name, bool product);

  std::map<std::string, WaveFunction> functions_;
  std::map<std::string, std::string> deprecatedFunctions_;
  std::set<std::string> nonReusableFunctions_;
  std::shared_ptr<Wavetable> wavetable_;
  WarningCallback warningCallback_;
  // The wave function being called, whose samples `beginWave` weighs.
  std::string calling_;
};

}  // namespace vornak
