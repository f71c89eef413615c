#pragma once

// The command-log hook of the client session's sources. Records view the caller's arguments
// and are built only while a sink is set; each call also counts as one of the session's
// exchanges.

#include <utility>

#include "qvInterface/qvCore/command_log/api_command_info.hpp"
#include "qvInterface/qvCore/command_log/api_command_info_sink.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

template <typename Record, typename... Args>
void ClientSession::logCommand(Args&&... args) {
  // Every request passes here, logged or not.
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  if (sink_ != nullptr) {
    sink_->push(Record(std::forward<Args>(args)...));
  }
}

}  // namespace vornak
