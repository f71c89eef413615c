// The wave functions that work on waves the program already has: explicit waves, transforms
// and combinations.
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include <boost/numeric/conversion/converter.hpp>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveMessages.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/float_compare.hpp"

namespace vornak {

namespace {

using wave_messages::label;

// Appends the entry of channel `c` at time `t` of `from`, or silence where `from` has ended.
void appendOrSilence(Signal& to, const Signal& from, std::uint64_t t, std::uint16_t c) {
  // Entries are stored frame by frame, so channel 1 at time 3 of a two-channel wave is entry 3 * 2
  // + 1 = 7. The caller keeps `c` below `from.channels`; a larger value would land in the next
  // frame.
  const std::uint64_t entry = t * from.channels + c;
  // Both tests are needed: the first ends the wave at its stated length, the second keeps the read
  // inside the buffer when fewer entries are held than the length implies.
  if (t < from.length && entry < from.samples.size()) {
    to.append(from.samples[entry], from.markers[entry]);
  } else {
    to.append(0.0, 0);
  }
}

// The samples of a shape times a factor, made when they are read.
class ScaledShape : public SampleShape {
public:
  // Shares ownership of the source shape, so the scaled wave can still be read after the wave it
  // came from is gone.
  ScaledShape(std::shared_ptr<const SampleShape> source, double factor)
      : source_(std::move(source)), factor_(factor) {}
  void fill(std::uint64_t first, std::size_t count, double* out) const override {
    // The source writes straight into the caller's buffer and the factor is applied in place, so
    // scaling needs no second block.
    source_->fill(first, count, out);
    for (std::size_t k = 0; k < count; ++k) {
      out[k] *= factor_;
    }
  }
  // The absolute value keeps this a bound for negative factors: a peak of 0.5 scaled by -3 gives
  // 1.5, not -1.5, which `scale` would take as being within full scale.
  double peak() const override { return source_->peak() * std::abs(factor_); }

private:
  std::shared_ptr<const SampleShape> source_;
  double factor_;
};

}  // namespace

// ---- Explicit waves and transforms ----

Signal WaveformGenerator::vect(const Arguments& args) {
  // More than 100 values draws a warning and nothing else; the wave is still made in full.
  if (args.size() > 100) {
    warningCallback_(tableMessage(220, 100));
  }
  checkFits(args.size(), 1);
  beginWave(args.size(), args.size());
  Signal signal(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    poll(i);
    // The label of a value that is refused is made for its message alone: a vect may hold
    // millions of values.
    const Value& value = args[i];
    // Strings and empty values take the slow path through `readDouble`, which gets the label and
    // function name for its message. Other values are converted directly.
    const bool number = value.tag() != Value::STRING && !value.empty();
    signal.append(number ? value.toDouble() : readDouble(value, label(i + 1, "amplitude"), "vect"),
                  0);
  }
  signal.length = signal.samples.size();
  return signal;
}

// Makes a wave that reserves length and marker bits but holds no samples. The functions below test
// for this form early, since there is nothing in it to read.
Signal WaveformGenerator::placeholder(const Arguments& args) {
  if (args.empty() || args.size() > 3) {
    throw WaveformGeneratorException(tableMessage(88, "placeholder", "1 to 3", args.size()));
  }
  const std::uint32_t length = readLength(args[0], "1 (samples)", 1, "placeholder");
  std::uint8_t mask = 0;
  // Any nonzero marker argument sets its bit, bit 0 for the second argument and bit 1 for the
  // third: placeholder(64, 0, 1) gives mask 2, and placeholder(64, 5, 1) gives 3.
  if (args.size() >= 2 && readInt(args[1], "2 (marker0)", 2, "placeholder") != 0) {
    mask |= 1;
  }
  if (args.size() >= 3 && readInt(args[2], "3 (marker1)", 3, "placeholder") != 0) {
    mask |= 2;
  }
  return Signal(Signal::ReserveOnly{}, length, MarkerBitsPerChannel{mask});
}

// Keeps the cheapest form the source allows: a placeholder stays a placeholder, a uniform wave
// stays one value, a shape stays a shape, and the rest is copied and multiplied. Values beyond
// full scale cause a warning but are not clipped here.
Signal WaveformGenerator::scale(const Arguments& args) {
  if (args.size() != 2) {
    throw WaveformGeneratorException(tableMessage(88, "scale", 2, args.size()));
  }
  if (args[0].tag() != Value::STRING) {
    throw WaveformGeneratorException(tableMessage(83, "1 (wave)", "scale"));
  }
  // A wave whose samples are only described stays so: its scaled samples are made once, into
  // the image, instead of held twice at nine bytes each.
  auto wave = takeWaveArgument(args[0], 1, "scale", false);
  // Read before the placeholder return, so a bad factor is reported for a placeholder as well.
  const double factor = readDouble(args[1], "2 (factor)", "scale");
  const Signal& source = wave->signal;
  if (source.placeholder) {
    return Signal(Signal::ReserveOnly{}, source.length, source.markerBits);
  }
  // The uniform and shaped results below are built without marker bits, so a wave with more
  // channels or a nonzero mask has to go through its real samples to keep them.
  const bool oneChannel = source.channels == 1 && source.markerBits == MarkerBitsPerChannel{0};
  if (oneChannel && source.uniform) {
    // One product decides the warning for the whole wave: 0.5 scaled by 3 is stored as 1.5 and
    // warned about once.
    const double value = source.uniformValue * factor;
    if (value > 1.0 || value < -1.0) {
      warningCallback_(tableMessage(81, "scale"));
    }
    return Signal(Signal::Uniform{}, source.length, value);
  }
  if (oneChannel && source.shape) {
    Signal result(Signal::Shaped{}, source.shapeLength,
                  std::make_shared<ScaledShape>(source.shape, factor));
    // The shape's own length and the signal's length are separate fields, so the second is carried
    // over by hand.
    result.length = source.length;
    // A scaled sample costs its source's and a product.
    result.shapeQuarters =
        (source.shapeQuarters != 0 ? source.shapeQuarters : sampleQuarters(wave->generatorName)) +
        PLAIN_SAMPLE_QUARTERS;
    // Where the shape's bound leaves full scale, read here for the warning, a block at a time,
    // holding nothing, up to the first sample beyond it; the samples read count as made.
    bool overflow = false;
    // The negated comparison also sends a peak that is not a number to the scan, where `peak() >
    // 1.0` would skip it. A peak of at most 1.0 proves that no sample can overflow, and the scan
    // is saved.
    if (!(result.shape->peak() <= 1.0)) {
      std::vector<double> block(Signal::POLL_ENTRIES);
      // The bound may be larger than the samples really reach, so the samples decide. The loop
      // condition stops after the block in which the first overflow is found.
      for (std::uint64_t first = 0; first < result.shapeLength && !overflow;
           first += Signal::POLL_ENTRIES) {
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(Signal::POLL_ENTRIES, result.shapeLength - first));
        // The work is reported before the block is computed, at the cost of a scaled sample, so
        // the scan is accounted for even though its values are thrown away.
        wavetable_->work(count, result.shapeQuarters);
        result.shape->fill(first, count, block.data());
        overflow =
            std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count),
                        [](double value) { return value > 1.0 || value < -1.0; });
      }
    }
    if (overflow) {
      warningCallback_(tableMessage(81, "scale"));
    }
    return result;
  }
  // What reaches this point needs real samples. This has to come before `beginWave`, which is
  // given the number of samples held.
  if (source.deferred()) {
    wavetable_->materialise(wave);
  }
  beginWave(source.samples.size(), source.samples.size());
  Signal result(0, source.markerBits);
  result.channels = source.channels;
  // The source belongs to the wave table, so its entries are copied first and the loop below
  // scales the copy. Scaling in place would change the wave for its other users.
  result.append(source, [this] { wavetable_->work(0); });
  result.length = source.length;
  bool overflow = false;
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    poll(i);
    double& value = result.samples[i];
    value *= factor;
    overflow = overflow || value > 1.0 || value < -1.0;
  }
  if (overflow) {
    warningCallback_(tableMessage(81, "scale"));
  }
  return result;
}

