#pragma once

#include <optional>

#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvTypes.h"

namespace vornak::detail {

// Joins the frames of one path's vector events into whole vectors, across polls.
class QvEventVectorAssembler {
public:
  // The whole vector once the event's frame ends its transfer (also a failed transfer, marked
  // with its transfer error); nothing before. The next frame starts a new vector.
  std::optional<CoreVectorData> appendEvent(const QVEvent& event);

private:
  CoreVectorData assembling_;
};

}  // namespace vornak::detail
