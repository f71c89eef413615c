/*
 * Declares an execution flow that holds no state of its own and hands a socket wait to the socket.
 */
#pragma once

#include <chrono>

#include "io/protocol/session/client/execution_flow.hpp"

namespace vornak {

class BlockingExecutionFlow final : public ExecutionFlow {
public:
  void suspendFor(std::chrono::milliseconds duration) const override;
  void suspendOn(ClientSocket& socket, std::chrono::milliseconds duration) const override;
};

}  // namespace vornak