// Both bounds are sample indices and both are included: cut(w, 2, 5) gives the four samples 2, 3,
// 4, 5, and cut(w, 5, 2) gives the same four backwards.
Signal WaveformGenerator::cut(const Arguments& args) {
  if (args.size() != 3) {
    throw WaveformGeneratorException(tableMessage(88, "cut", 3, args.size()));
  }
  auto wave = readWave(args[0], "1 (wave)", 1, "cut");
  const std::uint32_t from = readUint(args[1], "2 (from)", 2, "cut");
  const std::uint32_t to = readUint(args[2], "3 (to)", 3, "cut");
  Signal& source = wave->signal;
  const auto length = static_cast<std::uint32_t>(source.length);
  // This also refuses an empty wave, since `from` is at least 0 and the length is 0.
  if (from >= length) {
    throw WaveformGeneratorValueException(tableMessage(85, "2 (from)", "cut"), 2);
  }
  if (to >= length) {
    throw WaveformGeneratorValueException(tableMessage(85, "3 (to)", "cut"), 3);
  }
  // Equal bounds give an empty signal without samples, not a wave of one sample. The placeholder
  // flag is kept so that a later `join` or `merge` still sees what kind of wave it was cut from.
  if (from == to) {
    Signal empty;
    empty.placeholder = source.placeholder;
    return empty;
  }
  const std::uint32_t low = std::min(from, to);
  const std::uint32_t high = std::max(from, to);
  if (source.placeholder) {
    return Signal(Signal::ReserveOnly{}, high - low + 1, source.markerBits);
  }
  const std::size_t channels = source.channels;
  // Bounds count samples per channel while the buffer counts entries, so both ends are multiplied
  // by the channel count: samples 2 to 5 of a two-channel wave are entries 4 up to, but not
  // including, 12.
  const std::size_t first = low * channels;
  const std::size_t last = std::min<std::size_t>((high + 1) * channels, source.samples.size());
  beginWave(last > first ? last - first : 0, last > first ? last - first : 0);
  std::vector<double> values(source.samples.begin() + first, source.samples.begin() + last);
  std::vector<std::uint8_t> markers(source.markers.begin() + first, source.markers.begin() + last);
  Signal result(std::move(values), std::move(markers), source.markerBits);
  // The range is copied forwards and then turned around by `reverse`, which announces its own
  // work, so a backwards cut is counted for both passes.
  if (from > to) {
    return reverse(result);
  }
  return result;
}

