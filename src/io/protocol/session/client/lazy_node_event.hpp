#pragma once

#include "qvTypes.h"

namespace vornak {

// One node value of a multi-node get, decoded only when the caller asks for it.
class LazyNodeEvent {
public:
  virtual ~LazyNodeEvent() = default;
  // Fills the event with the next portion of the node's value.
  virtual void populate(QVEvent& event) = 0;
  virtual bool hasMoreData() const = 0;
};

}  // namespace vornak
