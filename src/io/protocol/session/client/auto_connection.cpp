#include "io/protocol/session/client/auto_connection.hpp"

namespace vornak {

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory)
    : factory_(std::move(factory)), inner_(factory_->makeClientConnection(ClientWireProtocol::binmsg)) {}

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                               std::unique_ptr<ClientConnection> inner)
    : factory_(std::move(factory)), inner_(std::move(inner)) {}

void AutoConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  // A server that refuses the binary-message greeting is where the Cap'n Proto connection of
  // `factory_` will take over; until it exists, the binary-message failure is the answer.
  inner_->connect(host, port, apiLevel);
}

std::unique_ptr<ClientConnection> AutoConnection::doClone() const {
  return std::unique_ptr<ClientConnection>(new AutoConnection(factory_->clone(), inner_->clone()));
}

}  // namespace vornak