Signal WaveformGenerator::flip(const Arguments& args) {
  if (args.size() != 1) {
    throw WaveformGeneratorException(tableMessage(88, "flip", 1, args.size()));
  }
  auto wave = readWave(args[0], "1 (waveform)", 1, "flip");
  return reverse(wave->signal);
}

// Turns the order of the frames around but keeps the channel order within each: entries a0 b0 a1
// b1 become a1 b1 a0 b0. The argument is left unchanged, which `flip` relies on because it passes
// in a wave of the table.
Signal WaveformGenerator::reverse(Signal& signal) {
  // Nothing to turn around without samples or without channels.
  if (signal.placeholder || signal.channels == 0) {
    return signal;
  }
  const std::size_t channels = signal.channels;
  // Whole frames that are really held are what counts; an incomplete frame at the end is left out.
  // The channel test above also protects this division from zero.
  const std::size_t frames = std::min<std::size_t>(signal.length, signal.samples.size() / channels);
  beginWave(frames * channels, frames * channels);
  std::vector<double> values;
  std::vector<std::uint8_t> markers;
  values.reserve(frames * channels);
  markers.reserve(frames * channels);
  // The index is unsigned, so it is tested before it is decremented; a condition such as t >= 0
  // would hold forever. With no frames the body does not run.
  for (std::size_t t = frames; t-- > 0;) {
    poll(t);
    for (std::size_t c = 0; c < channels; ++c) {
      values.push_back(signal.samples[t * channels + c]);
      markers.push_back(signal.markers[t * channels + c]);
    }
  }
  return Signal(std::move(values), std::move(markers), signal.markerBits);
}

