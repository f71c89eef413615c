/*
 * Exercises the wave functions by name through a WaveformGenerator that registers its results in a
 * Wavetable, and compares samples, markers, warnings and exceptions with values worked out
 * independently. A wave may come back as a mere description with no samples, so the tests either
 * materialise it first or check that it is still empty. Operand waves are registered in the table
 * and passed to later calls by their generated names. The random functions draw from an engine
 * held in the per-thread compile state, which is why that state is reset before the tests and at
 * chosen points inside them.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

class WaveFunctions : public ::testing::Test {
protected:
  // The members are initialised in this order: the table needs the constants and the generator
  // needs the table. The warning callback writes through `this` into `warnings`, so the generator
  // must not outlive the fixture.
  DeviceConstants constants = getDeviceConstants(AWG_DEVICE_OSTREL);
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(constants, 0, 0, "");
  std::vector<std::string> warnings;
  WaveformGenerator generator{table, [this](const std::string& text) { warnings.push_back(text); }};

  // Restarts the shared random engine, so that a test sees the same draws whether it runs alone or
  // after others.
  void SetUp() override { CompileThreadState::current().resetScopeCounters(); }

  // The samples of a wave, made if the wave only describes them.
  std::vector<double> samples(const std::string& name, const std::vector<Value>& args) {
    const auto wave = generator.call(name, args);
    // Some functions return only a description whose sample vector is still empty. Without this
    // step such a wave would be compared as having no samples.
    table->materialise(wave);
    return wave->signal.samples;
  }

  // Registers literal samples as a one-channel wave and returns the name the table gave it, which
  // is how a wave is passed as an argument. The same base name can be used again: two waves made
  // from "a" are told apart by the returned name.
  std::string named(const std::string& function, const std::vector<double>& values) {
    auto wave = table->newWaveform(Signal(values, 1), function, {});
    return wave->name;
  }
};

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  // The size check is an assertion because the loop indexes both vectors by the expected size. It
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The tolerance is absolute up to magnitude 1 and relative above it: an expected 30 allows
    // 3e-11.
    const double tolerance = std::max(1e-12, std::abs(expected[i]) * 1e-12);
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
  }
}

TEST_F(WaveFunctions, shapes_match_their_closed_forms) {
  const double h = std::sqrt(0.5);
  // The arguments are length, amplitude, phase and periods. One period over 8 samples steps by
  // pi/4, so sample 1 is sin(pi/4) = sqrt(0.5).
  expectNear(samples("sine", {8u, 1.0, 0, 1}), {0, h, 1, h, 0, -h, -1, -h});
  // With three arguments the amplitude is left out and counts as 1, while phase and periods move
  // one place forward.
  expectNear(samples("sine", {8u, 0, 1}), {0, h, 1, h, 0, -h, -1, -h});
  expectNear(samples("cosine", {4u, 0, 0}), {1, 1, 1, 1});
  // The window spans length - 1 steps, so both ends are reached: sample 1 of 5 is 0.5 * (1 - cos(2
  // * pi / 4)) = 0.5.
  expectNear(samples("hann", {5u}), {0, .5, 1, .5, 0});
  expectNear(samples("hamming", {5u}), {.08, .54, 1, .54, .08});
  expectNear(samples("triangle", {8u, 1.0, 0, 1}), {0, .5, 1, .5, 0, -.5, -1, -.5});
  // The sawtooth climbs by 2/8 per sample and wraps at half a period: sample 3 is 0.75 and sample
  // 4 is -1 rather than 1.
  expectNear(samples("sawtooth", {8u, 1.0, 0, 1}), {0, .25, .5, .75, -1, -.75, -.5, -.25});
  expectNear(samples("ramp", {5u, -1, 1}), {-1, -.5, 0, .5, 1});
  // A ramp of one sample has no step to divide by and gives the end value, not the start value.
  expectNear(samples("ramp", {1u, -1, 0.5}), {0.5});
  // Centre 2 and sigma 1: sample 0 lies two sigmas away and gives exp(-4 / 2) = exp(-2).
  expectNear(samples("gauss", {5u, 2, 1}),
             {std::exp(-2.0), std::exp(-0.5), 1, std::exp(-0.5), std::exp(-2.0)});
  // The derivative shape is scaled so that it peaks at the amplitude, one sigma either side of the
  // centre. With centre 2 and sigma 1 that is +1 at sample 1, 0 at the centre and -1 at sample 3.
  const auto drag = samples("drag", {5u, 1.0, 2, 1});
  EXPECT_NEAR(drag[1], 1.0, 1e-12);
  EXPECT_NEAR(drag[2], 0.0, 1e-12);
  EXPECT_NEAR(drag[3], -1.0, 1e-12);
  // Sample 2 is the centre, where sin(x) / x is 0 / 0 and the limit 1 has to be used.
  EXPECT_DOUBLE_EQ(samples("sinc", {5u, 2u, 0.5})[2], 1.0);
  // Both special points of the root raised cosine occur here. The centre is 1 + 0.25 * (4 / pi -
  // 1) = 1.0683, and at distance 1 the term 4 * beta * t is exactly 1, which zeroes the usual
  // denominator and calls for the limit value -0.0642.
  expectNear(samples("rrc", {3u, 1, 0.25}),
             {-0.06423715577699857, 1.0683098861837907, -0.06423715577699857});
  // With beta 0.5 the neighbours of the centre use the ordinary formula: at distance 1 it is 1 /
  // (pi * (1 - 4)) = -0.1061.
  expectNear(samples("rrc", {5u, 2, 0.5}),
             {0.04244131815783876, -0.10610329539459686, 1.1366197723675815,
              -0.10610329539459686, 0.04244131815783876});
  // Windows of one sample give their centre value; zero periods the value at the phase.
  expectNear(samples("hann", {1u}), {1.0});
  expectNear(samples("hamming", {1u}), {1.0});
  expectNear(samples("triangle", {3u, 1.0, 0, 0}), {0, 0, 0});
  // The phase is pi/2, a quarter turn, where the triangle has its peak.
  expectNear(samples("triangle", {2u, 1.0, 1.5707963267948966, 0}), {1, 1});
  EXPECT_TRUE(warnings.empty());
}

TEST_F(WaveFunctions, chirp_pads_to_sixteen_and_markers_cap_their_value) {
  // The length is rounded up to a multiple of 16, so 20 becomes 32 and samples 20 to 31 are zeros.
  // A length of 32 is kept as it is.
  const auto chirp = generator.call("chirp", {20u, 0.0, 0.1});
  table->materialise(chirp);
  EXPECT_EQ(chirp->signal.samples.size(), 32u);
  EXPECT_EQ(chirp->signal.length, 32u);
  for (std::size_t i = 20; i < 32; ++i) {
    EXPECT_EQ(chirp->signal.samples[i], 0.0);
  }
  EXPECT_EQ(samples("chirp", {32u, 0.0, 0.1}).size(), 32u);

  // Although the warning says capped, the results match keeping the low two bits: 5 is binary 101,
  // which leaves 01 = 1, not the maximum 3.
  const auto capped = generator.call("marker", {4u, 5});
  // Described until read: four zeros with the capped marker.
  EXPECT_TRUE(capped->signal.samples.empty());
  capped->signal.materialise();
  EXPECT_EQ(capped->signal.samples, (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(capped->signal.markers, (std::vector<std::uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(capped->signal.markerBits, (MarkerBitsPerChannel{1}));
  // A negative marker value wraps to 32 bits unsigned: -1 becomes 4294967295, whose low two bits
  // give 3.
  generator.call("marker", {4u, -1});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "marker value 5 is larger than the maximum possible value 3, will be capped to 1");
  EXPECT_EQ(warnings[1],
            "marker value 4294967295 is larger than the maximum possible value 3, will be capped to 3");
}

// Each case expects one exact message. Argument positions count from 1 as the caller wrote them,
// so the number of periods of a sine is argument 3 in the short form and argument 4 in the long
// one. An unknown function raises the value exception with index 0, which differs from -1, the
// marker for the plain exception.
TEST_F(WaveFunctions, argument_errors_name_the_argument) {
  struct Case {
    std::string function;
    std::vector<Value> args;
    std::string text;
    std::int64_t index;  // -1: no value exception
  };
  // The two marker overflows bracket the accepted range: 5e9 is above the largest 32-bit unsigned
  // number and -3e9 is below the smallest signed one, whereas -1 is accepted elsewhere and wraps.
  const std::vector<Case> cases = {
      {"zeros", {1u, 2u}, "function 'zeros' expects 1 argument(s), 2 argument(s) given", -1},
      {"chirp", {1u, 2u, 3u, 4u, 5u, 6u},
       "function 'chirp' expects 3 or 4 arguments, 6 argument(s) given", -1},
      {"zeros", {"w"}, "argument 1 (length) of zeros must be a const", -1},
      {"zeros", {-1}, "argument 1 (length) of zeros must be positive", 1},
      {"sine", {8u, 0, -1}, "argument 3 (number of periods) of sine must be positive", 3},
      {"sine", {8u, 1.0, 0, -1}, "argument 4 (number of periods) of sine must be positive", 4},
      {"marker", {4u, 5e9}, "argument 2 (markerValue) of marker out of range, positive overflow", 2},
      {"marker", {4u, -3e9}, "argument 2 (markerValue) of marker out of range, negative overflow", 2},
      {"sinc", {5u, 2u, 0.0}, "argument 3 (beta) of sinc is not allowed to be 0", 3},
      {"gauss", {5u, 2, 0.0}, "argument 3 (sigma) of gauss is not allowed to be 0", -1},
      {"ramp", {5u, 1.5, 0}, "argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2},
      {"lfsrGaloisMarker", {8u, 3u, 12u, 1u}, "2 (markerBit) value 3 must be 1 or 2", -1},
      {"lfsrGaloisMarker", {8u, 1u, 12u, 0u}, "argument 4 (initial), LFSR initial value, can't be 0", -1},
      {"nosuch", {}, "calling unknown function 'nosuch'", 0},
      {"add", {"missing", "other"}, "tried to 'add' the unknown waveform 'missing'", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + ": " + c.text);
    try {
      generator.call(c.function, c.args);
      // Reached only if the call returned normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const WaveformGeneratorValueException& e) {
      EXPECT_EQ(e.what(), c.text);
      EXPECT_EQ(e.argumentIndex(), c.index);
    } catch (const WaveformGeneratorException& e) {
      EXPECT_EQ(e.what(), c.text);
      // An exception that arrives here carries no argument index, so the case must have been
      // declared with -1.
      EXPECT_EQ(c.index, -1);
    }
  }
  // A refused call must leave nothing behind in the table.
  EXPECT_TRUE(table->waveforms().empty());
}

// An equal call returns the very same wave object and raises its use count. Equality covers the
// kind of each argument and not just its number, so 1024u and 1024.0 make two waves.
TEST_F(WaveFunctions, equal_calls_reuse_one_wave_unless_kinds_differ) {
  const auto first = generator.call("sine", {1024u, 1.0, 0, 4});
  const auto second = generator.call("sine", {1024u, 1.0, 0, 4});
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->useCount, 2);
  EXPECT_EQ(table->waveforms().size(), 1u);

  const auto unsignedLength = generator.call("zeros", {1024u});
  const auto doubleLength = generator.call("zeros", {1024.0});
  EXPECT_NE(unsignedLength, doubleLength);

  // A wave marked as modified may no longer match its arguments, so the next equal call makes a
  // new one.
  first->modified = true;
  EXPECT_NE(generator.call("sine", {1024u, 1.0, 0, 4}), first);

  // Never reused, whatever the arguments.
  EXPECT_NE(generator.call("randomUniform", {4u}), generator.call("randomUniform", {4u}));

  // The deprecation warning comes with each call, even when the arguments repeat.
  warnings.clear();
  generator.call("mask", {4u, 1});
  generator.call("mask", {4u, 1});
  EXPECT_EQ(warnings, (std::vector<std::string>(2, "function 'mask' is deprecated, please use 'marker'")));
  EXPECT_TRUE(generator.functionExists("rand"));
  EXPECT_FALSE(generator.functionExists("nosuch"));

  // The two dummies and the later zeros call share one wave, hence a use count of 3. The dummy is
  // already marked for load, and the zeros call inherits that.
  generator.createDummyWaveform(256);
  generator.createDummyWaveform(256);
  const auto dummy = generator.call("zeros", {256u});
  EXPECT_TRUE(dummy->markedForLoad);
  EXPECT_EQ(dummy->useCount, 3);
}

// Pure reference of the polar method over the 64-bit engine with its default seed.
std::vector<double> gaussOracle(std::size_t n, double mean, double deviation, std::uint64_t skip) {
  std::mt19937_64 engine(5489u);
  // Skips raw engine draws, not samples: an accepted pair of samples costs two draws and a
  // rejected pair costs two more.
  engine.discard(skip);
  std::vector<double> out;
  bool kept = false;
  double saved = 0;
  while (out.size() < n) {
    // The method yields samples in pairs. The second of a pair is handed out before the engine is
    // asked again, so 7 samples need 4 accepted pairs and the last spare is dropped.
    if (kept) {
      kept = false;
      out.push_back(saved * deviation + mean);
      continue;
    }
    double u, v, s;
    do {
      // Dividing by 2 to the power 64 and rescaling maps a draw onto -1 to 1. u must be drawn
      // before v, since swapping them would exchange the samples of each pair.
      u = 2.0 * (static_cast<double>(engine()) / 18446744073709551616.0) - 1.0;
      v = 2.0 * (static_cast<double>(engine()) / 18446744073709551616.0) - 1.0;
      s = u * u + v * v;
    } while (s > 1.0 || s == 0.0);
    // The loop above rejects s == 0 because the logarithm and the division would both fail there,
    // and s > 1 because the root would be taken of a negative number.
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    saved = v * f;
    kept = true;
    out.push_back(u * f * deviation + mean);
  }
  return out;
}

TEST_F(WaveFunctions, random_waves_follow_the_engine_and_repeat_per_compilation) {
  const auto first = samples("randomGauss", {7u, 0.1, 0.5});
  expectNear(first, gaussOracle(7, 0.1, 0.5, 0));
  // Equal arguments, but the shared engine has moved on, so the samples differ from the first
  // wave.
  const auto next = samples("randomGauss", {7u, 0.1, 0.5});
  EXPECT_NE(first, next);
  // A new compilation starts the shared engine afresh.
  CompileThreadState::current().resetScopeCounters();
  EXPECT_EQ(samples("randomGauss", {7u, 0.1, 0.5}), first);

  // The deprecated generator has its own engine, seeded on every call.
  EXPECT_EQ(samples("rand", {5u, 0.0, 1.0}), samples("rand", {5u, 0.0, 1.0}));

  // The register starts at 1, outputs its lowest bit, shifts right and, when that bit was 1, is
  // combined with 12 by exclusive or. The states 1, 12, 6, 3, 13, 10, 5, 14 have the lowest bits
  // 1, 0, 0, 1, 1, 0, 1, 0.
  const auto lfsr = generator.call("lfsrGaloisMarker", {8u, 1u, 12u, 1u});
  EXPECT_EQ(lfsr->signal.markers, (std::vector<std::uint8_t>{1, 0, 0, 1, 1, 0, 1, 0}));
  EXPECT_EQ(lfsr->signal.samples, std::vector<double>(8, 0.0));

  const auto uniform = samples("randomUniform", {1000u, 0.5});
  for (const double v : uniform) {
    // The amplitude 0.5 gives a half-open range: -0.5 can occur, +0.5 cannot.
    EXPECT_GE(v, -0.5);
    EXPECT_LT(v, 0.5);
  }

  // Held as the engine's state, made when read: read out of order, the samples are the same,
  // and the shared engine went on as if they had been made at once.
  CompileThreadState::current().resetScopeCounters();
  const auto drawn = generator.call("randomGauss", {7u, 0.1, 0.5});
  EXPECT_TRUE(drawn->signal.samples.empty());
  std::vector<double> tail(3);
  std::vector<std::uint8_t> markers(3);
  // Reads 3 entries from position 4, which are the last three of the seven, before anything
  // earlier has been read.
  drawn->signal.readEntries(4, 3, tail.data(), markers.data());
  EXPECT_EQ(tail, std::vector<double>(first.begin() + 4, first.end()));
  // The wave drawn above has still not been materialised, yet this call gets the second run of
  // samples: the engine was advanced when the wave was described.
  EXPECT_EQ(samples("randomGauss", {7u, 0.1, 0.5}), next);
  table->materialise(drawn);
  EXPECT_EQ(drawn->signal.samples, first);
}

// A wave function tells the wave table of the samples it will make before it makes them, and
// is asked again every 65536 samples while it makes them: where the evaluation counts its
// work and asks for a cancel. What the hook throws ends the function, and no wave is kept.
TEST(WaveWork, making_a_wave_tells_its_work_first_and_asks_while_it_makes_it) {
  CompileThreadState::current().resetScopeCounters();
  // The waves here have 300000 samples, more than the 65536 that fit the device used by the
  // fixture.
  const DeviceConstants fifo = getDeviceConstants(AWG_DEVICE_PALLUN);
  const auto table = std::make_shared<Wavetable>(fifo, 0, 0, "");
  WaveformGenerator generator(table, [](const std::string&) {});
  const std::string shaped = generator.call("sine", {300000u, 1.0, 0.0, 1.0})->name;
  EXPECT_TRUE(table->getWaveform(shaped)->signal.samples.empty()) << "made when read";
  const std::string taps = table->newWaveform(Signal(std::vector<double>{1.0, 0.5, 0.25}, 1),
                                              "vect", {})->name;
  using Told = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    std::string name;
    std::vector<Value> args;
    // Samples and their cost told before they are made (none: nothing is made), and the
    // questions asked at least while they are.
    std::vector<Told> work;
    std::size_t questions;
  };
  // Reading one sample of a scaled sine costs the sine itself plus one plain multiplication.
  const std::uint64_t scaledSine = sampleQuarters("sine") + PLAIN_SAMPLE_QUARTERS;
  // Doubling the sine passes 1.0 once the sine exceeds 0.5, a twelfth of a period in: about sample
  // 25000 of 300000. The reading therefore stops within the first block of 65536. The filter has 3
  // + 3 coefficients, hence 6 steps per sample.
  const std::vector<Case> cases{
      // The engine moved past the wave, plain samples' worth; the samples are made, and
      // weighed by their cost, where they are read.
      {"randomGauss", {300000u, 0, 1}, {{300000, PLAIN_SAMPLE_QUARTERS}}, 300000 / 65536},
      {"randomUniform", {300000u}, {{300000, PLAIN_SAMPLE_QUARTERS}}, 300000 / 65536},
      // A scaled shape stays one; where its bound leaves full scale it is read for the warning
      // up to the first sample beyond it, a sine's work and a product's each.
      {"scale", {shaped, 0.5}, {}, 0},
      {"scale", {shaped, 2.0}, {{65536, scaledSine}}, 0},
      {"add", {shaped, shaped}, {{600000, PLAIN_SAMPLE_QUARTERS}}, 600000 / 65536},
      // A step per coefficient and sample.
      {"filter", {taps, taps, shaped}, {{300000u * 6u, PLAIN_SAMPLE_QUARTERS}}, 300000 / 65536},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    std::vector<Told> told;
    std::size_t questions = 0;
    // A sample count of 0 is a question, any other count announces work. The hook refers to this
    // round's local counters, so it has to be replaced before another call once they are gone; the
    // next round and the code after the loop do that.
    table->setWorkHook([&](std::uint64_t samples, std::uint64_t quarters) {
      if (samples == 0) {
        ++questions;
      } else {
        told.emplace_back(samples, quarters);
      }
    });
    generator.call(item.name, item.args);
    for (const Told& work : item.work) {
      // Announcements beyond the listed ones are allowed, except for a case with an empty list,
      // which must announce nothing at all.
      EXPECT_NE(std::find(told.begin(), told.end(), work), told.end()) << work.first;
    }
    if (item.work.empty()) {
      EXPECT_EQ(told, std::vector<Told>{});
    }
    EXPECT_GE(questions, item.questions);
  }

  const std::size_t kept = table->waveforms().size();
  std::size_t calls = 0;
  // The call below triggers at least one announcement and four questions, so throwing on the third
  // hook call interrupts it in the middle.
  table->setWorkHook([&](std::uint64_t, std::uint64_t) {
    if (++calls == 3) {
      throw CompilationCancelled();
    }
  });
  EXPECT_THROW(generator.call("randomGauss", {300000u, 0, 1}), CompilationCancelled);
  EXPECT_EQ(table->waveforms().size(), kept);
}

TEST_F(WaveFunctions, combinations_follow_their_operands) {
  const std::string w1 = named("a", {0.6, 0.6, 0.6});
  const std::string w2 = named("b", {0.6});
  // The shorter operand counts as zero past its end: 0.6 + 0.6 = 1.2, then 0.6 twice. The warning
  // speaks of a limit, but the stored samples keep 1.2.
  const auto sum = generator.call("add", {w1, w2});
  expectNear(sum->signal.samples, {1.2, 0.6, 0.6});
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "add has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"}));

  const std::string a = named("a", {1, 2});
  const std::string b = named("b", {10, 20, 30});
  // The longest operand sets the number of rounds and the shorter one is filled with 0: 2 operands
  // times 3 samples give 6 on a single channel.
  const auto interleaved = generator.call("interleave", {a, b});
  EXPECT_EQ(interleaved->signal.samples, (std::vector<double>{1, 10, 2, 20, 0, 30}));
  EXPECT_EQ(interleaved->signal.channels, 1);
  EXPECT_EQ(interleaved->signal.length, 6u);

  const std::string j1 = named("j", {0, 0, 0});
  const std::string j2 = named("k", {1, 1});
  EXPECT_EQ(generator.call("join", {j1, j2})->signal.length, 5u);
  // The trailing number inserts that many samples between the waves, running from the last value
  // of the first to the first value of the second. The start value is left out and the end value
  // is included: 1/4, 2/4, 3/4, 4/4. The total is 3 + 4 + 2 = 9.
  expectNear(generator.call("join", {j1, j2, 4u})->signal.samples,
             {0, 0, 0, .25, .5, .75, 1, 1, 1});

  const std::string m1 = named("m", {0.5, 0.5, 0.5, 0.5});
  const std::string m2 = named("n", {0.5, 0.5});
  expectNear(generator.call("multiply", {m1, m2})->signal.samples, {0.25, 0.25, 0, 0});

  // Two samples on two channels make one frame. Joining it to a one-channel wave is refused, and
  // the exception names the second argument as the one that does not match.
  const auto twoChannel = table->newWaveform(Signal(std::vector<double>{0, 0}, 2), "two", {});
  try {
    generator.call("join", {j1, twoChannel->name});
    ADD_FAILURE();
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_EQ(e.argumentIndex(), 2);
  }

  // Every transition sample carries the markers of both sides combined: 1 | 2 = 3.
  const auto transition =
      generator.interpolateLinear(2, {0.0}, {1.0}, std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{2});
  EXPECT_EQ(transition.samples, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(transition.markers, (std::vector<std::uint8_t>{3, 3}));
}

TEST_F(WaveFunctions, negative_phases_of_triangle_and_sawtooth_fold_into_one_period) {
  // Sample 24 is at 0.24 * 2 * pi - 20 = -18.492. Adding three turns gives 0.3575, and 0.3575 * 2
  // / pi is about 0.2276.
  EXPECT_NEAR(samples("triangle", {100u, 1.0, -20, 1})[24], 0.2277, 1e-4);
  const double twoPi = 2 * 3.141592653589793;
  for (const char* shape : {"triangle", "sawtooth"}) {
    // The phases cover several turns below zero, a fraction of a turn, a point just past a whole
    // number of turns, and a value so small that it almost vanishes when a turn is added. Eight
    // turns make all of them positive.
    for (const double phase : {-20.0, -0.5, -7 * twoPi - 1, -1e-9}) {
      SCOPED_TRACE(std::string(shape) + " " + std::to_string(phase));
      const auto folded = samples(shape, {100u, 0.5, phase, 3});
      // A whole number of turns later the phase is positive and gives the same wave.
      const auto turned = samples(shape, {100u, 0.5, phase + 8 * twoPi, 3});
      ASSERT_EQ(folded.size(), turned.size());
      for (std::size_t i = 0; i < folded.size(); ++i) {
        // A remainder left negative by the folding would push the shape beyond its amplitude,
        // which this bound catches.
        EXPECT_LE(std::abs(folded[i]), 0.5 + 1e-12) << "sample " << i;
        EXPECT_NEAR(folded[i], turned[i], 1e-9) << "sample " << i;
      }
    }
  }
}

TEST_F(WaveFunctions, waves_beyond_wave_memory_are_refused_before_their_samples_exist) {
  // This device's wave memory holds 131072 bytes, two per sample: 65536 samples of one channel.
  const std::string refusal = "waveforms are not fitting into wave memory";
  // Turns the outcome into text, so that an accepted call shows up as a mismatch. An exception of
  // another class is not caught here and fails the test.
  const auto refused = [&](const std::string& name, const std::vector<Value>& args) {
    try {
      generator.call(name, args);
      return std::string("accepted");
    } catch (const MemoryBoundException& e) {
      return std::string(e.what());
    }
  };
  const std::string half = generator.call("zeros", {32768u})->name;
  const std::string full = generator.call("zeros", {65536u})->name;
  const std::string one = generator.call("zeros", {1u})->name;
  struct Case {
    std::string name;
    std::vector<Value> args;
  };
  // The combinations are judged by their result, not their operands: two halves and one transition
  // sample make 65537, and interleaving three waves of which the longest has 32768 samples makes
  // 98304.
  const std::vector<Case> cases = {
      {"zeros", {4294967295u}},
      {"sine", {300000000u, 1.0, 0, 1}},
      {"ones", {65537u}},
      {"rect", {65537u, 0.5}},
      {"gauss", {100000u, 1.0, 50000, 10}},
      {"randomUniform", {65537u}},
      {"placeholder", {65537u}},
      {"marker", {65537u, 1}},
      {"chirp", {65537u, 0.0, 0.1}},
      {"join", {full, one}},
      {"join", {half, half, 1u}},
      {"interleave", {half, half, one}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.name, c.args), refusal) << c.name;
  }
  // Exactly full still fits, in every shape of making it.
  EXPECT_EQ(generator.call("join", {half, half})->signal.length, 65536u);
  EXPECT_EQ(generator.call("interleave", {half, half})->signal.length, 65536u);
  // Adding takes the length of the longer operand, so it stays at 65536.
  EXPECT_EQ(generator.call("add", {full, half})->signal.length, 65536u);
}

TEST_F(WaveFunctions, transforms_of_one_wave) {
  const std::string w = named("w", {0.1, 0.2, 0.3, 0.4, 0.5});
  // Both ends are inclusive, so 2 to 4 gives three samples. If the start is beyond the end the
  // samples come out in reverse order.
  expectNear(samples("cut", {w, 2u, 4u}), {0.3, 0.4, 0.5});
  expectNear(samples("cut", {w, 4u, 2u}), {0.5, 0.4, 0.3});
  // Equal ends give an empty wave, not a single sample, and that wave has no channels either.
  const auto empty = generator.call("cut", {w, 3u, 3u});
  EXPECT_EQ(empty->signal.channels, 0);
  EXPECT_EQ(empty->signal.length, 0u);
  // An empty cut can still be flipped and cut from.
  EXPECT_EQ(generator.call("flip", {empty->name})->signal.length, 0u);
  expectNear(samples("flip", {w}), {0.5, 0.4, 0.3, 0.2, 0.1});

  const std::string abc = named("c", {1, 2, 3});
  // The shift rotates towards the front: the first sample moves to the end. With two channels a
  // whole frame moves, so the samples of a frame stay together; the same holds for flipping.
  EXPECT_EQ(samples("circshift", {abc, 1u}), (std::vector<double>{2, 3, 1}));
  const auto frames = table->newWaveform(Signal(std::vector<double>{1, 10, 2, 20, 3, 30}, 2), "f", {});
  EXPECT_EQ(samples("circshift", {frames->name, 1u}), (std::vector<double>{2, 20, 3, 30, 1, 10}));
  EXPECT_EQ(samples("flip", {frames->name}), (std::vector<double>{3, 30, 2, 20, 1, 10}));
  // An empty wave has to be handled before the shift is reduced by its length, which would be a
  // division by zero.
  const std::string none = named("e", {});
  EXPECT_TRUE(samples("circshift", {none, 3u}).empty());

  // The feedback coefficient -0.5 gives y[n] = x[n] + 0.5 * y[n - 1], so a single 1 decays as 1,
  // 0.5, 0.25.
  expectNear(samples("filter", {named("b", {1}), named("a", {1, -0.5}), named("x", {1, 0, 0})}),
             {1, 0.5, 0.25});
  try {
    // The recursion divides by the first feedback coefficient. The index is 0 because the text
    // names the wave by its role instead of its position.
    generator.call("filter", {named("b", {1}), named("a", {0, 1}), named("x", {1})});
    ADD_FAILURE();
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_STREQ(e.what(), "first element of wave a can't be zero");
    EXPECT_EQ(e.argumentIndex(), 0);
  }

  warnings.clear();
  // 0.6 * 2 = 1.2 goes past full scale: there is one warning and the sample is kept as computed.
  expectNear(samples("scale", {named("s", {0.4, 0.6}), 2.0}), {0.8, 1.2});
  EXPECT_EQ(warnings.size(), 1u);

  // The marker arguments 0 and 5 end up as marker bits 2, so they are not stored as given. Scaling
  // a placeholder yields another placeholder of the same length, as there are no samples to
  // multiply.
  const auto holder = generator.call("placeholder", {1024u, 0, 5});
  EXPECT_TRUE(holder->signal.placeholder);
  EXPECT_EQ(holder->signal.length, 1024u);
  EXPECT_EQ(holder->signal.markerBits, (MarkerBitsPerChannel{2}));
  const auto scaled = generator.call("scale", {holder->name, 0.5});
  EXPECT_TRUE(scaled->signal.placeholder);
  EXPECT_EQ(scaled->signal.length, 1024u);

  warnings.clear();
  // With 101 values the wave is still made in full, but one warning is given.
  std::vector<Value> many(101, Value(0.5));
  EXPECT_EQ(samples("vect", many).size(), 101u);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(samples("vect", {0.5, 2.0}), (std::vector<double>{0.5, 2.0}));

  try {
    // The end is an inclusive position, so the last one allowed in a wave of 5 samples is 4.
    generator.call("cut", {w, 0u, 5u});
    ADD_FAILURE();
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_STREQ(e.what(), "argument 3 (to) of cut is greater than the waveform length");
    EXPECT_EQ(e.argumentIndex(), 3);
  }
}

}  // namespace
}  // namespace vornak
