#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"

#include <optional>
#include <string>
#include <typeinfo>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

template <class T>
std::unique_ptr<QvNode> make(bool timestamped) {
  return std::make_unique<qvData<T>>(timestamped);
}

// Calls `f.template operator()<T>(timestamped)` with the value type T of the node that keeps
// values of `code`; nothing when no node keeps them. The code comes from the wire: it is
// compared as a number, and becomes no enumeration value unless it names one.
template <class F>
auto withNodeType(std::uint32_t code, QVAPIVersion_enum apiLevel, F&& f)
    -> std::optional<decltype(f.template operator()<CoreDouble>(false))> {
  switch (code) {
    case QV_VALUE_TYPE_DOUBLE_DATA: return f.template operator()<CoreDouble>(false);
    case QV_VALUE_TYPE_INTEGER_DATA: return f.template operator()<CoreInteger>(false);
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return f.template operator()<CoreDemodSample>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return f.template operator()<CoreScopeWave>(false);
    case QV_VALUE_TYPE_AUXIN_SAMPLE: return f.template operator()<CoreAuxInSample>(true);
    case QV_VALUE_TYPE_DIO_SAMPLE: return f.template operator()<CoreDioSample>(true);
    case QV_VALUE_TYPE_BYTE_ARRAY: return f.template operator()<std::string>(false);
    case QV_VALUE_TYPE_PWA_WAVE: return f.template operator()<CorePwaWave>(true);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD: return f.template operator()<CoreTreeChange>(false);
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: return f.template operator()<CoreDouble>(true);
    case QV_VALUE_TYPE_INTEGER_DATA_TS: return f.template operator()<CoreInteger>(true);
    case QV_VALUE_TYPE_COMPLEX_DATA: return f.template operator()<CoreComplex>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: return f.template operator()<CoreScopeWave>(true);
    case QV_VALUE_TYPE_BYTE_ARRAY_TS:
      return apiLevel < QV_API_LEVEL6 ? f.template operator()<std::string>(true)
                                      : f.template operator()<CoreString>(true);
    case QV_VALUE_TYPE_CNT_SAMPLE: return f.template operator()<CoreCounterSample>(true);
    case QV_VALUE_TYPE_TRIG_SAMPLE: return f.template operator()<CoreTriggerSample>(true);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA: return f.template operator()<CoreTreeChange>(true);
    case QV_VALUE_TYPE_ASYNC_REPLY: return f.template operator()<CoreAsyncReply>(true);
    case QV_VALUE_TYPE_VECTOR_DATA: return f.template operator()<CoreVectorData>(true);
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return f.template operator()<CoreImpedanceSample>(true);
    case QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA:
      return f.template operator()<WqtWaveformVectorData>(true);
    case QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA:
      return f.template operator()<WqtResultLoggerVectorData>(true);
    case QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA:
      return f.template operator()<WqtScopeVectorData>(true);
    case QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA:
      return f.template operator()<WqtDemodulatorVectorData>(true);
    default: return std::nullopt;
  }
}

std::unique_ptr<QvNode> makeEmptyNode(uint32_t code, QVAPIVersion_enum apiLevel) {
  auto node = withNodeType(code, apiLevel, []<class T>(bool timestamped) -> std::unique_ptr<QvNode> {
    return make<T>(timestamped);
  });
  if (!node) {
    QV_THROW(Exception("Unknown node type (" + std::to_string(static_cast<std::int32_t>(code)) +
                       "). Consider to upgrade the Kestro API."));
  }
  return std::move(*node);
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

const std::type_info* CoreNodeFactory::nodeTypeOf(std::uint32_t code,
                                                  QVAPIVersion_enum apiLevel) {
  return withNodeType(code, apiLevel, []<class T>(bool) -> const std::type_info* {
           return &typeid(qvData<T>);
         }).value_or(nullptr);
}

bool CoreNodeFactory::keeps(const QvNode& node, std::uint32_t code, QVAPIVersion_enum apiLevel) {
  const std::type_info* type = nodeTypeOf(code, apiLevel);
  return type != nullptr && typeid(node) == *type;
}

bool CoreNodeFactory::sameNodeType(std::uint32_t a, std::uint32_t b, QVAPIVersion_enum apiLevel) {
  if (a == b) {
    return nodeTypeOf(a, apiLevel) != nullptr;
  }
  const std::type_info* first = nodeTypeOf(a, apiLevel);
  const std::type_info* second = nodeTypeOf(b, apiLevel);
  return first != nullptr && second != nullptr && *first == *second;
}

}  // namespace vornak
