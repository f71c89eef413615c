/*
 * Makes waves from a function name and its arguments. `call` looks the name up in `functions_`,
 * then `getOrCreateWaveform` returns a matching wave from the wavetable or runs the function and
 * registers the `Signal` it returns. The functions check their arguments through the `read...`
 * helpers, and many return just a value or a closure from which samples are made when they are
 * read. `calling_` names the running function so that `beginWave` can look up its cost. Functions
 * that draw from the engine in `CompileThreadState` advance it, so the order of calls decides
 * their samples.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <type_traits>

#include <boost/numeric/conversion/converter.hpp>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveMessages.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/float_compare.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double fourPi = 12.566370614359172;

using wave_messages::label;

// Accepts exactly the listed counts. On a mismatch the message names the first of them, so the
// list must not be empty.
void expectCount(const WaveformGenerator::Arguments& args, const std::string& name,
                 std::initializer_list<std::size_t> accepted) {
  for (const std::size_t count : accepted) {
    if (args.size() == count) {
      return;
    }
  }
  throw WaveformGeneratorException(tableMessage(88, name, *accepted.begin(), args.size()));
}

// Uniform double in [0, 1) from one 64-bit draw, as the canonical generator forms it.
double uniform64(std::mt19937_64& engine) {
  return static_cast<double>(engine()) * 0x1.0p-64;
}

// Uniform double from two draws of the minimal-standard generator.
double uniformMinstd(std::minstd_rand& engine) {
  // The engine yields 1 to 2147483646, so each draw less one is a digit in base `range`. The first
  // draw is the low digit and the second the high one; separate statements fix that order, on
  // which the samples depend.
  const double range = 2147483646.0;
  const double r1 = static_cast<double>(engine() - 1);
  const double r2 = static_cast<double>(engine() - 1);
  return (r1 + r2 * range) / (range * range);
}

// Polar method; the second variate of a pair is kept for the next draw.
template <typename Uniform>
class PolarNormal {
public:
  PolarNormal(double mean, double deviation) : mean_(mean), deviation_(deviation) {}

  // The source of uniform numbers is handed in at each call and not stored, so that a copy of this
  // object draws from its own owner's engine and not from the one it was copied from.
  double operator()(Uniform uniform) {
    double z = 0.0;
    if (kept_) {
      kept_ = false;
      z = saved_;
    } else {
      double u = 0.0;
      double v = 0.0;
      double s = 0.0;
      // Draws points in the square until one falls inside the unit circle. The origin is refused
      // as well, since the logarithm and the division by `s` below have no value there.
      do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
      } while (s > 1.0 || s == 0.0);
      // With u = v = 0.5, s is 0.5 and f about 1.665, which gives two normals of about 0.833.
      const double f = std::sqrt(-2.0 * std::log(s) / s);
      // Kept unscaled; mean and deviation are applied on the way out, alike for both halves of the
      // pair.
      saved_ = v * f;
      kept_ = true;
      z = u * f;
    }
    return z * deviation_ + mean_;
  }

private:
  double mean_;
  double deviation_;
  bool kept_ = false;
  double saved_ = 0.0;
};

// The samples of a wave drawn in order from a random engine (`Draw`: a copyable state whose
// `next()` makes the next sample), made again from the state at the wave's start whenever they
// are read: a long noise wave is then held only as the words of its image. Read in order, as
// materialising and encoding read, each sample is made once per reading; a read that goes back
// starts again from the start.
template <typename Draw>
class DrawnShape : public SampleShape {
public:
  explicit DrawnShape(Draw start, double peak = std::numeric_limits<double>::infinity())
      : start_(start), state_(std::move(start)), peak_(peak) {}
  double peak() const override { return peak_; }
  // Advances the state although it is const, so calls on one shape must not overlap. After samples
  // 0 to 99, a read at 100 simply goes on, while a read at 50 starts over and draws 50 samples
  // only to drop them.
  void fill(std::uint64_t first, std::size_t count, double* out) const override {
    if (first < next_) {
      state_ = start_;
      next_ = 0;
    }
    for (; next_ < first; ++next_) {
      state_.next();
    }
    for (std::size_t k = 0; k < count; ++k) {
      out[k] = state_.next();
    }
    next_ += count;
  }

private:
  Draw start_;
  // Stands just before sample `next_`; the two must change together, or later reads return the
  // wrong samples.
  mutable Draw state_;
  mutable std::uint64_t next_ = 0;
  double peak_;
};

struct UniformDraw {
  std::mt19937_64 engine;
  double amplitude;
  // Maps [0, 1) onto the range from -amplitude to amplitude: a draw of 0.75 with amplitude 0.5
  // gives 0.75 * 1.0 - 0.5 = 0.25. One draw per sample is what `skip` counts on.
  double next() { return uniform64(engine) * (2.0 * amplitude) - amplitude; }
  // Moves the engine past `count` samples without making them: one draw each.
  void skip(std::uint64_t count) { engine.discard(count); }
};

template <typename Engine>
struct GaussDraw {
  Engine engine;
  PolarNormal<std::function<double()>> normal;
  double amplitude;
  // The lambda takes `this` afresh at each call, so a copied draw uses its own engine. The small
  // engine needs two draws for a uniform number and the 64-bit one a single draw.
  double next() {
    if constexpr (std::is_same_v<Engine, std::minstd_rand>) {
      return normal([this] { return uniformMinstd(engine); }) * amplitude;
    } else {
      return normal([this] { return uniform64(engine); }) * amplitude;
    }
  }
  // Moves the engine past `count` samples from a wave's start (the normal's pair not begun)
  // without making them: the draws of the polar method, which come in pairs, without the
  // logarithm and the root that make a sample of them.
  void skip(std::uint64_t count) {
    // Rounded up because an odd last sample still uses a whole pair: 5 samples take 3 pairs. A
    // wave skipped in slices therefore lands where one skip would only if each slice but the last
    // is even.
    for (std::uint64_t pairs = (count + 1) / 2; pairs > 0; --pairs) {
      double s = 0.0;
      do {
        // The draws, their order and the test for refusal must match `PolarNormal`, or the engine
        // ends somewhere other than where making the samples would leave it.
        const double u = 2.0 * uniform64(engine) - 1.0;
        const double v = 2.0 * uniform64(engine) - 1.0;
        s = u * u + v * v;
      } while (s > 1.0 || s == 0.0);
    }
  }
};

// A wave of `length` samples drawn by `draw`, each of magnitude `peak` at most. Where its engine
// is the compilation's, that goes on from where the wave's last draw leaves it, as if the wave
// had been made now: the engine is moved past the wave here, in slices with `poll` between
// them, and the samples themselves are made only where they are read.
template <typename Draw>
Signal drawnSignal(std::uint32_t length, Draw draw, double peak,
                   const std::function<void()>& poll) {
  // A draw with another engine moves nothing outside itself. `GaussDraw::skip` relies on this
  // test, as it draws through `uniform64` and so fits the 64-bit engine only.
  if constexpr (std::is_same_v<decltype(draw.engine), std::mt19937_64>) {
    // Moves a copy, since `draw` must keep the state at the wave's start for `DrawnShape` to make
    // the samples from.
    Draw end = draw;
    for (std::uint64_t done = 0; done < length; done += Signal::POLL_ENTRIES) {
      poll();
      end.skip(std::min<std::uint64_t>(Signal::POLL_ENTRIES, length - done));
    }
    // Stored only once the whole wave is passed, so a `poll` that throws leaves the shared engine
    // where it was. The next random wave begins from here.
    CompileThreadState::current().random_i = end.engine;
  }
  return Signal(Signal::Shaped{}, length,
                std::make_shared<DrawnShape<Draw>>(std::move(draw), peak));
}

// A wave of one channel whose samples `sample(i)` makes when they are read; `peak` bounds their
// magnitude where the function knows a bound.
template <typename Sample>
Signal shaped(std::uint64_t length, Sample sample,
              double peak = std::numeric_limits<double>::infinity()) {
  return Signal(Signal::Shaped{}, length,
                std::make_shared<SampleShapeOf<Sample>>(std::move(sample), peak));
}

}  // namespace

WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable,
                                     WarningCallback warningCallback)
    : deprecatedFunctions_{{"mask", "marker"}, {"rand", "randomGauss"}},
      nonReusableFunctions_{"placeholder", "rand", "randomGauss", "randomUniform"},
      wavetable_(std::move(wavetable)),
      warningCallback_(std::move(warningCallback)) {
  // The stored functions keep the address of this object, so they are good only while the
  // generator stays where it was built.
  const auto bind = [this](Signal (WaveformGenerator::*member)(const Arguments&)) {
    return [this, member](const Arguments& args) { return (this->*member)(args); };
  };
  // The keys are the names callers use, and they can differ from the members: "sine" runs `sin`. A
  // name listed as deprecated needs its entry here too, or `call` would warn and then fail.
  functions_ = {
      {"zeros", bind(&WaveformGenerator::zeros)},
      {"ones", bind(&WaveformGenerator::ones)},
      {"sine", bind(&WaveformGenerator::sin)},
      {"cosine", bind(&WaveformGenerator::cos)},
      {"sinc", bind(&WaveformGenerator::sinc)},
      {"ramp", bind(&WaveformGenerator::ramp)},
      {"sawtooth", bind(&WaveformGenerator::sawtooth)},
      {"triangle", bind(&WaveformGenerator::triangle)},
      {"gauss", bind(&WaveformGenerator::gauss)},
      {"drag", bind(&WaveformGenerator::drag)},
      {"blackman", bind(&WaveformGenerator::blackman)},
      {"hamming", bind(&WaveformGenerator::hamming)},
      {"hann", bind(&WaveformGenerator::hann)},
      {"rect", bind(&WaveformGenerator::rect)},
      {"chirp", bind(&WaveformGenerator::chirp)},
      {"mask", bind(&WaveformGenerator::mask)},
      {"marker", bind(&WaveformGenerator::marker)},
      {"rand", bind(&WaveformGenerator::rand)},
      {"randomGauss", bind(&WaveformGenerator::randomGauss)},
      {"randomUniform", bind(&WaveformGenerator::randomUniform)},
      {"lfsrGaloisMarker", bind(&WaveformGenerator::lfsrGaloisMarker)},
      {"rrc", bind(&WaveformGenerator::rrc)},
      {"join", bind(&WaveformGenerator::join)},
      {"add", bind(&WaveformGenerator::add)},
      {"interleave", bind(&WaveformGenerator::interleave)},
      {"multiply", bind(&WaveformGenerator::multiply)},
      {"vect", bind(&WaveformGenerator::vect)},
      {"placeholder", bind(&WaveformGenerator::placeholder)},
      {"scale", bind(&WaveformGenerator::scale)},
      {"cut", bind(&WaveformGenerator::cut)},
      {"flip", bind(&WaveformGenerator::flip)},
      {"filter", bind(&WaveformGenerator::filter)},
      {"circshift", bind(&WaveformGenerator::circshift)},
  };
}

bool WaveformGenerator::functionExists(const std::string& name) const {
  return functions_.count(name) != 0 || deprecatedFunctions_.count(name) != 0;
}

// A deprecated name warns at every call, even when the wave is then reused, and still runs its own
// function, not the suggested one.
std::shared_ptr<Waveform> WaveformGenerator::call(const std::string& name,
                                                  const Arguments& arguments) {
  const auto deprecated = deprecatedFunctions_.find(name);
  if (deprecated != deprecatedFunctions_.end()) {
    warningCallback_(tableMessage(52, name, deprecated->second));
  }
  const auto function = functions_.find(name);
  if (function == functions_.end()) {
    throw WaveformGeneratorValueException(tableMessage(211, name), 0);
  }
  return getOrCreateWaveform(name, arguments, function->second);
}

// The result carries the wave twice: as a value holding its name, the form in which `readWave`
// takes a wave argument, and as the pointer itself.
std::shared_ptr<EvalResults> WaveformGenerator::eval(const std::string& name,
                                                     const Arguments& arguments) {
  auto waveform = call(name, arguments);
  auto result = newEvalResults();
  result->setValue(VAR_TYPE_WAVE, Value(waveform->name));
  result->waveform = waveform;
  return result;
}

std::shared_ptr<Waveform> WaveformGenerator::getOrCreateWaveform(const std::string& name,
                                                                 const Arguments& arguments,
                                                                 const WaveFunction& function) {
  // Functions in this set get a new wave at each call. Two calls of `randomGauss` with equal
  // arguments must differ, because the second goes on from where the first left the engine.
  if (nonReusableFunctions_.count(name) == 0) {
    if (auto existing = wavetable_->getWaveform(name, arguments)) {
      ++existing->useCount;
      return existing;
    }
  }
  calling_ = name;
  // Clears the name on every way out, a throwing function included, so that a later `beginWave` is
  // not weighed by a stale one.
  const utils::ScopeExit called([this] { calling_.clear(); });
  Signal made = function(arguments);
  // A shape's samples are made when the wave is first used (`Wavetable::loadWaveform`), and
  // weighed there by what the function's samples cost.
  if (made.shape && made.shapeQuarters == 0) {
    // Zero stands for a cost not set yet; a function that has set its own keeps it.
    made.shapeQuarters = sampleQuarters(name);
  }
  return wavetable_->newWaveform(std::move(made), name, arguments);
}

// Goes through `call`, so an equal `zeros` wave that exists already is reused and marked too. The
// mark is what makes `writeWavesToElfAbsolute` include the wave.
void WaveformGenerator::createDummyWaveform(std::uint32_t length) {
  const auto waveform = call("zeros", {Value(static_cast<unsigned>(length))});
  if (auto byName = wavetable_->getWaveform(waveform->name)) {
    byName->markedForLoad = true;
  }
}

// Every failure of the conversion comes out as a generator exception that names the argument and
// the function, so callers need to know only one family of errors.
double WaveformGenerator::readDouble(Value value, const std::string& label,
                                     const std::string& functionName) {
  if (value.tag() == Value::STRING) {
    throw WaveformGeneratorException(tableMessage(82, label, functionName));
  }
  try {
    return value.toDouble();
  } catch (const std::exception&) {
    throw WaveformGeneratorValueException(tableMessage(82, label, functionName), 0);
  }
}

// A magnitude above 1 only warns: the value is returned as given, neither clipped nor refused.
double WaveformGenerator::readDoubleAmplitude(Value value, const std::string& label,
                                              const std::string& functionName) {
  const double amplitude = readDouble(std::move(value), label, functionName);
  if (amplitude > 1.0 || amplitude < -1.0) {
    warningCallback_(tableMessage(81, functionName));
  }
  return amplitude;
}

// `argumentIndex` is the argument's position counted from 1, carried by the range errors only. The
// overflow handlers must come before the general one, which would otherwise catch them and lose
// the direction.
std::int32_t WaveformGenerator::readInt(Value value, const std::string& label,
                                        std::int32_t argumentIndex,
                                        const std::string& functionName) {
  if (value.tag() == Value::STRING) {
    throw WaveformGeneratorException(tableMessage(82, label, functionName));
  }
  try {
    return value.toInt();
  } catch (const boost::numeric::negative_overflow&) {
    throw WaveformGeneratorValueException(tableMessage(93, label, functionName, "negative"),
                                          argumentIndex);
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(tableMessage(93, label, functionName, "positive"),
                                          argumentIndex);
  } catch (const std::exception&) {
    throw WaveformGeneratorException(tableMessage(82, label, functionName));
  }
}

std::uint32_t WaveformGenerator::readUint(Value value, const std::string& label,
                                          std::int32_t argumentIndex,
                                          const std::string& functionName) {
  if (value.tag() == Value::STRING) {
    throw WaveformGeneratorException(tableMessage(82, label, functionName));
  }
  try {
    return value.toUint();
  } catch (const boost::numeric::negative_overflow&) {
    // For an unsigned argument a value below the range means a negative number and has its own
    // message; a value too large shares the one used by `readInt`.
    throw WaveformGeneratorValueException(tableMessage(91, label, functionName), argumentIndex);
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(tableMessage(93, label, functionName, "positive"),
                                          argumentIndex);
  } catch (const std::exception&) {
    throw WaveformGeneratorException(tableMessage(82, label, functionName));
  }
}

// Checks the length against wave memory at once, as a single channel, so that an oversized wave is
// refused before anything is made for it.
std::uint32_t WaveformGenerator::readLength(Value value, const std::string& label,
                                            std::int32_t argumentIndex,
                                            const std::string& functionName) {
  const std::uint32_t length = readUint(std::move(value), label, argumentIndex, functionName);
  checkFits(length, 1);
  return length;
}

void WaveformGenerator::checkFits(std::uint64_t length, std::uint64_t channels) const {
  // Both factors are below 2^48, so neither the entries nor the bits overflow.
  const std::uint64_t bits = length * channels * wavetable_->deviceConstants().sampleBits;
  // Rounds up to whole bytes: 70 bits need 9 bytes. A wave that fills the capacity exactly passes.
  if ((bits + 7) / 8 > wavetable_->waveCapacity()) {
    throw MemoryBoundException(tableMessage(49));
  }
}

// A wave argument is the name of a wave in the table. An unknown name is reported with its
// position before any loading starts.
std::shared_ptr<Waveform> WaveformGenerator::readWave(Value value, const std::string& label,
                                                      std::int32_t argumentIndex,
                                                      const std::string& functionName) {
  if (value.tag() != Value::STRING) {
    throw WaveformGeneratorException(tableMessage(83, label, functionName));
  }
  const std::string name = value.toString();
  if (!wavetable_->waveformExists(name)) {
    throw WaveformGeneratorValueException(tableMessage(87, functionName, name), argumentIndex);
  }
  auto waveform = wavetable_->getWaveform(name);
  wavetable_->loadWaveform(waveform, false);
  // The functions on waves read the samples one by one.
  if (waveform->signal.deferred()) {
    wavetable_->materialise(waveform);
  }
  return waveform;
}

// To be called before the samples are made: `entries` is how many will be held one by one, 0 for a
// wave held in short form, and `work` how many samples are counted. With `quarters` at 0 the cost
// is that of the function named in `calling_`.
void WaveformGenerator::beginWave(std::uint64_t entries, std::uint64_t work,
                                  std::uint64_t quarters) const {
  wavetable_->admit(entries);
  wavetable_->work(work, quarters != 0 ? quarters : sampleQuarters(calling_));
}

void WaveformGenerator::poll(std::uint64_t index) const {
  // True at the last index of each block, so a loop shorter than one block never asks. The work of
  // 0 adds nothing to what `beginWave` has counted.
  if (index % Signal::POLL_ENTRIES == Signal::POLL_ENTRIES - 1) {
    wavetable_->work(0);
  }
}

// ---- Shapes ----

Signal WaveformGenerator::zeros(const Arguments& args) {
  expectCount(args, "zeros", {1});
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "zeros");
  // Holds no samples, so a wave as long as wave memory costs next to nothing here.
  return Signal(Signal::Uniform{}, length, 0.0);
}

Signal WaveformGenerator::ones(const Arguments& args) {
  expectCount(args, "ones", {1});
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "ones");
  return Signal(Signal::Uniform{}, length, 1.0);
}

Signal WaveformGenerator::rect(const Arguments& args) {
  expectCount(args, "rect", {2});
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "rect");
  const double value = readDoubleAmplitude(args[1], "2 (value)", "rect");
  // A value beyond 1 draws a warning from `readDoubleAmplitude` and is kept as it is.
  return Signal(Signal::Uniform{}, length, value);
}

Signal WaveformGenerator::sin(const Arguments& args) { return periodic(args, "sine", false); }
Signal WaveformGenerator::cos(const Arguments& args) { return periodic(args, "cosine", true); }

// Shared by the periodic shapes, in the order length, optional amplitude, phase, periods. Three
// arguments mean that the amplitude is left out and is 1.
WaveformGenerator::PeriodicArguments WaveformGenerator::readPeriodicArguments(
    const Arguments& args, const std::string& name) {
  expectCount(args, name, {3, 4});
  const bool full = args.size() == 4;
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, name);
  const double amplitude = full ? readDoubleAmplitude(args[1], "2 (amplitude)", name) : 1.0;
  // Position of the phase counted from 1, so its index is p - 1 and that of the periods p. With
  // four arguments the phase is args[2] and the periods args[3]; with three they are args[1] and
  // args[2].
  const std::size_t p = full ? 3 : 2;
  const double phase = readDouble(args[p - 1], label(p, "phase offset"), name);
  const std::string periodsLabel = label(p + 1, "number of periods");
  const double periods = readDouble(args[p], periodsLabel, name);
  // Zero periods are allowed and give a constant wave.
  if (periods < 0.0) {
    throw WaveformGeneratorValueException(tableMessage(91, periodsLabel, name),
                                          static_cast<std::int64_t>(p + 1));
  }
  return {length, amplitude, phase, periods};
}

Signal WaveformGenerator::periodic(const Arguments& args, const std::string& name, bool cosine) {
  const PeriodicArguments wave = readPeriodicArguments(args, name);
  // The whole angle the wave covers, in radians. With 8 samples and one period, sample 2 is at 2 *
  // 2 pi / 8 = pi / 2.
  const double w = (wave.periods + wave.periods) * pi;
  const double n = static_cast<double>(wave.length);
  // The closure copies what it needs, because it runs after this function has returned.
  return shaped(
      wave.length,
      [=](std::uint64_t i) {
        const double x = (static_cast<double>(i) * w) / n + wave.phase;
        return wave.amplitude * (cosine ? std::cos(x) : std::sin(x));
      },
      std::abs(wave.amplitude));
}

// The rise takes the whole period, so the wave jumps from the amplitude to its negative halfway
// through.
Signal WaveformGenerator::sawtooth(const Arguments& args) {
  return triangleShape(args, "sawtooth", 1.0);
}
// Rise and fall take half a period each, which puts the peak at a quarter and the trough at three
// quarters.
Signal WaveformGenerator::triangle(const Arguments& args) {
  return triangleShape(args, "triangle", 0.5);
}

Signal WaveformGenerator::triangleShape(const Arguments& args, const std::string& name,
                                        double riseFraction) {
  const auto [length, amplitude, phase, periods] = readPeriodicArguments(args, name);
  return genericTriangle(length, amplitude, periods, riseFraction, phase);
}

// One period starts at 0, climbs to the amplitude, falls to its negative and climbs back to 0; the
// rise is split into two equal halves around the fall. A triangle with a period of 100 samples has
// halves of 25 and a fall of 50, so sample 25 is at the peak, 50 at zero and 75 at the trough.
Signal WaveformGenerator::genericTriangle(std::uint32_t length, double amplitude, double periods,
                                          double riseFraction, double phase) {
  const double n = static_cast<double>(length);
  const double h = 0.5 * riseFraction;
  const double f = 1.0 - riseFraction;
  const auto shape = [&](double x) {
    // x is the position within one period, as a fraction of the period.
    if (x < h) {
      return (x / h) * amplitude;
    }
    // With a rise fraction of 1, `f` is 0 and this test cannot hold once the first has failed, so
    // the division by `f` is never reached.
    if (x < h + f) {
      return (1.0 - (x - h) / f) * 2.0 * amplitude - amplitude;
    }
    return ((x - h - f) / h) * amplitude - amplitude;
  };
  // Handled apart, since the period below would come from a division by zero.
  if (periods == 0.0) {
    // An infinitely long period holds the value of the phase's position in it.
    double x = std::fmod(phase / twoPi, 1.0);
    if (x < 0.0) {
      // `fmod` keeps the sign of its operand: -0.25 becomes 0.75, which for a triangle is the
      // trough.
      x += 1.0;
    }
    // Worked out now and captured by value, because `shape` refers to locals that are gone when
    // samples are read.
    const double value = shape(x);
    return shaped(length, [value](std::uint64_t) { return value; });
  }
  const double period = n / periods;
  const double halfRise = (period * riseFraction) * 0.5;
  const double fall = (1.0 - riseFraction) * period;
  // The phase in samples: pi with a period of 100 shifts the wave by 50.
  const double offset = (phase / twoPi) * period;
  return shaped(length, [=](std::uint64_t i) {
    double x = std::fmod(static_cast<double>(i) + offset, period);
    if (x < 0.0) {
      // A negative phase lands in the period before; folded into this one, every sample
      // stays on the shape.
      x += period;
    }
    if (x < halfRise) {
      return (x / halfRise) * amplitude;
    }
    // The same three pieces as in `shape`, measured in samples instead of fractions; a sawtooth's
    // `fall` of 0 again leaves this branch untaken.
    if (x < halfRise + fall) {
      return (1.0 - (x - halfRise) / fall) * 2.0 * amplitude - amplitude;
    }
    return ((x - halfRise - fall) / halfRise) * amplitude - amplitude;
  });
}

Signal WaveformGenerator::sinc(const Arguments& args) {
  expectCount(args, "sinc", {3, 4});
  const bool full = args.size() == 4;
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "sinc");
  const double amplitude = full ? readDoubleAmplitude(args[1], "2 (amplitude)", "sinc") : 1.0;
  const std::size_t p = full ? 3 : 2;
  const std::string positionLabel = label(p, "position");
  const std::uint32_t position =
      readUint(args[p - 1], positionLabel, static_cast<std::int32_t>(p), "sinc");
  const std::string betaLabel = label(p + 1, "beta");
  const double beta = readDouble(args[p], betaLabel, "sinc");
  // A centre beyond the end only warns; the wave then shows the part of the curve that leads up to
  // it.
  if (position > length) {
    warningCallback_(tableMessage(92, positionLabel, "sinc"));
  }
  // A beta of 0 would make `x` zero at every sample and the quotient below 0 / 0.
  if (utils::floatEqual(beta, 0.0)) {
    throw WaveformGeneratorValueException(tableMessage(95, betaLabel, "sinc"),
                                          static_cast<std::int64_t>(p + 1));
  }
  // Sets the spacing of the zeros, the first of which lies length / (2 * beta) samples from the
  // centre: 10 samples for length 100 and beta 5.
  const double w = (beta + beta) * pi;
  const double n = static_cast<double>(length);
  return shaped(length, [=](std::uint64_t i) {
    // At the centre sin(x) / x is 0 / 0, so its limit of 1 is used.
    if (i == position) {
      return amplitude;
    }
    // Subtracted as doubles, since the unsigned difference would wrap for samples before the
    // centre.
    const double x = ((static_cast<double>(i) - static_cast<double>(position)) * w) / n;
    return (std::sin(x) / x) * amplitude;
  });
}

Signal WaveformGenerator::gauss(const Arguments& args) { return gaussShape(args, "gauss", false); }
Signal WaveformGenerator::drag(const Arguments& args) { return gaussShape(args, "drag", true); }

// `gauss` and `drag` share their arguments and checks; `derivative` selects the slope of the bell
// instead of the bell.
Signal WaveformGenerator::gaussShape(const Arguments& args, const std::string& name,
                                     bool derivative) {
  expectCount(args, name, {3, 4});
  const bool full = args.size() == 4;
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, name);
  const double amplitude = full ? readDoubleAmplitude(args[1], "2 (amplitude)", name) : 1.0;
  const std::size_t p = full ? 3 : 2;
  const std::string positionLabel = label(p, "position");
  const double position = readDouble(args[p - 1], positionLabel, name);
  const std::string sigmaLabel = label(p + 1, "sigma");
  const double sigma = readDouble(args[p], sigmaLabel, name);
  // The position is compared as the device's unsigned sample index would hold it.
  const double truncated = std::trunc(position);
  // Truncation is towards zero, so a position of -0.5 does not warn. The shape itself uses the
  // position with its fraction.
  const bool beyond = truncated < 0.0 || truncated > static_cast<double>(length);
  if (beyond) {
    warningCallback_(tableMessage(92, positionLabel, name));
  }
  // Both shapes divide by sigma or its square.
  if (utils::floatEqual(sigma, 0.0)) {
    throw WaveformGeneratorException(tableMessage(95, sigmaLabel, name));
  }
  const double twoSigma2 = (sigma * sigma) * 2.0;
  const double sigma2 = sigma * sigma;
  // Scales the slope so that its peak equals the amplitude. One positive sigma before the
  // position, the exponential is exp(-0.5) and d / sigma2 is 1 / sigma, and their product with `k`
  // is the amplitude.
  const double k = amplitude / (0.6065306597126334 / sigma);
  return shaped(
      length,
      [=](std::uint64_t i) {
        if (derivative) {
          // Taken as position minus index, so that for a positive amplitude and sigma the lobe
          // before the centre is positive and the one after it negative.
          const double d = position - static_cast<double>(i);
          return std::exp((-d * d) / twoSigma2) * ((d / sigma2) * k);
        }
        const double d = static_cast<double>(i) - position;
        return std::exp((-d * d) / twoSigma2) * amplitude;
      },
      derivative ? std::numeric_limits<double>::infinity() : std::abs(amplitude));
}

Signal WaveformGenerator::ramp(const Arguments& args) {
  expectCount(args, "ramp", {3});
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "ramp");
  const double start = readDouble(args[1], "2 (start level)", "ramp");
  const double end = readDouble(args[2], "3 (end level)", "ramp");
  // Levels outside -1 to 1 are errors here, unlike the amplitudes of other shapes, which only
  // warn.
  if (start > 1.0 || start < -1.0) {
    throw WaveformGeneratorValueException(tableMessage(84, "2", "ramp"), 2);
  }
  if (end > 1.0 || end < -1.0) {
    throw WaveformGeneratorValueException(tableMessage(84, "3", "ramp"), 3);
  }
  // One sample leaves no interval to divide by, so it takes the end level.
  if (length == 1) {
    return shaped(length, [end](std::uint64_t) { return end; });
  }
  // Both ends are included: 5 samples from 0 to 1 have 4 intervals and give 0, 0.25, 0.5, 0.75, 1.
  const double intervals = static_cast<double>(length - 1);
  return shaped(length, [=](std::uint64_t i) {
    return (static_cast<double>(i) * (end - start)) / intervals + start;
  });
}

Signal WaveformGenerator::blackman(const Arguments& args) { return window(args, "blackman"); }
Signal WaveformGenerator::hamming(const Arguments& args) { return window(args, "hamming"); }
Signal WaveformGenerator::hann(const Arguments& args) { return window(args, "hann"); }

// `blackman` needs one more argument than the other two, its alpha, which comes last. Two
// arguments thus mean length and alpha for `blackman`, but length and amplitude for `hann` and
// `hamming`.
Signal WaveformGenerator::window(const Arguments& args, const std::string& name) {
  const bool isBlackman = name == "blackman";
  if (isBlackman) {
    expectCount(args, name, {2, 3});
  } else {
    expectCount(args, name, {1, 2});
  }
  const bool withAmplitude = args.size() == (isBlackman ? 3u : 2u);
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, name);
  const double amplitude =
      withAmplitude ? readDoubleAmplitude(args[1], "2 (amplitude)", name) : 1.0;
  double alpha = 0.0;
  if (isBlackman) {
    const std::size_t p = withAmplitude ? 3 : 2;
    alpha = readDouble(args[p - 1], label(p, "alpha"), name);
  }
  const double a0 = (1.0 - alpha) * 0.5;
  const bool hann = name == "hann";
  const bool hamming = name == "hamming";
  // The window at position `i` of `intervals`, symmetric with both ends included. It copies its
  // values, so the closures below can hold it after the return.
  const auto sample = [=](double i, double intervals) {
    if (hann) {
      // For 5 samples at amplitude 1 this gives 0, 0.5, 1, 0.5, 0.
      return (1.0 - std::cos((i * twoPi) / intervals)) * (0.5 * amplitude);
    }
    if (hamming) {
      // Does not reach zero at the ends: the first sample is about 0.08 of the amplitude.
      return (0.54 + (-0.45999999999999996) * std::cos((i * twoPi) / intervals)) * amplitude;
    }
    // With an alpha of 0.16, `a0` is 0.42; the terms then add up to 0.42 + 0.5 + 0.08 = 1 at the
    // centre and cancel to 0 at the ends.
    return (a0 - 0.5 * std::cos((i * twoPi) / intervals) +
            (alpha * 0.5) * std::cos((i * fourPi) / intervals)) *
           amplitude;
  };
  if (length == 1) {
    // A single sample sits at the centre of the window.
    return shaped(length, [sample](std::uint64_t) { return sample(1.0, 2.0); });
  }
  // A length of 1 has to be handled before this, as it would make the divisor 0.
  const double intervals = static_cast<double>(length - 1);
  return shaped(length, [=](std::uint64_t i) { return sample(static_cast<double>(i), intervals); });
}

// The optional arguments come in a fixed order: three are length, start and stop frequency; a
// fourth adds the initial phase at the end; only with five is the second one an amplitude.
Signal WaveformGenerator::chirp(const Arguments& args) {
  if (args.size() < 3 || args.size() > 5) {
    throw WaveformGeneratorException(tableMessage(89, "chirp", 3, 4, args.size()));
  }
  const bool full = args.size() == 5;
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "chirp");
  const double amplitude = full ? readDoubleAmplitude(args[1], "2 (amplitude)", "chirp") : 1.0;
  // Position of the start frequency counted from 1. The phase index p + 1 is 3 with four arguments
  // and 4 with five, the last one either way.
  const std::size_t p = full ? 3 : 2;
  const double f0 = readDouble(args[p - 1], label(p, "start frequency"), "chirp");
  const double f1 = readDouble(args[p], label(p + 1, "stop frequency"), "chirp");
  const double phase =
      args.size() >= 4 ? readDouble(args[p + 1], label(p + 2, "initial phase"), "chirp") : 0.0;
  const double n = static_cast<double>(length);
  // Frequencies are in periods per sample, so 0.25 advances the phase by a quarter turn each
  // sample.
  const double w0 = twoPi * f0;
  // Half the change of angular frequency per sample. The slope of the phase is w0 + 2 * kappa * t,
  // which starts at 2 pi f0 and would reach 2 pi f1 at t = n.
  const double kappa = (((f1 - f0) / n) * twoPi) * 0.5;
  // Zeros up to a whole number of 16 samples.
  const std::uint64_t total = (static_cast<std::uint64_t>(length) + 15) / 16 * 16;
  // A length of 20 gives a total of 32.
  Signal signal = shaped(
      total,
      [=](std::uint64_t i) {
        const double t = static_cast<double>(i);
        return std::sin(t * t * kappa + (phase + t * w0)) * amplitude;
      },
      std::abs(amplitude));
  // Records where the chirp ends, as the signal's own length now includes the zeros after it.
  signal.shapeLength = length;
  return signal;
}

Signal WaveformGenerator::mask(const Arguments& args) { return markerImpl(args, true); }
Signal WaveformGenerator::marker(const Arguments& args) { return markerImpl(args, false); }

// `mask` and `marker` differ only in the names their messages use.
Signal WaveformGenerator::markerImpl(const Arguments& args, bool isMask) {
  const std::string name = isMask ? "mask" : "marker";
  expectCount(args, name, {2});
  const std::uint32_t length =
      readLength(args[0], "1 (" + std::string(isMask ? "length" : "samples") + ")", 1, name);
  const std::int32_t value =
      readInt(args[1], "2 (" + std::string(isMask ? "mask" : "markerValue") + ")", 2, name);
  // A negative value becomes a large unsigned one and so meets the test below: -1 warns and ends
  // as marker value 3.
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (bits > 3) {
    warningCallback_(tableMessage(96, bits, bits & 3u, name));
    bits &= 3u;
  }
  // Held as its value and marker, and counted as the work of the samples it stands for.
  beginWave(0, length);
  return Signal(Signal::Uniform{}, length, 0.0, static_cast<std::uint8_t>(bits));
}

// ---- Random and pulse-shaping waves ----

Signal WaveformGenerator::rand(const Arguments& args) {
  return gaussianNoise(args, "rand", true);
}

Signal WaveformGenerator::randomGauss(const Arguments& args) {
  return gaussianNoise(args, "randomGauss", false);
}

// Reads length, optional amplitude, mean and deviation. The amplitude scales the finished sample,
// mean included: amplitude 0.5, mean 0.2 and deviation 0.1 give noise around 0.1 with a deviation
// of 0.05.
Signal WaveformGenerator::gaussianNoise(const Arguments& args, const std::string& name,
                                        bool privateEngine) {
  expectCount(args, name, {3, 4});
  const bool full = args.size() == 4;
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, name);
  const double amplitude = full ? readDoubleAmplitude(args[1], "2 (amplitude)", name) : 1.0;
  const std::size_t p = full ? 3 : 2;
  const double mean = readDouble(args[p - 1], label(p, "mean"), name);
  const double deviation = readDouble(args[p], label(p + 1, "standard deviation"), name);
  // Starts with no variate kept, so each wave begins a new pair, as `GaussDraw::skip` expects.
  const PolarNormal<std::function<double()>> normal(mean, deviation);
  const auto polled = [this] { wavetable_->work(0); };
  const double unbounded = std::numeric_limits<double>::infinity();
  // Equal arguments give equal samples at each call, and the shared engine does not move.
  if (privateEngine) {
    // Its own engine from a fixed seed: the samples depend on nothing else.
    return drawnSignal(length, GaussDraw<std::minstd_rand>{std::minstd_rand(1u), normal, amplitude},
                       unbounded, polled);
  }
  // The engine's draws past the wave, plain samples' worth; the samples are counted where
  // they are made.
  beginWave(0, length, PLAIN_SAMPLE_QUARTERS);
  // Takes a copy of the shared engine as the wave's start; `drawnSignal` then moves the shared one
  // past the wave.
  return drawnSignal(
      length,
      GaussDraw<std::mt19937_64>{CompileThreadState::current().random_i, normal, amplitude},
      unbounded, polled);
}

Signal WaveformGenerator::randomUniform(const Arguments& args) {
  expectCount(args, "randomUniform", {1, 2});
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "randomUniform");
  const double amplitude =
      args.size() == 2 ? readDoubleAmplitude(args[1], "2 (amplitude)", "randomUniform") : 1.0;
  // Counted before the engine is moved, which happens inside `drawnSignal`; no entries are
  // admitted because none are made yet.
  beginWave(0, length, PLAIN_SAMPLE_QUARTERS);
  return drawnSignal(length, UniformDraw{CompileThreadState::current().random_i, amplitude},
                     std::abs(amplitude), [this] { wavetable_->work(0); });
}

Signal WaveformGenerator::lfsrGaloisMarker(const Arguments& args) {
  const std::string name = "lfsrGaloisMarker";
  expectCount(args, name, {4});
  const std::uint32_t samples = readLength(args[0], "1 (samples)", 1, name);
  const std::uint32_t markerBit = readUint(args[1], "2 (markerBit)", 2, name);
  // The sequence drives a single marker, so the value 3, which stands for both bits, is refused.
  if (markerBit != 1 && markerBit != 2) {
    throw WaveformGeneratorException(tableMessage(97, markerBit, "2 (markerBit)"));
  }
  const std::uint32_t polynomial = readUint(args[2], "3 (polynomial)", 3, name);
  const std::uint32_t initial = readUint(args[3], "4 (initial)", 4, name);
  // From zero the register would shift out zeros for ever and the marker would never be set.
  if (initial == 0) {
    throw WaveformGeneratorException(tableMessage(98, "4 (initial)"));
  }
  std::uint32_t state = initial;
  // Unlike the shapes, this wave is written out at once, because each sample needs the state left
  // by the one before. Its entries are therefore admitted in full.
  beginWave(samples, samples);
  Signal signal(samples);
  for (std::uint32_t i = 0; i < samples; ++i) {
    poll(i);
    // The bit is read before the shift and decides both the marker and the feedback. From state 1
    // with polynomial 12 the states are 1, 12, 6, 3, 13 and the first four markers 1, 0, 0, 1.
    const std::uint32_t out = state & 1u;
    state >>= 1;
    if (out == 1) {
      state ^= polynomial;
    }
    // The sample stays 0 and the sequence lives in the marker byte alone; `append` also adds the
    // bit to the channel's mask.
    signal.append(0.0, out == 1 ? static_cast<std::uint8_t>(markerBit) : 0);
  }
  return signal;
}

// Three arguments are length, position and beta; a fourth puts the amplitude in second place, and
// a fifth adds the width at the end.
Signal WaveformGenerator::rrc(const Arguments& args) {
  expectCount(args, "rrc", {3, 4, 5});
  const bool withAmplitude = args.size() >= 4;
  const std::uint32_t length = readLength(args[0], "1 (length)", 1, "rrc");
  const double amplitude =
      withAmplitude ? readDoubleAmplitude(args[1], "2 (amplitude)", "rrc") : 1.0;
  const std::size_t p = withAmplitude ? 3 : 2;
  const std::string positionLabel = label(p, "position");
  const double position = readDouble(args[p - 1], positionLabel, "rrc");
  const double beta = readDouble(args[p], label(p + 1, "beta"), "rrc");
  const double width = args.size() == 5 ? readDouble(args[4], "5 (width)", "rrc") : 1.0;
  if (std::trunc(position) > static_cast<double>(length)) {
    warningCallback_(tableMessage(92, positionLabel, "rrc"));
  }
  const double q = 4.0 * beta;
  // The limit of the general formula at the centre, where its numerator and denominator are both
  // 0.
  const double centre = q / pi + (1.0 - beta);
  // Stands in for the general formula where u is 1 or -1 and its factor 1 - u * u is 0.
  const double edge = (1.6366197723675815 * std::sin(pi / q) + 0.3633802276324186 * std::cos(pi / q)) *
                      (beta / 1.4142135623730951);
  return shaped(length, [=](std::uint64_t i) {
    // The width scales time around the position: at 0.1, t reaches 1 ten samples after it.
    const double t = (static_cast<double>(i) - position) * width;
    double value = 0.0;
    if (t == 0.0) {
      value = centre;
    } else if (t == 1.0 / q || t == -1.0 / q) {
      // For a beta of 0.25, q is 1 and these points are t = 1 and t = -1. With a beta of 0, 1 / q
      // is infinite and no sample gets here; the formula below then reduces to sin(pi t) / (pi t).
      value = edge;
    } else {
      const double pt = pi * t;
      const double u = q * t;
      value = (std::cos((1.0 + beta) * pt) * u + std::sin((1.0 - beta) * pt)) / ((1.0 - u * u) * pt);
    }
    return value * amplitude;
  });
}

}  // namespace vornak
