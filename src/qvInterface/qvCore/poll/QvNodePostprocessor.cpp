#include "qvInterface/qvCore/poll/QvNodePostprocessor.hpp"

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtDeserializer.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak::detail {

void QvNodePostprocessor::postprocess(QvNode& node) {
  if (auto* scope = dynamic_cast<qvData<WqtScopeVectorData>*>(&node)) {
    const LazyDeviceType deviceType(session_.nodeStringReader(),
                                    extractDeviceFromPath(node.getName()));
    for (const auto& chunk : *scope) {
      for (WqtScopeVectorData& value : chunk->data) {
        value.convertForApi(deviceType);
      }
    }
  } else if (auto* demodulator = dynamic_cast<qvData<WqtDemodulatorVectorData>*>(&node)) {
    for (const auto& chunk : *demodulator) {
      for (WqtDemodulatorVectorData& value : chunk->data) {
        convertDemodulatorTicks(value, node.getName(), session_);
      }
    }
  }
}

}  // namespace vornak::detail
