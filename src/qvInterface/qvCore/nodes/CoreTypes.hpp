#pragma once

// The value types of the scalar and device-sample streams, built from the C records, and the
// selection of one signal of a value as a double.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qvTypes.h"
#include "utils/statistics/statistics.hpp"

namespace vornak {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CoreDouble {
  std::uint64_t timestamp = 0;
  double value = kNaN;

  CoreDouble() = default;
  explicit CoreDouble(double v) : value(v) {}
  CoreDouble(std::uint64_t ts, double v) : timestamp(ts), value(v) {}
  explicit CoreDouble(const QVDoubleDataTS& record) : timestamp(record.timestamp), value(record.value) {}
  CoreDouble(const QVEvent& event, std::size_t index) : CoreDouble(event.records.doubleDataTS[index]) {}
};

// Time stamps equal and values equal by IEEE comparison (so NaN never equals NaN).
bool operator==(const CoreDouble& a, const CoreDouble& b);
// Compares the value only.
bool operator==(const CoreDouble& a, double b);

struct CoreInteger {
  std::uint64_t timestamp = 0;
  std::int64_t value = 0;

  CoreInteger() = default;
  explicit CoreInteger(std::int64_t v) : value(v) {}
  CoreInteger(std::uint64_t ts, std::int64_t v) : timestamp(ts), value(v) {}
  explicit CoreInteger(const QVIntegerDataTS& record) : timestamp(record.timestamp), value(record.value) {}
  CoreInteger(const QVEvent& event, std::size_t index) : CoreInteger(event.records.integerDataTS[index]) {}
};

inline bool operator==(const CoreInteger& a, std::int64_t b) { return a.value == b; }

struct CoreComplex {
  std::uint64_t timestamp = 0;
  double real = kNaN;
  double imag = 0.0;

  CoreComplex() = default;
  explicit CoreComplex(double v) : real(v) {}
  explicit CoreComplex(std::complex<double> z) : real(z.real()), imag(z.imag()) {}
  CoreComplex(std::uint64_t ts, std::complex<double> z) : timestamp(ts), real(z.real()), imag(z.imag()) {}
  explicit CoreComplex(const QVComplexData& record)
      : timestamp(record.timestamp), real(record.real), imag(record.imag) {}
  CoreComplex(const QVEvent& event, std::size_t index) : CoreComplex(event.records.complexData[index]) {}
};

inline bool operator==(const CoreComplex& a, std::complex<double> b) {
  return a.real == b.real() && a.imag == b.imag();
}

// A byte array with its time stamp; the text may hold NUL bytes.
struct CoreString {
  std::uint64_t timestamp = 0;
  std::string value;

  CoreString() = default;
  explicit CoreString(std::string s) : value(std::move(s)) {}
  CoreString(std::uint64_t ts, std::string s) : timestamp(ts), value(std::move(s)) {}
  // The record's `length` bytes must lie in readable memory; the caller checks them.
  explicit CoreString(const QVByteArray& record);
  explicit CoreString(const QVByteArrayTS& record);
};

struct CoreAuxInSample {
  std::uint64_t timestamp = 0;
  double ch0 = kNaN;
  double ch1 = kNaN;

  CoreAuxInSample() = default;
  explicit CoreAuxInSample(const QVAuxInSample& record)
      : timestamp(record.timestamp), ch0(record.ch0), ch1(record.ch1) {}
  CoreAuxInSample(const QVEvent& event, std::size_t index)
      : CoreAuxInSample(event.records.auxInSample[index]) {}
};

struct CoreDioSample {
  std::uint64_t timestamp = 0;
  std::uint32_t dio = 0;

  CoreDioSample() = default;
  explicit CoreDioSample(const QVDIOSample& record) : timestamp(record.timestamp), dio(record.dio) {}
  CoreDioSample(const QVEvent& event, std::size_t index) : CoreDioSample(event.records.dioSample[index]) {}
};

struct CoreCounterSample {
  std::uint64_t timestamp = 0;
  std::int32_t counter = 0;
  std::uint32_t trigger = 0;

  CoreCounterSample() = default;
  explicit CoreCounterSample(const QVCntSample& record)
      : timestamp(record.timestamp), counter(record.counter), trigger(record.trigger) {}
  CoreCounterSample(const QVEvent& event, std::size_t index)
      : CoreCounterSample(event.records.cntSample[index]) {}
};

struct CoreDemodSample {
  std::uint64_t timestamp = 0;
  double x = kNaN;
  double y = kNaN;
  double frequency = kNaN;
  double phase = kNaN;
  std::uint32_t dio = 0;
  std::uint32_t trigger = 0;
  double auxin0 = kNaN;
  double auxin1 = kNaN;

  CoreDemodSample() = default;
  explicit CoreDemodSample(const QVDemodSample& record)
      : timestamp(record.timestamp), x(record.x), y(record.y), frequency(record.frequency),
        phase(record.phase), dio(record.dio), trigger(record.trigger), auxin0(record.auxin0),
        auxin1(record.auxin1) {}
  CoreDemodSample(const QVEvent& event, std::size_t index)
      : CoreDemodSample(event.records.demodSample[index]) {}

  double r() const;
  double phi() const;
};

struct CoreImpedanceSample {
  std::uint64_t timestamp = 0;
  double realz = kNaN;
  double imagz = kNaN;
  double frequency = kNaN;
  double phase = kNaN;
  std::uint32_t flags = 0;
  std::uint32_t trigger = 0;
  double param0 = kNaN;
  double param1 = kNaN;
  double drive = kNaN;
  double bias = kNaN;

