#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvTypes.h"

namespace vornak {

// Makes the node of the class that the value-type table (value_type_table.hpp) gives a code.
class CoreNodeFactory {
public:
  // A new node with one empty chunk for values of type `code`; byte arrays with time stamps
  // become plain texts below API level 6. Throws Exception for an unknown code.
  static std::unique_ptr<QvNode> makeNode(QVValueType_enum code, QVAPIVersion_enum apiLevel);
  static std::unique_ptr<QvNode> makeNode(const QVEvent& event, QVAPIVersion_enum apiLevel);

  // The class of the node that keeps values of type `code`; null for a code no node keeps.
  static const std::type_info* nodeTypeOf(std::uint32_t code, QVAPIVersion_enum apiLevel);
  static bool knowsValueType(std::uint32_t code) {
    return nodeTypeOf(code, QV_API_LEVEL6) != nullptr;
  }
  // Whether `node` is of the class that keeps values of type `code`: a block of another type
  // holds records of another layout, whatever its bytes would make of them.
  static bool keeps(const QvNode& node, std::uint32_t code, QVAPIVersion_enum apiLevel);
  // Whether values of the two types go into nodes of one class; false if either is unknown.
  static bool sameNodeType(std::uint32_t a, std::uint32_t b, QVAPIVersion_enum apiLevel);
};

}  // namespace vornak
