#include "api/c/lookup_to_module_event.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "foundation/api_error.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "api/common/ApiSession.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

constexpr std::size_t minimumBlockSize = 1024;
constexpr std::uint64_t maxRecordCount = std::numeric_limits<std::uint32_t>::max();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Sizes of the result-wave heads and point records.
constexpr std::size_t sweeperHeadBytes = 32;
constexpr std::size_t spectrumHeadBytes = 88;
constexpr std::size_t advisorHeadBytes = 32;

[[noreturn]] void refuseChunk() { QV_THROW(ApiCommandException()); }

// The caller learns the chunk count from the node listing; an index beyond it is its mistake.
[[noreturn]] void refuseChunkIndex(std::uint64_t index, std::size_t chunks) {
  QV_THROW(ClientException("QVAPIInvalidArgumentException", QV_ERROR_INVALID_ARGUMENT,
                           "Chunk index " + std::to_string(index) + " is beyond the node's " +
                               std::to_string(chunks) + " chunks."));
}

// n records of `recordBytes`, refused when they cannot be counted in the event's 32 bits.
std::size_t recordBytes(std::size_t n, std::size_t recordBytes) {
  if (n > maxRecordCount) {
    refuseChunk();
  }
  return n * recordBytes;
}

// ---- Result-wave point records ------------------------------------------------------------

// One 8-byte entry of a point record: a signal of that name, double or u64.
struct Entry {
  const char* name;
  bool uint64;
};

// The entries of a sweep point record in order: the sweep parameters, then the triples of the
// measured quantities, which the wave's own signal lists name in record order.
std::vector<Entry> sweeperEntries(std::uint8_t format) {
  const auto& doubles = CoreSweeperWave::names(static_cast<CoreSweeperWave::ResultType>(format), 0.0);
  std::vector<Entry> entries;
  std::size_t measured = 0;
  if (format == CoreSweeperWave::DOUBLE) {
    entries = {{"grid", false}, {"bandwidth", false}, {"count", true}};
    measured = 2;  // after "grid" and "bandwidth"
  } else {
    entries = {{"grid", false},     {"bandwidth", false},       {"count", true},
               {"tc", false},       {"tcmeas", false},          {"settling", false},
               {"settimestamp", true}, {"nexttimestamp", true}};
    measured = 5;  // after "grid", "bandwidth", "tc", "tcmeas", "settling"
  }
  for (std::size_t i = measured; i < doubles.size(); ++i) {
    entries.push_back({doubles[i].c_str(), false});
  }
  return entries;
}

// Records of double signals only, in the order of the list.
std::vector<Entry> doubleEntries(const std::vector<std::string>& names) {
  std::vector<Entry> entries;
  for (const auto& name : names) {
    entries.push_back({name.c_str(), false});
  }
  return entries;
}

std::size_t sweeperRecordBytes(std::uint8_t format) {
  switch (format) {
    case 0: return sizeof(QVSweeperDoubleSample);
    case 1: return sizeof(QVSweeperDemodSample);
    default: return sizeof(QVSweeperImpedanceSample);
  }
}

// Reads the named signals of a wave point by point. A signal the wave lacks reads NaN (or 0)
// and is logged once by the wave itself; a signal shorter than the wave reads the same beyond
// its end instead of past its storage.
template <class Wave>
class SignalReader {
public:
  SignalReader(const Wave& wave, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
      if (entry.uint64) {
        if constexpr (requires { wave.uint64Signal(entry.name); }) {
          const auto& signals = wave.uint64Signals();
          const auto found = signals.find(entry.name);
          if (found == signals.end()) {
            wave.uint64Signal(entry.name);  // logs the missing signal
          }
          columns_.push_back({nullptr, found == signals.end() ? nullptr : &found->second});
        } else {
          columns_.push_back({nullptr, nullptr});
        }
      } else {
        const auto& signals = wave.doubleSignals();
        const auto found = signals.find(entry.name);
        if (found == signals.end()) {
          wave.doubleSignal(entry.name);  // logs the missing signal
        }
        columns_.push_back({found == signals.end() ? nullptr : &found->second, nullptr});
      }
    }
  }

  // Writes entry `column` of point `index` at `target` (8 bytes).
  void write(std::size_t column, std::size_t index, std::uint8_t* target, bool uint64) const {
    const Column& c = columns_[column];
    if (uint64) {
      const std::uint64_t value = c.uint64 && index < c.uint64->size() ? (*c.uint64)[index] : 0;
      std::memcpy(target, &value, sizeof value);
    } else {
      const double value = c.doubles && index < c.doubles->size() ? (*c.doubles)[index] : nan;
      std::memcpy(target, &value, sizeof value);
    }
  }

  std::uint64_t uint64At(std::size_t column, std::size_t index) const {
    const Column& c = columns_[column];
    return c.uint64 && index < c.uint64->size() ? (*c.uint64)[index] : 0;
  }

