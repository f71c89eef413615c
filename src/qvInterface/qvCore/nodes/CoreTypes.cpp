#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

#include <cmath>
#include <cstring>

#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak {
namespace {

std::string boundedText(const char* field, std::size_t size) {
  return std::string(field, ::strnlen(field, size));
}

double bit(std::uint32_t word, std::size_t bitNumber) { return ((word >> bitNumber) & 1U) ? 1.0 : 0.0; }

}  // namespace

bool operator==(const CoreDouble& a, const CoreDouble& b) {
  return a.timestamp == b.timestamp && a.value == b.value;
}

bool operator==(const CoreDouble& a, double b) { return a.value == b; }

CoreString::CoreString(const QVByteArray& record)
    : value(reinterpret_cast<const char*>(record.bytes), record.length) {}

CoreString::CoreString(const QVByteArrayTS& record)
    : timestamp(record.timestamp), value(reinterpret_cast<const char*>(record.bytes), record.length) {}

CoreTreeChange::CoreTreeChange(const TreeChange& record)
    : action(record.action), name(boundedText(record.name, sizeof(record.name))) {}

CoreTreeChange::CoreTreeChange(const QVTreeChangeData& record)
    : timestamp(record.timestamp), action(record.action),
      name(boundedText(record.name, sizeof(record.name))) {}

double CoreDemodSample::r() const { return getAmplitude(x, y); }
double CoreDemodSample::phi() const { return getPhase(x, y); }

double CoreImpedanceSample::absz() const { return getAmplitude(realz, imagz); }
double CoreImpedanceSample::phasez() const { return getPhase(realz, imagz); }

double CorePwaSample::r() const {
  if (std::isnan(rCache_)) {
    rCache_ = getAmplitude(x, y);
  }
  return rCache_;
}

double CorePwaSample::phi() const {
  if (std::isnan(phiCache_)) {
    phiCache_ = getPhase(x, y);
  }
  return phiCache_;
}

CorePwaWave::CorePwaWave(const QVPWAWave& record)
    : timestamp(record.timestamp), samplecount(record.samplecount), frequency(record.frequency),
      inputselect(record.inputselect), oscselect(record.oscselect), harmonic(record.harmonic),
      type(record.type), mode(record.mode), overflow(record.overflow),
      commensurable(record.commensurable) {
  bins.reserve(record.bincount);
  for (std::uint32_t i = 0; i < record.bincount; ++i) {
    bins.emplace_back(record.bins[i]);
  }
}

double selectSignal(const CoreDouble& value, std::size_t) { return value.value; }
double selectSignal(const CoreInteger& value, std::size_t) { return static_cast<double>(value.value); }
double selectSignal(const CoreDioSample& value, std::size_t) { return value.dio; }
double selectSignal(const CoreString&, std::size_t) { return kNaN; }
double selectSignal(const CoreTreeChange&, std::size_t) { return kNaN; }
double selectSignal(const CoreAsyncReply&, std::size_t) { return kNaN; }

double selectSignal(const CoreComplex& value, std::size_t index) {
  switch (index) {
    case 0: return value.real;
    case 1: return value.imag;
    case 2: return getAmplitude(value.real, value.imag);
    case 3: return getPhase(value.real, value.imag);
    default: throwExceptionIllegalIndex(index);
  }
}

double selectSignal(const CoreAuxInSample& value, std::size_t index) {
  switch (index) {
    case 0: return value.ch0;
    case 1: return value.ch1;
    default: throwExceptionIllegalIndex(index);
  }
}

double selectSignal(const CoreCounterSample& value, std::size_t index) {
  switch (index) {
    case 0: return value.counter;
    case 1: return value.trigger;
    default: return selectTriggerSignal(value.trigger, index);
  }
}

double selectSignal(const CoreDemodSample& value, std::size_t index) {
  if (const auto signal = detail::demodStyleSignal(index, value.x, value.y, value.frequency,
                                                   value.phase, value.auxin0, value.auxin1)) {
    return *signal;
  }
  switch (index) {
    case 8: return value.dio;
    case 9: return value.trigger;
    default: return selectTriggerSignal(value.trigger, index);
  }
}

double selectSignal(const CoreImpedanceSample& value, std::size_t index) {
  if (const auto signal = detail::demodStyleSignal(index, value.realz, value.imagz, value.frequency,
                                                   value.phase, value.param0, value.param1)) {
    return *signal;
  }
  switch (index) {
    case 8: return value.flags;
    case 9: return value.trigger;
    case 10: return value.drive;
    case 11: return value.bias;
    default: return selectTriggerSignal(value.trigger, index);
  }
}

double selectSignal(const CoreTriggerSample& value, std::size_t index) {
  switch (index) {
    case 0: return value.trigger;
    case 1: return value.dio;
    case 2: return value.sequenceindex;
    default: break;
  }
  if (index >= 100 && index <= 107) {
    return bit(value.trigger, index - 100);
  }
  if (index >= 110 && index <= 113) {
    return bit(value.awgtrigger, index - 110);
  }
  if (index >= 120 && index <= 127) {
    return bit(value.missedtriggers, index - 120);
  }
  throwExceptionIllegalIndex(index);
}

double selectSignal(const CorePwaSample& value, std::size_t index) {
  switch (index) {
    case 0: return value.x;
    case 1: return value.y;
    case 2: return value.r();
    case 3: return value.phi();
    case 4: return value.countbin;
    default: QV_THROW(QVAPIException("Illegal signal index."));
  }
}

double selectSignal(const CorePwaWave& value, std::size_t index) {
  switch (index) {
    case 0: return static_cast<double>(value.timestamp);
    case 1: return static_cast<double>(value.samplecount);
    case 2: return value.frequency;
    case 3: return value.inputselect;
    case 4: return value.oscselect;
    case 5: return value.harmonic;
    case 6: return value.type;
    case 7: return value.mode;
    case 8: return value.overflow;
    case 9: return value.commensurable;
    default: QV_THROW(QVAPIException("Illegal signal index."));
  }
}

std::uint32_t selectTriggerSignal(std::uint32_t triggerWord, DemodTriggerSignalIndex index) {
  if (index >= 100 && index <= 117) {
    return (triggerWord >> (index - 100)) & 1U;
  }
  if (index == 118) {
    return triggerWord >> 18;
  }
  throwExceptionIllegalIndex(index);
}

}  // namespace vornak
