#include "modules/daq/wqt_event_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak::detail {

WqtEventProcessor::WqtEventProcessor(PollSession& session) : session_(session) { entries_.max_load_factor(1.0f); }

void WqtEventProcessor::process(const QVEvent& event) { entries_[getPath(event)].process(event, session_); }

bool WqtEventProcessor::readNext(QVEvent& event) {
  for (auto& [path, entry] : entries_) {
    if (entry.readNext(event)) {
      setPath(event, path);
      return true;
    }
  }
  return false;
}

bool WqtEventProcessor::eraseWqtData(QVEvent& event) {
  if (event.valueType != QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA) {
    return false;
  }
  resetEvent(event);
  return true;
}

void WqtEventProcessor::erase(const std::string& path) {
  std::erase_if(entries_, [&path](const auto& entry) { return asciiEqualIgnoreCase(entry.first, path); });
}

void WqtEventProcessor::Impl::process(const QVEvent& event, PollSession& session) {
  if (event.valueType != QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA) {
    return;
  }
  WqtDemodulatorVectorData& vector = vectors_.back();
  if (!vector.updateFrom(event)) {
    return;
  }
  // A failed transfer ends like a complete one but carries no samples to hand out.
  if (!vector.receivedValidData() || !vector.headerParsed()) {
    vectors_.back() = WqtDemodulatorVectorData();
    return;
  }
  const std::string path = getPathLower(event);
  const double factor = 1.0 / (session.getTimeBase(path) * session.getMaxDemodRate(path));
  if (!std::isfinite(factor) || factor < 1.0 || factor >= 18446744073709551616.0) {
    vectors_.back() = WqtDemodulatorVectorData();
    QV_THROW(QVAPIException("Cannot convert the sample spacing of " + path + " to ticks."));
  }
  vector.convertTicks(static_cast<std::uint64_t>(factor));
  vectors_.emplace_back();
}

bool WqtEventProcessor::Impl::readNext(QVEvent& event) {
  if (vectors_.size() < 2) {
    return false;
  }
  const WqtDemodulatorVectorData& vector = vectors_.front();
  const WqtXyView pairs = vector.getXyView();
  const WqtDemodulatorVectorExtraHeader& header = vector.extraHeader();
  const std::uint64_t count = std::min<std::uint64_t>(pairs.count - readOffset_, maxSamplesPerEvent);
  auto* samples = reinterpret_cast<QVDemodSample*>(event.data);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t i = readOffset_ + k;
    QVDemodSample& sample = samples[k];
    sample.timestamp = header.timestamp + i * header.dt;
    sample.x = static_cast<double>(pairs.pairs[i].x) * header.scaling;
    sample.y = static_cast<double>(pairs.pairs[i].y) * header.scaling;
    sample.frequency = std::numeric_limits<double>::quiet_NaN();
    sample.phase = std::numeric_limits<double>::quiet_NaN();
    sample.dio = 0;
    sample.trigger = 0;
    sample.auxin0 = std::numeric_limits<double>::quiet_NaN();
    sample.auxin1 = std::numeric_limits<double>::quiet_NaN();
  }
  event.records.demodSample = samples;
  event.valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event.count = static_cast<std::uint32_t>(count);
  readOffset_ += count;
  if (readOffset_ >= pairs.count) {
    vectors_.pop_front();
    readOffset_ = 0;
  }
  return true;
}

}  // namespace vornak::detail
