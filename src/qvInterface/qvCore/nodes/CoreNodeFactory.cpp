#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"

#include <string>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

template <class T>
std::unique_ptr<QvNode> make(bool timestamped) {
  return std::make_unique<qvData<T>>(timestamped);
}

// The code comes from the wire: it is compared as a number, and becomes no enumeration value
// unless it names one.
std::unique_ptr<QvNode> makeEmptyNode(uint32_t code, QVAPIVersion_enum apiLevel) {
  switch (code) {
    case QV_VALUE_TYPE_DOUBLE_DATA: return make<CoreDouble>(false);
    case QV_VALUE_TYPE_INTEGER_DATA: return make<CoreInteger>(false);
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return make<CoreDemodSample>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return make<CoreScopeWave>(false);
    case QV_VALUE_TYPE_AUXIN_SAMPLE: return make<CoreAuxInSample>(true);
    case QV_VALUE_TYPE_DIO_SAMPLE: return make<CoreDioSample>(true);
    case QV_VALUE_TYPE_BYTE_ARRAY: return make<std::string>(false);
    case QV_VALUE_TYPE_PWA_WAVE: return make<CorePwaWave>(true);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD: return make<CoreTreeChange>(false);
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: return make<CoreDouble>(true);
    case QV_VALUE_TYPE_INTEGER_DATA_TS: return make<CoreInteger>(true);
    case QV_VALUE_TYPE_COMPLEX_DATA: return make<CoreComplex>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: return make<CoreScopeWave>(true);
    case QV_VALUE_TYPE_BYTE_ARRAY_TS:
      return apiLevel < QV_API_LEVEL6 ? make<std::string>(true) : make<CoreString>(true);
    case QV_VALUE_TYPE_CNT_SAMPLE: return make<CoreCounterSample>(true);
    case QV_VALUE_TYPE_TRIG_SAMPLE: return make<CoreTriggerSample>(true);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA: return make<CoreTreeChange>(true);
    case QV_VALUE_TYPE_ASYNC_REPLY: return make<CoreAsyncReply>(true);
    case QV_VALUE_TYPE_VECTOR_DATA: return make<CoreVectorData>(true);
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return make<CoreImpedanceSample>(true);
    case QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA: return make<WqtWaveformVectorData>(true);
    case QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA: return make<WqtResultLoggerVectorData>(true);
    case QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA: return make<WqtScopeVectorData>(true);
    case QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA: return make<WqtDemodulatorVectorData>(true);
    default: break;
  }
  QV_THROW(Exception("Unknown node type (" + std::to_string(static_cast<std::int32_t>(code)) +
                     "). Consider to upgrade the Kestro API."));
}

}  // namespace

std::unique_ptr<QvNode> CoreNodeFactory::makeNode(QVValueType_enum code, QVAPIVersion_enum apiLevel) {
  std::unique_ptr<QvNode> node = makeEmptyNode(code, apiLevel);
  node->resize(1);
  return node;
}

std::unique_ptr<QvNode> CoreNodeFactory::makeNode(const QVEvent& event, QVAPIVersion_enum apiLevel) {
  std::unique_ptr<QvNode> node = makeEmptyNode(event.valueType, apiLevel);
  node->resize(1);
  return node;
}

}  // namespace vornak
