#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"

#include <string>
#include <typeinfo>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

template <class T>
std::unique_ptr<QvNode> make(bool timestamped) {
  return std::make_unique<qvData<T>>(timestamped);
}

std::unique_ptr<QvNode> makeEmptyNode(uint32_t code, QVAPIVersion_enum apiLevel) {
  auto node = visitNodeType(code, apiLevel, []<class Row, class T>() -> std::unique_ptr<QvNode> {
    return make<T>(Row::stamped);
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
  return visitNodeType(code, apiLevel, []<class Row, class T>() -> const std::type_info* {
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
