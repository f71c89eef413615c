#include "utils/data_stream/scoped_connection.hpp"

namespace vornak::data_stream {

ScopedConnection& ScopedConnection::operator=(ScopedConnection&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    attachments_ = std::move(other.attachments_);
  }
  return *this;
}

void ScopedConnection::release() noexcept {
  if (const auto connection = connection_.lock()) {
    connection->disconnect();
  }
  attachments_.clear();
  connection_.reset();
}

}  // namespace vornak::data_stream