// Runs x through a recursive filter: a[0] * y[j] is the sum of b[k] * x[j - k] minus the sum of
// a[i] * y[j - i] for i from 1. With b = {1}, a = {2, -1} and x = {1, 0}, y is {0.5, 0.25}: the
// second value is (0 + 1 * 0.5) / 2.
Signal WaveformGenerator::filter(const Arguments& args) {
  if (args.size() < 3) {
    throw WaveformGeneratorException(tableMessage(88, "filter", 3, args.size()));
  }
  auto bWave = readWave(args[0], "1 (b)", 1, "filter");
  auto aWave = readWave(args[1], "2 (a)", 2, "filter");
  auto xWave = readWave(args[2], "3 (x)", 3, "filter");
  // The loops below index the sample buffers directly, so all three waves must hold real samples
  // before references to them are used.
  for (const auto& wave : {bWave, aWave, xWave}) {
    wavetable_->materialise(wave);
  }
  const std::vector<double>& b = bWave->signal.samples;
  const std::vector<double>& a = aWave->signal.samples;
  const Signal& x = xWave->signal;
  if (a.empty()) {
    throw WaveformGeneratorValueException("wave a needs at least one sample", 0);
  }
  // Every output is divided by a[0].
  if (a[0] == 0.0) {
    throw WaveformGeneratorValueException("first element of wave a can't be zero", 0);
  }
  if (b.empty()) {
    throw WaveformGeneratorValueException("wave b needs at least one sample", 0);
  }
  if (x.channels != 1) {
    throw WaveformGeneratorValueException("the filter function just supports one channel waveforms", 0);
  }
  // An empty x comes back as it is, but after the coefficient checks, so bad coefficients are
  // reported even then.
  if (x.length == 0) {
    return x;
  }
  const std::size_t n = x.samples.size();
  // Each sample takes a step per coefficient: that is the work counted.
  const std::uint64_t taps = a.size() + b.size();
  beginWave(n, n * taps);
  std::vector<double> y;
  y.reserve(n);
  // `poll` counts samples, and with long coefficient waves a single sample is costly. Counting
  // coefficient steps keeps the time between two calls to the wave table about the same whatever
  // the number of coefficients.
  std::uint64_t sinceAsked = 0;
  for (std::size_t j = 0; j < n; ++j) {
    sinceAsked += taps;
    if (sinceAsked >= Signal::POLL_ENTRIES) {
      sinceAsked = 0;
      wavetable_->work(0);
    }
    double value = 0.0;
    // The i <= j bound treats outputs before the first as zero and keeps j - i from wrapping below
    // zero. Starting at 1 leaves a[0] to the division.
    for (std::size_t i = 1; i < a.size() && i <= j; ++i) {
      value = value - a[i] * y[j - i];
    }
    // Inputs before the first sample count as zero in the same way, so y[0] is b[0] * x[0] / a[0].
    for (std::size_t k = 0; k < b.size() && k <= j; ++k) {
      value = b[k] * x.samples[j - k] + value;
    }
    y.push_back(value / a[0]);
  }
  return Signal(std::move(y), 1);
}

// Rotates towards the start: {1, 2, 3, 4} shifted by 1 becomes {2, 3, 4, 1}. What leaves at the
// front comes back at the end, markers along with samples.
Signal WaveformGenerator::circshift(const Arguments& args) {
  if (args.size() != 2) {
    throw WaveformGeneratorException(tableMessage(88, "circshift", 2, args.size()));
  }
  auto wave = readWave(args[0], "1 (wave)", 1, "circshift");
  const std::uint32_t n = readUint(args[1], "2 (n)", 2, "circshift");
  const Signal& source = wave->signal;
  const auto entries = static_cast<std::uint32_t>(source.samples.size());
  // Besides returning placeholders as they are, this keeps the remainders below from dividing by
  // zero.
  if (source.placeholder || entries == 0) {
    return source;
  }
  // `n` counts samples per channel, so it is turned into entries. A shift by one entry in a
  // two-channel wave would swap the channels.
  const std::uint32_t shift = (n * static_cast<std::uint32_t>(source.channels)) % entries;
  beginWave(entries, entries);
  std::vector<double> values;
  std::vector<std::uint8_t> markers;
  values.reserve(entries);
  markers.reserve(entries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    poll(i);
    // The sum is taken in 64 bits, since two 32-bit values below `entries` can add up to more than
    // 32 bits hold.
    values.push_back(source.samples[(static_cast<std::uint64_t>(i) + shift) % entries]);
    markers.push_back(source.markers[(static_cast<std::uint64_t>(i) + shift) % entries]);
  }
  return Signal(std::move(values), std::move(markers), source.markerBits);
}

