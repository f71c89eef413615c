#pragma once

#include "qvInterface/qvCore/nodes/NodeValueTypes.hpp"

namespace vornak {

class QvNodeNone;
template <class T>
class qvData;

// Double dispatch over every node class: a node's `accept` calls the overload of its own
// class. Every overload does nothing, so a visitor overrides only the classes it handles.
class CoreNodeVisitor {
public:
  virtual void visit(const QvNodeNone&) {}
#define VORNAK_DECLARE_VISIT(T) \
  virtual void visit(const qvData<T>&) {}
  VORNAK_FOR_EACH_NODE_VALUE_TYPE(VORNAK_DECLARE_VISIT)
#undef VORNAK_DECLARE_VISIT

protected:
  // Visitors are never owned through this interface.
  ~CoreNodeVisitor() = default;
};

}  // namespace vornak
