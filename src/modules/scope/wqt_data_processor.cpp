/*
 * Turns vectors of real or complex doubles into finished records of a history node.
 * WqtDataProcessor picks a real or complex processor by element type, splits the values into
 * segments and gets back averaged time samples or spectra. The alternative held by that result
 * tells toScopeWave how to lay out the channels, and saveScopeWave appends the wave to the
 * history. The averagers live in the processors and carry over from shot to shot, so replacing a
 * processor starts its averaging afresh.
 */
#include "modules/scope/wqt_data_processor.hpp"

#include <atomic>
#include <cmath>

#include "foundation/Exception.hpp"
#include "modules/scope/averager.hpp"
#include "modules/scope/real_fft_scope_processor.hpp"
#include "utils/fft/fft_size.hpp"
#include "utils/fft/fft_window_cache.hpp"
#include "utils/fft/fftw_plan.hpp"

namespace vornak::detail {

namespace {

// Shared by every scope module of the process; modules run on threads of their own.
std::atomic<std::uint32_t> sequenceCounter{0};

// The segments come from splitSegments and are equally long, so the first one stands for the rest;
// no segments give 0.
template <class T>
std::uint64_t firstLength(const std::vector<std::span<const T>>& segments) {
  return segments.empty() ? 0 : segments.front().size();
}

class RealTimeProcessor final : public WqtRealScopeDataProcessor {
public:
  explicit RealTimeProcessor(const ScopeSettings& settings) : settings_(settings) {}

private:
  ScopeShotData doProcess(const std::vector<std::span<const double>>& segments, double) override {
    const std::uint64_t m = firstLength(segments);
    // The averager has one entry per sample of the whole shot, so a sample is averaged with the
    // same position of earlier shots, not with other segments. Calling this for every shot lets
    // changed settings take effect with the next one.
    setupAverager(averager_, settings_, segments.size() * m);
    AveragingHelper average(averager_);
    ShotValues out;
    out.reserve(segments.size() * m);
    for (const auto& segment : segments) {
      for (double x : segment) {
        out.push_back(average(static_cast<float>(x)));
      }
    }
    return utils::TypedValue<ShotValues, RealTimeScopeShotTag>(std::move(out));
  }

  const ScopeSettings& settings_;
  Averager<float> averager_;
};

class RealFftProcessor final : public WqtRealScopeDataProcessor {
public:
  explicit RealFftProcessor(const ScopeSettings& settings) : settings_(settings) {}

private:
  ScopeShotData doProcess(const std::vector<std::span<const double>>& segments, double dt) override {
    const std::uint64_t n = calcFftHalfSize(firstLength(segments));
    setupAverager(averager_, settings_, segments.size() * n);
    // One spectrum of n values per segment, one after the other: with n = 513, segment 2 starts at
    // value 1026.
    ShotValues out(segments.size() * n, 0.0f);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto& segment = segments[i];
      const std::uint64_t length = calcFftSize(segment.size());
      fft_.resize(length);
      // Looked up for each segment with the current setting, so a new window type applies without
      // rebuilding the processor.
      const auto window = windows_.getFftWindow(static_cast<FftWindowType>(settings_.fftWindow), length);
      for (std::uint64_t j = 0; j < length; ++j) {
        fft_.setInput(j, static_cast<float>(window->w(j)) * static_cast<float>(segment[j]));
      }
      fft_.perform();
      // The segment averager is limited to the n entries of segment i, so each segment is averaged
      // with its own earlier spectra.
      RealFftScopeDataProcessor(fft_, settings_, SegmentAverager(averager_, SegmentSize(n), SegmentIndex(i)))
          .fillTarget(std::span<float>(out.data() + i * n, n), length / 2, dt, *window);
    }
    return utils::TypedValue<ShotValues, RealFftScopeShotTag>(std::move(out));
  }