// ---- Combinations ----

std::shared_ptr<Waveform> WaveformGenerator::takeWaveArgument(const Value& value,
                                                              std::int64_t position,
                                                              const std::string& functionName,
                                                              bool held) {
  // Waves are passed by name, and the name is looked up in the wave table. An unknown one is
  // refused with the argument's position, so the message can point at it.
  const std::string name = value.toString();
  if (!wavetable_->waveformExists(name)) {
    throw WaveformGeneratorValueException(tableMessage(87, functionName, name), position);
  }
  auto waveform = wavetable_->getWaveform(name);
  wavetable_->loadWaveform(waveform, false);
  // Callers that pass `held` as false must handle waves without samples themselves, as `scale` and
  // `join` do.
  if (held && waveform->signal.deferred()) {
    wavetable_->materialise(waveform);
  }
  return waveform;
}

// Makes `n` frames on a straight line from one frame to another. The four vectors hold one value
// per channel and must be of equal size, as the count is taken from `fromMarkers`.
Signal WaveformGenerator::interpolateLinear(std::uint64_t n, const std::vector<double>& from,
                                            const std::vector<double>& to,
                                            const std::vector<std::uint8_t>& fromMarkers,
                                            const std::vector<std::uint8_t>& toMarkers) {
  const std::size_t channels = fromMarkers.size();
  Signal signal(static_cast<std::size_t>(n * channels), MarkerBitsPerChannel(channels, 0));
  signal.length = 0;
  // Starting at 1 leaves out the `from` frame, which the caller already has, and the last step
  // reaches `to`: from 0 to 1 in 4 steps gives 0.25, 0.5, 0.75, 1. With n = 0 the loop does not
  // run, so there is no division by zero.
  for (std::uint64_t g = 1; g <= n; ++g) {
    for (std::size_t i = 0; i < channels; ++i) {
      const double value = (to[i] - from[i]) * static_cast<double>(g) / static_cast<double>(n) + from[i];
      // A marker set at either end is held through the whole transition.
      signal.append(value, static_cast<std::uint8_t>(toMarkers[i] | fromMarkers[i]));
    }
  }
  return signal;
}

