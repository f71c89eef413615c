#pragma once

// The event processors of the vectors that WQT instruments stream: they assemble a path's
// vector frames, turn the whole vector into its typed value and convert it into the form the
// interfaces deliver.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/types/device_type_lookup.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"
#include "qvInterface/qvCore/poll/QvEventVectorAssembler.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace vornak {

namespace detail {

// One value per completed transfer, as a NodeDataHolder<T> of the path. T is one of the four
// WQT vector types. The session must outlive the processor.
template <class T>
class WqtDeserializer final : public QvEventProcessor {
public:
  WqtDeserializer(std::string path, PollSession& session)
      : path_(std::move(path)), session_(session) {}

  std::unique_ptr<NodeData> process(const QVEvent& event) override;

private:
  void convert(T& value);

  QvEventVectorAssembler assembler_;
  std::string path_;
  PollSession& session_;
  // Scope vectors: the type of the path's device, read once when a vector first needs it.
  std::optional<LazyDeviceType> deviceType_;
};

extern template class WqtDeserializer<WqtWaveformVectorData>;
extern template class WqtDeserializer<WqtResultLoggerVectorData>;
extern template class WqtDeserializer<WqtScopeVectorData>;
extern template class WqtDeserializer<WqtDemodulatorVectorData>;

// Demodulator vectors delivered as ordinary demodulator samples.
class WqtDemodSampleDeserializer final : public QvEventProcessor {
public:
  WqtDemodSampleDeserializer(std::string path, PollSession& session)
      : inner_(std::move(path), session) {}

  std::unique_ptr<NodeData> process(const QVEvent& event) override;

private:
  WqtDeserializer<WqtDemodulatorVectorData> inner_;
};

// Turns the value's dt from steps of the highest demodulator rate of the path's device into
// time-stamp ticks.
void convertDemodulatorTicks(WqtDemodulatorVectorData& value, const std::string& path,
                             PollSession& session);

}  // namespace detail

// One demodulator sample per (x, y) pair: pair k of a value is stamped at the value's header
// time stamp + k × dt, and scaled by the header's scaling; the other fields stay at their
// defaults.
std::vector<CoreDemodSample> toSamples(const std::vector<WqtDemodulatorVectorData>& values);

}  // namespace vornak