  const ScopeSettings& settings_;
  Averager<float> averager_;
  RealToComplexFloatFft fft_;
  FftWindowCache windows_;
};

// Writes the real parts of all segments first and then the imaginary parts, because toScopeWave
// treats the two halves as two channels. With 2 segments of 100 samples, values 0 to 199 are real
// and 200 to 399 imaginary. The averager therefore needs twice as many entries as there are
// samples.
class ComplexTimeProcessor final : public ComplexScopeDataProcessor {
public:
  explicit ComplexTimeProcessor(const ScopeSettings& settings) : settings_(settings) {}

private:
  ScopeShotData doProcess(const std::vector<std::span<const std::complex<double>>>& segments, double) override {
    const std::uint64_t m = firstLength(segments);
    setupAverager(averager_, settings_, 2 * segments.size() * m);
    AveragingHelper average(averager_);
    ShotValues out;
    out.reserve(2 * segments.size() * m);
    for (const auto& segment : segments) {
      for (const auto& x : segment) {
        out.push_back(average(static_cast<float>(x.real())));
      }
    }
    for (const auto& segment : segments) {
      for (const auto& x : segment) {
        out.push_back(average(static_cast<float>(x.imag())));
      }
    }
    return utils::TypedValue<ShotValues, ComplexTimeScopeShotTag>(std::move(out));
  }

  const ScopeSettings& settings_;
  Averager<float> averager_;
};

// Unlike the real transform, this keeps the full length of bins per segment, since the spectrum of
// a complex signal is not symmetric about zero frequency.
class ComplexFftProcessor final : public ComplexScopeDataProcessor {
public:
  explicit ComplexFftProcessor(const ScopeSettings& settings) : settings_(settings) {}

private:
  ScopeShotData doProcess(const std::vector<std::span<const std::complex<double>>>& segments, double dt) override {
    const std::uint64_t length = calcFftSize(firstLength(segments));
    setupAverager(averager_, settings_, segments.size() * length);
    AveragingHelper average(averager_);
    ShotValues out;
    out.reserve(segments.size() * length);
    for (const auto& segment : segments) {
      fft_.resize(length);
      const auto window = windows_.getFftWindow(static_cast<FftWindowType>(settings_.fftWindow), length);
      // The second condition keeps the loop inside the segment if the transform is longer than it.
      for (std::uint64_t j = 0; j < length && j < segment.size(); ++j) {
        const auto w = static_cast<float>(window->w(j));
        fft_.setInput(j, static_cast<float>(segment[j].real()) * w, static_cast<float>(segment[j].imag()) * w);
      }
      fft_.perform();
      // The transform sums over its inputs without normalising, so dividing by the length and the
      // window's gain brings the result back to the scale of the signal.
      const float scale = 1.0f / (static_cast<float>(window->gain()) * static_cast<float>(length));
      // 1 / (length * dt) is the width of a bin, which the window widens by its noise bandwidth
      // factor. With a length of 1000, a dt of 1 µs and a factor of 1.5, this is 1500 Hz. Power is
      // divided by 1500, an amplitude by its square root, about 38.7.
      const double enbw = window->nenbw() / (static_cast<double>(length) * dt);
      const auto divisor = static_cast<float>(settings_.fftPower ? enbw : std::sqrt(enbw));
      for (std::uint64_t k = 0; k < length; ++k) {
        // Negative frequencies first.
        const std::uint64_t bin = (k + length / 2) % length;
        float v = fft_.r(bin) * scale;
        // Squaring comes before the density division, which matches the divisor chosen above for
        // power.
        if (settings_.fftPower) {
          v *= v;
        }
        if (settings_.fftSpectralDensity) {
          v /= divisor;
        }
        out.push_back(average(v));
      }
    }
    return utils::TypedValue<ShotValues, ComplexFftScopeShotTag>(std::move(out));
  }

  const ScopeSettings& settings_;
  Averager<float> averager_;
  ComplexToComplexFloatFft fft_;
  FftWindowCache windows_;
};

// The spans point into the given vector, which has to outlive them. The length is rounded down: 10
// values in 3 segments give spans of 3, and the last value belongs to none.
template <class T>
std::vector<std::span<const T>> splitSegments(const std::vector<T>& values, std::uint32_t segments) {
  std::vector<std::span<const T>> spans;
  // Avoids dividing by zero; the processors then return an empty shot.
  if (segments == 0) {
    return spans;
  }
  const std::size_t length = values.size() / segments;
  for (std::uint32_t i = 0; i < segments; ++i) {
    spans.emplace_back(values.data() + i * length, length);
  }
  return spans;
}

}  // namespace