// Puts waves one after another. The first pass checks the arguments and gathers channels, masks
// and length; the second copies, so the memory check comes before the samples are made.
Signal WaveformGenerator::join(const Arguments& args) {
  if (args.size() < 2) {
    throw WaveformGeneratorException(tableMessage(58, "join", 2, args.size()));
  }
  std::vector<std::shared_ptr<Waveform>> waves;
  MarkerBitsPerChannel masks;
  bool channelsFixed = false;
  std::uint16_t channels = 0;
  std::uint64_t total = 0;
  std::uint32_t interpolation = 0;
  bool allPlaceholders = true;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::int64_t position = static_cast<std::int64_t>(k + 1);
    if (args[k].tag() != Value::STRING) {
      // The first two arguments must be waves. From the third on, an argument that is not a string
      // is taken as the interpolation length and ends the list.
      if (k < 2) {
        throw WaveformGeneratorException(tableMessage(86));
      }
      interpolation = readUint(args[k], label(k + 1, "interpolation length"),
                               static_cast<std::int32_t>(position), "join");
      total += interpolation;
      break;
    }
    auto wave = takeWaveArgument(args[k], position, "join", false);
    const Signal& signal = wave->signal;
    // The channel count comes from the first wave, or from the second when the first has no
    // channels. From then on, a wave with a different count is refused.
    if (!channelsFixed) {
      channels = signal.channels;
      masks.resize(channels, 0);
      // An empty cut has no channels; the next wave decides then.
      channelsFixed = channels != 0 || k > 0;
    } else if (signal.channels != channels) {
      throw WaveformGeneratorValueException(
          tableMessage(224, "join", args[k].toString(), signal.channels, channels), position);
    }
    // The result has one mask per channel for its whole length, so it must allow every marker bit
    // that one of the waves uses: masks 1 and 2 give 3.
    for (std::size_t c = 0; c < channels && c < signal.markerBits.size(); ++c) {
      masks[c] |= signal.markerBits[c];
    }
    allPlaceholders = allPlaceholders && signal.placeholder;
    total += signal.length;
    waves.push_back(wave);
  }
  checkFits(total, std::max<std::uint64_t>(channels, 1));
  if (allPlaceholders) {
    return Signal(Signal::ReserveOnly{}, total, masks);
  }
  beginWave(total * channels, total * channels);
  Signal result(static_cast<std::size_t>(total * channels), masks);
  result.channels = channels;
  result.length = 0;
  const auto asked = [this] { wavetable_->work(0); };
  for (std::size_t k = 0; k < waves.size(); ++k) {
    // The waves keep their form: a shaped one is read, not made and held.
    result.append(waves[k]->signal, asked);
    // A transition goes between two waves and so does not follow the last one.
    if (interpolation > 0 && k + 1 < waves.size() && channels > 0) {
      const Signal& next = waves[k + 1]->signal;
      // Without a full frame on both sides there is nothing to interpolate between, and the waves
      // are joined directly.
      if (result.samples.size() < channels || next.entryCount() < channels) {
        continue;
      }
      // Start of the last frame written so far, the point the transition leaves from.
      const std::size_t tail = result.samples.size() - channels;
      std::vector<double> from(result.samples.begin() + tail, result.samples.end());
      std::vector<std::uint8_t> fromMarkers(result.markers.begin() + tail, result.markers.end());
      std::vector<double> to(channels);
      std::vector<std::uint8_t> toMarkers(channels);
      // Reads just the first frame of the next wave, which may still be a shape without samples.
      next.readEntries(0, channels, to.data(), toMarkers.data());
      Signal transition = interpolateLinear(interpolation, from, to, fromMarkers, toMarkers);
      result.append(transition);
    }
  }
  result.markerBits = masks;
  return result;
}

Signal WaveformGenerator::add(const Arguments& args) { return elementWise(args, "add", false); }
Signal WaveformGenerator::multiply(const Arguments& args) {
  return elementWise(args, "multiply", true);
}

