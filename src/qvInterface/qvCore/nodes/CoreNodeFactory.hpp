#pragma once

#include <memory>

#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvTypes.h"

namespace vornak {

// The one place that maps the value type of an event to the node class that holds it.
class CoreNodeFactory {
public:
  // A new node with one empty chunk for values of type `code`; byte arrays with time stamps
  // become plain texts below API level 6. Throws Exception for an unknown code.
  static std::unique_ptr<QvNode> makeNode(QVValueType_enum code, QVAPIVersion_enum apiLevel);
  static std::unique_ptr<QvNode> makeNode(const QVEvent& event, QVAPIVersion_enum apiLevel);
};

}  // namespace vornak
