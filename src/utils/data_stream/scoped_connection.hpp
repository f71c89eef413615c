#pragma once

#include <memory>

#include "utils/data_stream/attachments_container.hpp"
#include "utils/data_stream/connection.hpp"

namespace vornak::data_stream {

// The consumer's handle of one connection. It does not own the connection (its producer does)
// but owns the attachments that keep the stages upstream alive. Destroying it disconnects the
// sink first and then releases the attachments, so a chain is taken down from its end.
class ScopedConnection {
public:
  ScopedConnection() = default;
  ScopedConnection(std::weak_ptr<detail::Connection> connection, AttachmentsContainer attachments)
      : connection_(std::move(connection)), attachments_(std::move(attachments)) {}
  ScopedConnection(ScopedConnection&& other) noexcept = default;
  ScopedConnection& operator=(ScopedConnection&& other) noexcept;
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ~ScopedConnection() { release(); }

  // Whether the connection still exists (its producer has not gone).
  bool alive() const noexcept { return !connection_.expired(); }

private:
  void release() noexcept;

  std::weak_ptr<detail::Connection> connection_;
  AttachmentsContainer attachments_;
};

}  // namespace vornak::data_stream