// Adds or multiplies waves entry by entry. All need the same channel count but not the same
// length: the result is as long as the longest, and a wave that has ended counts as silence.
Signal WaveformGenerator::elementWise(const Arguments& args, const std::string& name,
                                      bool product) {
  if (args.size() < 2) {
    throw WaveformGeneratorException(tableMessage(58, name, 2, args.size()));
  }
  std::vector<std::shared_ptr<Waveform>> waves;
  MarkerBitsPerChannel masks;
  std::uint16_t channels = 0;
  std::uint64_t length = 0;
  bool allPlaceholders = true;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k].tag() != Value::STRING) {
      throw WaveformGeneratorException(tableMessage(79, name));
    }
    const std::int64_t position = static_cast<std::int64_t>(k + 1);
    auto wave = takeWaveArgument(args[k], position, name);
    const Signal& signal = wave->signal;
    if (k == 0) {
      channels = signal.channels;
      masks.resize(channels, 0);
    } else if (signal.channels != channels) {
      throw WaveformGeneratorValueException(
          tableMessage(224, name, args[k].toString(), signal.channels, channels), position);
    }
    for (std::size_t c = 0; c < channels && c < signal.markerBits.size(); ++c) {
      masks[c] |= signal.markerBits[c];
    }
    allPlaceholders = allPlaceholders && signal.placeholder;
    length = std::max(length, signal.length);
    waves.push_back(wave);
  }
  checkFits(length, std::max<std::uint64_t>(channels, 1));
  if (allPlaceholders) {
    return Signal(Signal::ReserveOnly{}, length, masks);
  }
  for (auto& wave : waves) {
    wavetable_->materialise(wave);
  }
  const std::uint64_t entries = length * channels;
  // Each entry is computed once per operand, so three waves cost three times the work of one.
  beginWave(entries, entries * waves.size());
  Signal result(static_cast<std::size_t>(length), masks);
  // Writing through these references goes past `append`, so the length has to be set by hand at
  // the end.
  std::vector<double>& values = result.samples;
  std::vector<std::uint8_t>& markers = result.markers;
  bool overflow = false;
  // A step of entries at a time, each operand in a loop of its own: a wave function of a
  // hundred million samples runs at the speed of memory. The amplitude is checked after each
  // operand, as a running sum or product that leaves full scale is what the warning tells.
  for (std::uint64_t first = 0; first < entries; first += Signal::POLL_ENTRIES) {
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(entries, first + Signal::POLL_ENTRIES));
    const auto begin = static_cast<std::size_t>(first);
    // The call uses the block's last index, and a shorter final block makes no call.
    if (end - begin == Signal::POLL_ENTRIES) {
      poll(end - 1);
    }
    // New entries start at the value that leaves the first operand unchanged, 1 for a product and
    // 0 for a sum, so the first wave needs no case of its own.
    values.resize(end, product ? 1.0 : 0.0);
    markers.resize(end, product ? 1 : 0);
    // Taken again for each block, because `resize` may move the buffers and leave older pointers
    // dangling.
    double* value = values.data();
    std::uint8_t* marker = markers.data();
    for (const auto& wave : waves) {
      const Signal& signal = wave->signal;
      // End of the part of this block that the wave covers. For entries 100 to 200, a wave of 150
      // gives 150, one of 80 gives 100 and adds nothing, and one of 500 gives 200.
      const std::size_t present = std::clamp(signal.samples.size(), begin, end);
      const double* sample = signal.samples.data();
      const std::uint8_t* bits = signal.markers.data();
      bool beyond = false;
      if (product) {
        for (std::size_t k = begin; k < present; ++k) {
          value[k] *= sample[k];
          marker[k] = static_cast<std::uint8_t>(marker[k] * bits[k]);
          beyond |= value[k] > 1.0 || value[k] < -1.0;
        }
        // A product with a wave that has ended is zero.
        std::fill(value + present, value + end, 0.0);
        std::fill(marker + present, marker + end, std::uint8_t{0});
      } else {
        for (std::size_t k = begin; k < present; ++k) {
          value[k] += sample[k];
          marker[k] |= bits[k];
          // Tests the running value: adding 0.8, 0.8 and -0.8 passes through 1.6 and warns,
          // although the result is 0.8.
          beyond |= value[k] > 1.0 || value[k] < -1.0;
        }
      }
      overflow = overflow || beyond;
    }
  }
  result.length = channels == 0 ? 0 : length;
  result.markerBits = masks;
  if (overflow) {
    warningCallback_(tableMessage(81, name));
  }
  return result;
}