// The mode is read only when a processor is made, whereas the processor reads its other settings
// at each shot. Every mode but 3 gives the time-domain processor.
std::unique_ptr<ComplexScopeDataProcessor> ComplexScopeDataProcessor::make(const ScopeSettings& settings) {
  if (settings.mode == 3) {
    return std::make_unique<ComplexFftProcessor>(settings);
  }
  return std::make_unique<ComplexTimeProcessor>(settings);
}

std::unique_ptr<WqtRealScopeDataProcessor> WqtRealScopeDataProcessor::make(const ScopeSettings& settings) {
  if (settings.mode == 3) {
    return std::make_unique<RealFftProcessor>(settings);
  }
  return std::make_unique<RealTimeProcessor>(settings);
}

// The index of the variant is the kind of shot. Kind 2 holds real and imaginary parts as two
// channels, so 400 values make 200 per channel; the other kinds are one channel.
CoreScopeWave toScopeWave(ScopeShotData shot, const WqtScopeVectorExtraHeader& header, double timeBase) {
  const std::size_t kind = shot.index();
  ShotValues values = std::visit([](auto& tagged) { return std::move(tagged.get()); }, shot);
  const std::uint32_t channels = kind == 2 ? 2 : 1;
  const std::uint64_t perChannel = values.size() / channels;
  CoreScopeWave wave(timeBase);
  // Start and dt are both in ticks here: a start of 1000 with 200 values and a dt of 10 gives
  // 3000. The wave's own dt is converted with the time base instead.
  wave.timestamp = header.sampletimestamp + perChannel * header.dt;
  wave.blockStartTimestamp = header.sampletimestamp;
  wave.triggertimestamp = header.triggertimestamp;
  wave.dt = header.dt * timeBase;
  wave.channelCount = channels;
  wave.triggerenable = 0;
  wave.triggerinput = 0;
  // Relaxed order is enough, as the counter only has to hand out distinct numbers and guards no
  // other data. It wraps to 0 after the largest 32-bit value.
  wave.sequencenumber = sequenceCounter.fetch_add(1, std::memory_order_relaxed);
  wave.segmentnumber = 0;
  wave.totalsegments = header.segments;
  // Block 0 together with the nonzero marker below describes a shot that is complete in one block.
  wave.blocknumber = 0;
  wave.totalsamples = perChannel;
  wave.datatransfermode = 0;
  wave.blockmarker = 1;
  wave.flags = 8;
  wave.sampleformat = 2;
  wave.samplecount = static_cast<std::uint32_t>(perChannel);
  wave.centerFrequency = header.centerfreq;
  wave.channelenable = {};
  wave.channelinput = {};
  wave.channelbwlimit = {};
  wave.channelmath = {};
  // Unused channels keep 0; the used ones get 1 below, so the values count as they are.
  wave.channelscaling = {0.0f, 0.0f, 0.0f, 0.0f};
  wave.channeloffset = {0.0, 0.0, 0.0, 0.0};
  // Keeps the low 8 bits, so 0x103 becomes 3.
  const auto input = static_cast<std::uint8_t>(header.inputselect & 0xFF);
  switch (kind) {
    case 0:
      wave.channelenable[0] = 1;
      wave.channelinput[0] = input;
      wave.channelscaling[0] = 1.0f;
      break;
    case 2:
      wave.channelenable = {1, 1, 0, 0};
      wave.channelinput = {input, input, 0, 0};
      wave.channelscaling = {1.0f, 1.0f, 0.0f, 0.0f};
      break;
    default:
      wave.channelenable[2] = 1;
      wave.channelinput[2] = input;
      wave.channelmath[2] = kind == 1 ? 2 : 6;
      wave.channelscaling[2] = 1.0f;
      break;
  }
  wave.floatData = std::move(values);
  return wave;
}

