#pragma once

#include <chrono>

namespace vornak {

// How a connection waits inside `pollWithYield`: a blocking caller sleeps, an event loop
// suspends its task instead.
class ExecutionFlow {
public:
  virtual void suspendFor(std::chrono::milliseconds duration) const = 0;

protected:
  ~ExecutionFlow() = default;
};

class BlockingExecutionFlow final : public ExecutionFlow {
public:
  void suspendFor(std::chrono::milliseconds duration) const override;
};

}  // namespace vornak
