#pragma once

#include <memory>
#include <string>

#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"
#include "qvInterface/qvCore/poll/QvEventVectorAssembler.hpp"

namespace vornak::detail {

// The processor of generic vector events: one whole vector per completed transfer.
class CoreVectorDeserializer final : public QvEventProcessor {
public:
  explicit CoreVectorDeserializer(std::string path) : path_(std::move(path)) {}

  std::unique_ptr<NodeData> process(const QVEvent& event) override;

private:
  QvEventVectorAssembler assembler_;
  std::string path_;
};

}  // namespace vornak::detail
