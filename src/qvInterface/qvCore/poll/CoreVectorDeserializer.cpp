/*
 * Feeds events to the assembler one at a time and returns null until one completes a vector, which
 * then goes out as a batch of one.
 */
#include "qvInterface/qvCore/poll/CoreVectorDeserializer.hpp"

#include <vector>

namespace vornak::detail {

std::unique_ptr<NodeData> CoreVectorDeserializer::process(const QVEvent& event) {
  std::optional<CoreVectorData> vector = assembler_.appendEvent(event);
  if (!vector) {
    return nullptr;
  }
  std::vector<CoreVectorData> values;
  values.push_back(std::move(*vector));
  return std::make_unique<NodeDataHolder<CoreVectorData>>(path_, std::move(values));
}

}  // namespace vornak::detail