// Starts with a complex processor; the first vector of real values replaces it. It is made from
// the parameter, so it does not depend on settings_ being initialised yet.
WqtDataProcessor::WqtDataProcessor(std::shared_ptr<ScopeNode> target, const ScopeSettings& settings,
                                   std::shared_ptr<utils::TimeTracker> timeTracker,
                                   std::shared_ptr<ChunkNameGenerator> chunkNameGenerator)
    : processor_(ComplexScopeDataProcessor::make(settings)),
      target_(std::move(target)),
      settings_(settings),
      timeTracker_(std::move(timeTracker)),
      chunkNameGenerator_(std::move(chunkNameGenerator)) {}

// The return value is always true; failure shows as an exception. An unsupported element type
// throws before anything is saved and leaves the progress at 0.
bool WqtDataProcessor::process(const WqtScopeVectorData& vector, double timeBase) {
  currentProgress_ = 0.0;
  const WqtScopeVectorExtraHeader& header = vector.extraHeader();
  const double dt = header.dt * timeBase;
  saveScopeWave(toScopeWave(processData(vector, dt), header, timeBase));
  currentProgress_ = 1.0;
  return true;
}

ScopeShotData WqtDataProcessor::processData(const WqtScopeVectorData& vector, double dt) {
  switch (vector.elementType()) {
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE: return processComplexData(vector, dt);
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE: return processRealData(vector, dt);
    default: QV_THROW(Exception("Unsupported data element type in WqtDataProcessor."));
  }
}

ScopeShotData WqtDataProcessor::processRealData(const WqtScopeVectorData& vector, double dt) {
  const std::vector<double> values = vector.getVectorData<double>();
  const auto spans = splitSegments(values, vector.extraHeader().segments);
  // The processor is replaced only when the element type changes, as this drops its averages.
  // Replacing it also reads the mode anew.
  if (!std::holds_alternative<std::unique_ptr<WqtRealScopeDataProcessor>>(processor_)) {
    processor_ = WqtRealScopeDataProcessor::make(settings_);
  }
  return std::get<std::unique_ptr<WqtRealScopeDataProcessor>>(processor_)->process(spans, dt);
}

ScopeShotData WqtDataProcessor::processComplexData(const WqtScopeVectorData& vector, double dt) {
  const std::vector<std::complex<double>> values = vector.getVectorData<std::complex<double>>();
  // The spans refer to the local vector above, which lives until the result, holding values of its
  // own, is returned.
  const auto spans = splitSegments(values, vector.extraHeader().segments);
  if (!std::holds_alternative<std::unique_ptr<ComplexScopeDataProcessor>>(processor_)) {
    processor_ = ComplexScopeDataProcessor::make(settings_);
  }
  return std::get<std::unique_ptr<ComplexScopeDataProcessor>>(processor_)->process(spans, dt);
}

void WqtDataProcessor::saveScopeWave(CoreScopeWave wave) {
  const std::uint64_t length = settings_.historyLength;
  // Trims as for assembled shots: one place is freed before the node grows, and lengths of 0 and 1
  // skip it.
  if (length >= 2 && target_->size() >= length) {
    target_->resize(length - 1);
  }
  const std::string name = chunkNameGenerator_->get(wave.blockStartTimestamp);
  auto header = std::make_shared<ChunkHeader>(wave.blockStartTimestamp, name);
  header->gridrows = wave.totalsegments;
  header->gridcols = static_cast<std::uint32_t>(wave.numSamplesPerSegment());
  // Set at once, because the shot is already complete when it is saved.
  setFlags(*header, CHUNK_FINISHED, true);
  target_->growBy(1);
  ScopeChunk& chunk = target_->getLastDataChunk();
  // The wave's fields have to be read before it is moved into the chunk below.
  chunk.continuousTime.lastTimestamp = wave.timestamp;
  chunk.header = header;
  chunk.emplace_back(std::move(wave));
  // Only now does the chunk hold the wave to be measured. The chunk shares this header, so it sees
  // the size too.
  header->chunksizebytes = chunkSizeBytes(chunk);
  ++recordCount_;
}

}  // namespace vornak::detail
