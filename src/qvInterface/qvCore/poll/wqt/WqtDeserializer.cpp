#include "qvInterface/qvCore/poll/wqt/WqtDeserializer.hpp"

#include <type_traits>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "utils/timestamp.hpp"

namespace vornak {
namespace detail {
namespace {

// Takes the demodulator vectors out of node data.
class WqtDemodulatorVectorDataExtracter final : public NodeDataVisitor {
public:
  void visit(std::vector<WqtDemodulatorVectorData>& values) override { taken = std::move(values); }

  std::vector<WqtDemodulatorVectorData> taken;
};

}  // namespace

template <class T>
std::unique_ptr<NodeData> WqtDeserializer<T>::process(const QVEvent& event) {
  std::optional<CoreVectorData> vector = assembler_.appendEvent(event);
  if (!vector) {
    return nullptr;
  }
  std::vector<T> values(1);
  values.front().updateFrom(*vector);
  convert(values.front());
  return std::make_unique<NodeDataHolder<T>>(path_, std::move(values));
}

template <class T>
void WqtDeserializer<T>::convert(T& value) {
  if constexpr (std::is_same_v<T, WqtWaveformVectorData>) {
    value.convertForApi();
  } else if constexpr (std::is_same_v<T, WqtScopeVectorData>) {
    if (!deviceType_) {
      deviceType_.emplace(session_.nodeStringReader(), extractDeviceFromPath(path_));
    }
    value.convertForApi(*deviceType_);
  } else if constexpr (std::is_same_v<T, WqtDemodulatorVectorData>) {
    convertDemodulatorTicks(value, path_, session_);
  }
}

template class WqtDeserializer<WqtWaveformVectorData>;
template class WqtDeserializer<WqtResultLoggerVectorData>;
template class WqtDeserializer<WqtScopeVectorData>;
template class WqtDeserializer<WqtDemodulatorVectorData>;

std::unique_ptr<NodeData> WqtDemodSampleDeserializer::process(const QVEvent& event) {
  std::unique_ptr<NodeData> vectors = inner_.process(event);
  if (!vectors) {
    return nullptr;
  }
  WqtDemodulatorVectorDataExtracter extracter;
  vectors->accept(extracter);
  return std::make_unique<NodeDataHolder<CoreDemodSample>>(vectors->path(),
                                                           toSamples(extracter.taken));
}

void convertDemodulatorTicks(WqtDemodulatorVectorData& value, const std::string& path,
                             PollSession& session) {
  const double ticksPerStep = 1.0 / (session.getMaxDemodRate(path) * session.getTimeBase(path));
  value.convertTicks(utils::castDoubleTimestamp(ticksPerStep));
}

}  // namespace detail

std::vector<CoreDemodSample> toSamples(const std::vector<WqtDemodulatorVectorData>& values) {
  std::size_t total = 0;
  for (const WqtDemodulatorVectorData& value : values) {
    total += value.getXyView().count;
  }
  std::vector<CoreDemodSample> samples;
  samples.reserve(total);
  for (const WqtDemodulatorVectorData& value : values) {
    const WqtDemodulatorVectorExtraHeader& header = value.extraHeader();
    const WqtXyView pairs = value.getXyView();
    for (std::size_t k = 0; k < pairs.count; ++k) {
      CoreDemodSample& sample = samples.emplace_back();
      sample.timestamp = header.timestamp + k * header.dt;
      sample.x = static_cast<double>(pairs.pairs[k].x) * header.scaling;
      sample.y = static_cast<double>(pairs.pairs[k].y) * header.scaling;
    }
  }
  return samples;
}

}  // namespace vornak