  CoreImpedanceSample() = default;
  explicit CoreImpedanceSample(const QVImpedanceSample& record)
      : timestamp(record.timestamp), realz(record.realz), imagz(record.imagz),
        frequency(record.frequency), phase(record.phase), flags(record.flags),
        trigger(record.trigger), param0(record.param0), param1(record.param1),
        drive(record.drive), bias(record.bias) {}
  CoreImpedanceSample(const QVEvent& event, std::size_t index)
      : CoreImpedanceSample(event.records.impedanceSample[index]) {}

  double absz() const;
  double phasez() const;
};

struct CoreTreeChange {
  std::uint64_t timestamp = 0;
  std::uint32_t action = 0;
  std::string name;

  CoreTreeChange() = default;
  // The name is the field's text up to its first NUL, at most 32 bytes.
  explicit CoreTreeChange(const TreeChange& record);
  explicit CoreTreeChange(const QVTreeChangeData& record);
};

struct CoreAsyncReply {
  std::uint64_t timestamp = 0;
  std::uint64_t sampletimestamp = 0;
  std::uint16_t command = 0;
  std::uint32_t resultcode = 0;
  std::uint32_t tag = 0;

  CoreAsyncReply() = default;
  explicit CoreAsyncReply(const QVAsyncReply& record)
      : timestamp(record.timestamp), sampletimestamp(record.sampletimestamp),
        command(record.command), resultcode(record.resultcode), tag(record.tag) {}
};

struct CoreTriggerSample {
  std::uint64_t timestamp = 0;
  std::uint64_t sampletick = 0;
  std::uint32_t trigger = 0;
  std::uint32_t missedtriggers = 0;
  std::uint32_t awgtrigger = 0;
  std::uint32_t dio = 0;
  std::uint32_t sequenceindex = 0;

  CoreTriggerSample() = default;
  explicit CoreTriggerSample(const QVTrigSample& record)
      : timestamp(record.timestamp), sampletick(record.sampletick), trigger(record.trigger),
        missedtriggers(record.missedtriggers), awgtrigger(record.awgtrigger), dio(record.dio),
        sequenceindex(record.sequenceindex) {}
  CoreTriggerSample(const QVEvent& event, std::size_t index)
      : CoreTriggerSample(event.records.trigSample[index]) {}
};

// One bin of a PWA wave. The magnitude and the phase are computed on first use and kept; the
// cache is not refreshed when x or y change afterwards, and it makes even const use of one
// bin a write that concurrent readers must serialise.
struct CorePwaSample {
  double binphase = kNaN;
  double x = kNaN;
  double y = kNaN;
  std::uint32_t countbin = 0;

  CorePwaSample() = default;
  explicit CorePwaSample(const QVPWASample& record)
      : binphase(record.binphase), x(record.x), y(record.y), countbin(record.countbin) {}

  double r() const;
  double phi() const;

private:
  mutable double rCache_ = kNaN;
  mutable double phiCache_ = kNaN;
};

struct CorePwaWave {
  std::uint64_t timestamp = 0;
  std::uint64_t samplecount = 0;
  double frequency = 0.0;
  std::uint32_t inputselect = 0;
  std::uint32_t oscselect = 0;
  std::uint32_t harmonic = 1;
  std::uint8_t type = 0;
  std::uint8_t mode = 0;
  std::uint8_t overflow = 0;
  std::uint8_t commensurable = 0;
  std::vector<CorePwaSample> bins;

  CorePwaWave() = default;
  // Reads `bincount` bins after the head; the caller checks that they lie in readable memory.
  explicit CorePwaWave(const QVPWAWave& record);
};

// Signal number `index` of a value as a double. Types with a fixed set of signals throw
// QVAPIException for an index outside it; the demodulator-style samples map indices from 100
// onto their trigger word.
double selectSignal(const CoreDouble& value, std::size_t index);
double selectSignal(const CoreInteger& value, std::size_t index);
double selectSignal(const CoreDioSample& value, std::size_t index);
double selectSignal(const CoreString& value, std::size_t index);
double selectSignal(const CoreTreeChange& value, std::size_t index);
double selectSignal(const CoreAsyncReply& value, std::size_t index);
double selectSignal(const CoreComplex& value, std::size_t index);
double selectSignal(const CoreAuxInSample& value, std::size_t index);
double selectSignal(const CoreCounterSample& value, std::size_t index);
double selectSignal(const CoreDemodSample& value, std::size_t index);
double selectSignal(const CoreImpedanceSample& value, std::size_t index);
double selectSignal(const CoreTriggerSample& value, std::size_t index);
double selectSignal(const CorePwaSample& value, std::size_t index);
double selectSignal(const CorePwaWave& value, std::size_t index);

namespace detail {

// Signal indices 0 to 7 of the demodulator-style samples: the two parts of the complex value,
// its magnitude and angle, the frequency, the phase and the two extra inputs. Null for any other
// index.
inline std::optional<double> demodStyleSignal(std::size_t index, double re, double im,
                                              double frequency, double phase, double extra0,
                                              double extra1) {
  switch (index) {
    case 0: return re;
    case 1: return im;
    case 2: return getAmplitude(re, im);
    case 3: return getPhase(re, im);
    case 4: return frequency;
    case 5: return phase;
    case 6: return extra0;
    case 7: return extra1;
    default: return std::nullopt;
  }
}

}  // namespace detail

// Signal numbers of the trigger word of demodulator-style samples: 100 to 117 read one bit,
// 118 the bits from 18 up.
using DemodTriggerSignalIndex = std::size_t;
std::uint32_t selectTriggerSignal(std::uint32_t triggerWord, DemodTriggerSignalIndex index);

}  // namespace vornak