private:
  struct Column {
    const std::vector<double>* doubles;
    const std::vector<std::uint64_t>* uint64;
  };
  std::vector<Column> columns_;
};

// Writes `points` records of `recordBytes` at `target`, each the entries in order.
template <class Wave>
void writePoints(const Wave& wave, const std::vector<Entry>& entries, std::size_t points,
                 std::size_t recordBytes, std::uint8_t* target) {
  const SignalReader<Wave> reader(wave, entries);
  for (std::size_t i = 0; i < points; ++i) {
    std::uint8_t* record = target + i * recordBytes;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      reader.write(k, i, record + 8 * k, entries[k].uint64);
    }
  }
}

// ---- Scope waves --------------------------------------------------------------------------

struct ScopeSamples {
  const void* data = nullptr;
  std::size_t bytes = 0;
};

ScopeSamples scopeSamples(const CoreScopeWave& wave) {
  ScopeSamples samples;
  if (!visitScopeSampleType(wave.sampleformat, [&]<class T>(T*) {
        const std::span<const T> source = detail::sampleSource<T>(wave);
        samples = {source.data(), source.size_bytes()};
      })) {
    refuseChunk();
  }
  return samples;
}

void writeScopeHead(const CoreScopeWave& wave, QVScopeWaveEx& head) {
  head.timestamp = wave.timestamp;
  head.triggertimestamp = wave.triggertimestamp;
  head.dt = wave.dt;
  std::copy(wave.channelenable.begin(), wave.channelenable.end(), head.channelenable);
  std::copy(wave.channelinput.begin(), wave.channelinput.end(), head.channelinput);
  head.triggerenable = wave.triggerenable;
  head.triggerinput = wave.triggerinput;
  std::copy(wave.channelbwlimit.begin(), wave.channelbwlimit.end(), head.channelbwlimit);
  std::copy(wave.channelmath.begin(), wave.channelmath.end(), head.channelmath);
  std::copy(wave.channelscaling.begin(), wave.channelscaling.end(), head.channelscaling);
  head.sequencenumber = wave.sequencenumber;
  head.segmentnumber = wave.segmentnumber;
  head.blocknumber = wave.blocknumber;
  head.totalsamples = wave.totalsamples;
  head.datatransfermode = wave.datatransfermode;
  head.blockmarker = wave.blockmarker;
  head.flags = wave.flags;
  head.sampleformat = wave.sampleformat;
  head.samplecount = wave.samplecount;
  std::copy(wave.channeloffset.begin(), wave.channeloffset.end(), head.channeloffset);
  head.totalsegments = wave.totalsegments;
}

}  // namespace

std::size_t moduleEventBlockSize(std::size_t dataBytes) {
  if (dataBytes > std::numeric_limits<std::size_t>::max() / 4) {
    throw std::bad_alloc();
  }
  const std::size_t needed = dataBytes + moduleEventValuesOffset;
  std::size_t size = minimumBlockSize;
  while (size < needed) {
    size *= 2;
  }
  return size;
}

// ---- The event block ----------------------------------------------------------------------

void CoreNodeToQVModuleEventVisitor::updateEventSize(std::size_t dataBytes,
                                                     const std::shared_ptr<ChunkHeader>& header) {
  const std::size_t size = moduleEventBlockSize(dataBytes);
  if (event_ != nullptr && !repository_.contains(event_)) {
    // The code callers have always had for it, with a text that says what is wrong.
    QV_THROW(Exception("The module event pointer is not one the library handed out for this module.", QV_ERROR_MALLOC));
  }
  if (event_ == nullptr || event_->allocatedSize < size) {
    void* block = event_ == nullptr ? repository_.allocate(size) : repository_.reallocate(event_, size);
    std::memset(block, 0, size);
    event_ = static_cast<QVModuleEvent*>(block);
    event_->allocatedSize = size;
  }
  event_->header = &event_->chunkHeader;
  event_->valueType = QV_VALUE_TYPE_NONE;
  event_->count = 0;
  event_->value.untyped = reinterpret_cast<std::uint8_t*>(event_) + moduleEventValuesOffset;
  // Paths of 256 characters or more are cut so that the field always ends in a NUL.
  std::strncpy(event_->path, entry_.first.c_str(), sizeof(event_->path) - 1);
  event_->path[sizeof(event_->path) - 1] = '\0';
  if (header) {
    apiChunkHeader(event_->chunkHeader, header);
  } else {
    apiChunkHeader(event_->chunkHeader);
  }
}