// Sets the channels of all waves side by side in argument order: a two-channel and a one-channel
// wave give three channels. `interleave` builds on it, and the messages carry that name in both
// cases.
Signal WaveformGenerator::merge(const Arguments& args) {
  const std::string name = "interleave";
  if (args.size() < 2) {
    throw WaveformGeneratorException(tableMessage(58, name, 2, args.size()));
  }
  std::size_t waveCount = args.size();
  std::uint64_t minimum = 0;
  // A last argument tagged UNSIGNED is a minimum length, not a wave. With it, three arguments are
  // needed so that two waves remain. A value with another number tag is refused by the loop below.
  if (args.back().tag() == Value::UNSIGNED) {
    if (args.size() == 2) {
      throw WaveformGeneratorException(tableMessage(58, name, 3, args.size()));
    }
    minimum = args.back().toUint();
    --waveCount;
  }
  std::vector<std::shared_ptr<Waveform>> waves;
  MarkerBitsPerChannel masks;
  for (std::size_t k = 0; k < waveCount; ++k) {
    if (args[k].tag() != Value::STRING) {
      throw WaveformGeneratorException(tableMessage(79, name));
    }
    auto wave = takeWaveArgument(args[k], static_cast<std::int64_t>(k + 1), name);
    masks.insert(masks.end(), wave->signal.markerBits.begin(), wave->signal.markerBits.end());
    waves.push_back(wave);
  }
  std::uint64_t length = minimum;
  bool allPlaceholders = true;
  for (const auto& wave : waves) {
    // A wave without channels adds nothing to the result, so its length is ignored too.
    if (wave->signal.channels > 0) {
      length = std::max(length, wave->signal.length);
    }
    allPlaceholders = allPlaceholders && wave->signal.placeholder;
  }
  for (const auto& wave : waves) {
    if (wave->signal.length < length) {
      // One warning covers all waves that are shorter than the result, hence the break.
      warningCallback_(tableMessage(227));
      break;
    }
  }
  std::uint64_t channels = 0;
  for (const auto& wave : waves) {
    channels += wave->signal.channels;
  }
  checkFits(length, std::max<std::uint64_t>(channels, 1));
  if (allPlaceholders) {
    return Signal(Signal::ReserveOnly{}, length, masks);
  }
  for (auto& wave : waves) {
    wavetable_->materialise(wave);
  }
  beginWave(length * channels, length * channels);
  Signal result(static_cast<std::size_t>(length * channels), masks);
  result.channels = static_cast<std::uint16_t>(channels);
  result.length = 0;
  for (std::uint64_t t = 0; t < length; ++t) {
    poll(t);
    // For each time step, one entry per channel of each wave: one-channel waves {1, 2} and {3}
    // give 1, 3, 2, 0, the last being the silence after the shorter wave.
    for (const auto& wave : waves) {
      for (std::uint16_t c = 0; c < wave->signal.channels; ++c) {
        appendOrSilence(result, wave->signal, t, c);
      }
    }
  }
  result.markerBits = masks;
  return result;
}

// `merge` already stores the entries in the wanted order, so they are merely relabelled as one
// channel: two one-channel waves of 100 samples become one wave of 200. A placeholder is
// relabelled the same way.
Signal WaveformGenerator::interleave(const Arguments& args) {
  Signal merged = merge(args);
  // Must be computed before the channel count is overwritten with 1.
  const std::uint64_t entries = merged.length * merged.channels;
  const std::uint8_t first = merged.markerBits.empty() ? 0 : merged.markerBits.front();
  // The interleaved entries keep the mask rule of their first channel.
  merged.markerBits = MarkerBitsPerChannel{first};
  merged.channels = 1;
  merged.length = entries;
  return merged;
}

// Copies a wave to a given length and fills the rest with silence. A length below the wave's own
// keeps its first samples.
Signal WaveformGenerator::grow(const Arguments& args) {
  if (args.size() < 2) {
    throw WaveformGeneratorException(tableMessage(58, "grow", 2, args.size()));
  }
  if (args[0].tag() != Value::STRING) {
    throw WaveformGeneratorException(tableMessage(77, "grow"));
  }
  if (args[1].tag() != Value::UNSIGNED) {
    throw WaveformGeneratorException(tableMessage(78, "grow"));
  }
  auto wave = takeWaveArgument(args[0], 1, "grow");
  // Given on each call that gets this far, without comparing the two lengths.
  warningCallback_(tableMessage(227));
  const std::uint64_t length = args[1].toUint();
  Signal& signal = wave->signal;
  checkFits(length, std::max<std::uint64_t>(signal.channels, 1));
  // A placeholder has no samples to pad, so a new one of the requested length takes its place.
  if (signal.placeholder) {
    return Signal(Signal::ReserveOnly{}, length, signal.markerBits);
  }
  beginWave(length * signal.channels, length * signal.channels);
  Signal result(static_cast<std::size_t>(length * signal.channels), signal.markerBits);
  result.channels = signal.channels;
  result.length = 0;
  for (std::uint64_t t = 0; t < length; ++t) {
    poll(t);
    for (std::uint16_t c = 0; c < signal.channels; ++c) {
      appendOrSilence(result, signal, t, c);
    }
  }
  result.markerBits = signal.markerBits;
  return result;
}

}  // namespace vornak