std::uint8_t* CoreNodeToQVModuleEventVisitor::values() const {
  return reinterpret_cast<std::uint8_t*>(event_) + moduleEventValuesOffset;
}

void CoreNodeToQVModuleEventVisitor::finish(QVValueType_enum type, std::uint32_t count) {
  event_->valueType = type;
  event_->count = count;
}

void CoreNodeToQVModuleEventVisitor::leaveEventEmpty() {
  if (event_ != nullptr && repository_.contains(event_)) {
    event_->valueType = QV_VALUE_TYPE_NONE;
    event_->count = 0;
  }
}

template <class T>
const qvDataChunk<T>& CoreNodeToQVModuleEventVisitor::chunkOf(const qvData<T>& node) const {
  if (node.empty()) {
    refuseChunk();
  }
  if (chunkIndex_ < 0 || static_cast<std::uint64_t>(chunkIndex_) >= node.size()) {
    refuseChunkIndex(static_cast<std::uint64_t>(chunkIndex_), node.size());
  }
  return **std::next(node.begin(), chunkIndex_);
}

template <class T>
const T& CoreNodeToQVModuleEventVisitor::singleValueOf(const qvDataChunk<T>& chunk) const {
  if (chunk.data.size() != 1) {
    refuseChunk();
  }
  return chunk.data.front();
}

template <class Record, class T, class Fill>
void CoreNodeToQVModuleEventVisitor::convertValues(const qvData<T>& node, QVValueType_enum type,
                                                   Fill&& fill) {
  const auto& chunk = chunkOf(node);
  const std::size_t n = chunk.data.size();
  updateEventSize(recordBytes(n, sizeof(Record)), chunk.header);
  auto* records = reinterpret_cast<Record*>(values());
  for (std::size_t i = 0; i < n; ++i) {
    fill(records[i], chunk.data[i]);
  }
  finish(type, static_cast<std::uint32_t>(n));
}

// ---- Scalars and samples ------------------------------------------------------------------

void CoreNodeToQVModuleEventVisitor::visit(const QvNodeNone&) { updateEventSize(0, nullptr); }

void CoreNodeToQVModuleEventVisitor::visit(const qvData<std::uint64_t>&) { updateEventSize(0, nullptr); }

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreDouble>& node) {
  if (node.isTimestamped()) {
    convertValues<QVDoubleDataTS>(node, QV_VALUE_TYPE_DOUBLE_DATA_TS, [](QVDoubleDataTS& r, const CoreDouble& v) {
      r.timestamp = v.timestamp;
      r.value = v.value;
    });
  } else {
    convertValues<double>(node, QV_VALUE_TYPE_DOUBLE_DATA, [](double& r, const CoreDouble& v) { r = v.value; });
  }
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreInteger>& node) {
  if (node.isTimestamped()) {
    convertValues<QVIntegerDataTS>(node, QV_VALUE_TYPE_INTEGER_DATA_TS,
                                   [](QVIntegerDataTS& r, const CoreInteger& v) {
                                     r.timestamp = v.timestamp;
                                     r.value = v.value;
                                   });
  } else {
    convertValues<std::int64_t>(node, QV_VALUE_TYPE_INTEGER_DATA,
                                [](std::int64_t& r, const CoreInteger& v) { r = v.value; });
  }
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreComplex>& node) {
  convertValues<QVComplexData>(node, QV_VALUE_TYPE_COMPLEX_DATA, [](QVComplexData& r, const CoreComplex& v) {
    r.timestamp = v.timestamp;
    r.real = v.real;
    r.imag = v.imag;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreDemodSample>& node) {
  convertValues<QVDemodSample>(node, QV_VALUE_TYPE_DEMOD_SAMPLE, [](QVDemodSample& r, const CoreDemodSample& v) {
    r.timestamp = v.timestamp;
    r.x = v.x;
    r.y = v.y;
    r.frequency = v.frequency;
    r.phase = v.phase;
    r.dio = v.dio;
    r.trigger = v.trigger;
    r.auxin0 = v.auxin0;
    r.auxin1 = v.auxin1;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreAuxInSample>& node) {
  convertValues<QVAuxInSample>(node, QV_VALUE_TYPE_AUXIN_SAMPLE, [](QVAuxInSample& r, const CoreAuxInSample& v) {
    r.timestamp = v.timestamp;
    r.ch0 = v.ch0;
    r.ch1 = v.ch1;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreDioSample>& node) {
  convertValues<QVDIOSample>(node, QV_VALUE_TYPE_DIO_SAMPLE, [](QVDIOSample& r, const CoreDioSample& v) {
    r.timestamp = v.timestamp;
    r.dio = v.dio;
    r.reserved = 0;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreImpedanceSample>& node) {
  convertValues<QVImpedanceSample>(node, QV_VALUE_TYPE_IMPEDANCE_SAMPLE,
                                   [](QVImpedanceSample& r, const CoreImpedanceSample& v) {
                                     r.timestamp = v.timestamp;
                                     r.realz = v.realz;
                                     r.imagz = v.imagz;
                                     r.frequency = v.frequency;
                                     r.phase = v.phase;
                                     r.flags = v.flags;
                                     r.trigger = v.trigger;
                                     r.param0 = v.param0;
                                     r.param1 = v.param1;
                                     r.drive = v.drive;
                                     r.bias = v.bias;
                                   });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreCounterSample>& node) {
  convertValues<QVCntSample>(node, QV_VALUE_TYPE_CNT_SAMPLE, [](QVCntSample& r, const CoreCounterSample& v) {
    r.timestamp = v.timestamp;
    r.counter = v.counter;
    r.trigger = v.trigger;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreTriggerSample>& node) {
  convertValues<QVTrigSample>(node, QV_VALUE_TYPE_TRIG_SAMPLE, [](QVTrigSample& r, const CoreTriggerSample& v) {
    r.timestamp = v.timestamp;
    r.sampletick = v.sampletick;
    r.trigger = v.trigger;
    r.missedtriggers = v.missedtriggers;
    r.awgtrigger = v.awgtrigger;
    r.dio = v.dio;
    r.sequenceindex = v.sequenceindex;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreAsyncReply>& node) {
  convertValues<QVAsyncReply>(node, QV_VALUE_TYPE_ASYNC_REPLY, [](QVAsyncReply& r, const CoreAsyncReply& v) {
    r.timestamp = v.timestamp;
    r.sampletimestamp = v.sampletimestamp;
    r.command = v.command;
    r.resultcode = static_cast<std::uint16_t>(v.resultcode);
    r.tag = v.tag;
  });
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreTreeChange>& node) {
  // Names are cut to 31 characters so that each record's name ends in a NUL.
  auto copyName = [](char (&target)[32], const std::string& name) {
    std::memset(target, 0, sizeof target);
    std::memcpy(target, name.data(), std::min(name.size(), sizeof target - 1));
  };
  if (node.isTimestamped()) {
    convertValues<QVTreeChangeData>(node, QV_VALUE_TYPE_TREE_CHANGE_DATA,
                                    [&](QVTreeChangeData& r, const CoreTreeChange& v) {
                                      r.timestamp = v.timestamp;
                                      r.action = v.action;
                                      copyName(r.name, v.name);
                                    });
  } else {
    convertValues<TreeChange>(node, QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, [&](TreeChange& r, const CoreTreeChange& v) {
      r.action = v.action;
      copyName(r.name, v.name);
    });
  }
}

// ---- Texts --------------------------------------------------------------------------------

template <class T>
void CoreNodeToQVModuleEventVisitor::convertText(const qvData<T>& node) {
  const auto& chunk = chunkOf(node);
  const T& value = singleValueOf(chunk);
  const std::string* text;
  std::uint64_t timestamp;
  if constexpr (std::is_same_v<T, CoreString>) {
    text = &value.value;
    timestamp = value.timestamp;
  } else {
    text = &value;
    timestamp = chunk.continuousTime.lastTimestamp;
  }
  if (text->size() > maxRecordCount) {
    refuseChunk();
  }
  const auto length = static_cast<std::uint32_t>(text->size());
  if (node.isTimestamped()) {
    updateEventSize(text->size() + 16, chunk.header);
    std::memcpy(values(), &timestamp, sizeof timestamp);
    std::memcpy(values() + 8, &length, sizeof length);
    std::memcpy(values() + 12, text->data(), text->size());
    finish(QV_VALUE_TYPE_BYTE_ARRAY_TS, 1);
  } else {
    updateEventSize(text->size() + 4, chunk.header);
    std::memcpy(values(), &length, sizeof length);
    std::memcpy(values() + 4, text->data(), text->size());
    finish(QV_VALUE_TYPE_BYTE_ARRAY, 1);
  }
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreString>& node) { convertText(node); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<std::string>& node) { convertText(node); }

// ---- Waves --------------------------------------------------------------------------------

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CorePwaWave>& node) {
  const auto& chunk = chunkOf(node);
  const CorePwaWave& wave = singleValueOf(chunk);
  const std::size_t bins = wave.bins.size();
  updateEventSize(sizeof(QVPWAWave) + recordBytes(bins, sizeof(QVPWASample)), chunk.header);
  auto* record = reinterpret_cast<QVPWAWave*>(values());
  record->timestamp = wave.timestamp;
  record->samplecount = wave.samplecount;
  record->inputselect = wave.inputselect;
  record->oscselect = wave.oscselect;
  record->harmonic = wave.harmonic;
  record->bincount = static_cast<std::uint32_t>(bins);
  record->frequency = wave.frequency;
  record->type = wave.type;
  record->mode = wave.mode;
  record->overflow = wave.overflow;
  record->commensurable = wave.commensurable;
  record->reserved = 0;
  for (std::size_t i = 0; i < bins; ++i) {
    QVPWASample& bin = record->bins[i];
    bin.binphase = wave.bins[i].binphase;
    bin.x = wave.bins[i].x;
    bin.y = wave.bins[i].y;
    bin.countbin = wave.bins[i].countbin;
  }
  finish(QV_VALUE_TYPE_PWA_WAVE, 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreScopeWave>& node) {
  const auto& chunk = chunkOf(node);
  const CoreScopeWave& wave = singleValueOf(chunk);
  const auto channels = static_cast<std::uint64_t>(
      std::count_if(wave.channelenable.begin(), wave.channelenable.end(), [](std::uint8_t e) { return e != 0; }));
  // Four bytes per sample and channel are the most any sample format needs; a wave whose
  // samples claim more than that is not one we can describe.
  if (wave.totalsamples > std::numeric_limits<std::size_t>::max() / 16) {
    refuseChunk();
  }
  const std::size_t reserved = 4 * channels * wave.totalsamples;
  const ScopeSamples samples = scopeSamples(wave);
  if (samples.bytes > reserved) {
    refuseChunk();
  }
  updateEventSize(sizeof(QVScopeWaveEx) + reserved, chunk.header);
  auto* record = reinterpret_cast<QVScopeWaveEx*>(values());
  writeScopeHead(wave, *record);
  if (samples.bytes != 0) {
    std::memcpy(record->data, samples.data, samples.bytes);
  }
  finish(QV_VALUE_TYPE_SCOPE_WAVE_EX, 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreSweeperWave>& node) {
  const auto& chunk = chunkOf(node);
  const CoreSweeperWave& wave = singleValueOf(chunk);
  const std::uint8_t format = wave.header().sampleformat;
  if (format == CoreSweeperWave::WQT_DEMOD || format == CoreSweeperWave::BASIC_DEMOD) {
    QV_THROW(QVAPIException("Unsupported conversion of WQT demodulator data."));
  }
  if (format > CoreSweeperWave::BASIC_DEMOD) {
    refuseChunk();
  }
  const std::size_t points = wave.size();
  const std::size_t pointBytes = sweeperRecordBytes(format);
  if (points > std::numeric_limits<std::size_t>::max() / (2 * pointBytes)) {
    refuseChunk();
  }
  updateEventSize(sweeperHeadBytes + points * pointBytes, chunk.header);
  auto* record = reinterpret_cast<QVSweeperWave*>(values());
  record->timestamp = wave.timestamp();
  record->samplecount = wave.header().samplecount;
  record->flags = wave.header().flags;
  record->sampleformat = format;
  record->sweepmode = wave.header().sweepmode;
  record->bandwidthmode = wave.header().bandwidthmode;
  const std::vector<Entry> entries = sweeperEntries(format);
  writePoints(wave, entries, points, pointBytes, record->data);
  if (format == CoreSweeperWave::IMPEDANCE) {
    const SignalReader<CoreSweeperWave> flags(wave, {{"flags", true}});
    for (std::size_t i = 0; i < points; ++i) {
      auto* sample = reinterpret_cast<QVSweeperImpedanceSample*>(record->data + i * pointBytes);
      sample->flags = static_cast<std::uint32_t>(flags.uint64At(0, i));
    }
  }
  finish(static_cast<QVValueType_enum>(sweeperWaveValueType), 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreSpectrumWave>& node) {
  const auto& chunk = chunkOf(node);
  const CoreSpectrumWave& wave = singleValueOf(chunk);
  const std::size_t points = wave.size();
  if (points > std::numeric_limits<std::size_t>::max() / (2 * sizeof(QVSpectrumSample))) {
    refuseChunk();
  }
  updateEventSize(spectrumHeadBytes + points * sizeof(QVSpectrumSample), chunk.header);
  auto* record = reinterpret_cast<QVSpectrumWave*>(values());
  record->timestamp = wave.timestamp;
  record->samplecount = wave.samplecount;
  record->flags = wave.flags;
  record->sampleformat = wave.sampleformat;
  record->spectrummode = wave.spectrummode;
  record->window = wave.window;
  record->bandwidth = wave.bandwidth;
  record->rate = wave.rate;
  record->center = wave.center;
  record->resolution = wave.resolution;
  record->aliasingreject = wave.aliasingreject;
  record->nenbw = wave.nenbw;
  record->overlap = wave.overlap;
  writePoints(wave, doubleEntries(spectrumDemodDoubleSignalStrings()), points, sizeof(QVSpectrumSample), reinterpret_cast<std::uint8_t*>(record->data));
  finish(static_cast<QVValueType_enum>(spectrumWaveValueType), 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreAdvisorWave>& node) {
  const auto& chunk = chunkOf(node);
  const CoreAdvisorWave& wave = singleValueOf(chunk);
  const std::size_t points = wave.size();
  if (points > std::numeric_limits<std::size_t>::max() / (2 * sizeof(QVAdvisorSample))) {
    refuseChunk();
  }
  updateEventSize(advisorHeadBytes + points * sizeof(QVAdvisorSample), chunk.header);
  auto* record = reinterpret_cast<QVAdvisorWave*>(values());
  record->timestamp = wave.timestamp;
  record->samplecount = wave.samplecount;
  record->flags = wave.flags;
  record->sampleformat = wave.sampleformat;
  writePoints(wave, doubleEntries(advisorDoubleSignalStrings()), points, sizeof(QVAdvisorSample), reinterpret_cast<std::uint8_t*>(record->data));
  finish(static_cast<QVValueType_enum>(advisorWaveValueType), 1);
}

// ---- Vectors ------------------------------------------------------------------------------

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreVectorData>&) { leaveEventEmpty(); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<WqtWaveformVectorData>&) { leaveEventEmpty(); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<WqtResultLoggerVectorData>&) { leaveEventEmpty(); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<WqtScopeVectorData>&) { leaveEventEmpty(); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<WqtDemodulatorVectorData>&) { leaveEventEmpty(); }

// ---- Entry points -------------------------------------------------------------------------

void lookupToModuleEvent(ApiSession& session, std::uint64_t moduleHandle, std::size_t chunkIndex,
                         QVModuleEvent*& event) {
  const CoreNodeTree::value_type entry = session.getCurrentEntry(moduleHandle);
  PointerRepository& repository = session.getModuleEventRepository(moduleHandle);
  const std::size_t chunks = entry.second ? entry.second->size() : 0;
  if (chunkIndex >= chunks) {
    refuseChunkIndex(chunkIndex, chunks);
  }
  CoreNodeToQVModuleEventVisitor visitor(entry, static_cast<std::int64_t>(chunkIndex), event, repository);
  entry.second->accept(visitor);
}

void moduleEventDeallocate(ApiSession& session, std::uint64_t moduleHandle, QVModuleEvent* event) {
  session.getModuleEventRepository(moduleHandle).deallocate(event);
}

}  // namespace vornak
