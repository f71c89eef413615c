#include "io/protocol/session/client/auto_connection.hpp"

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/client/peer_protocol.hpp"
#include "logging/log_record.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory)
    : factory_(std::move(factory)), inner_(factory_->makeClientConnection(ClientWireProtocol::binmsg)) {}

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                               std::unique_ptr<ClientConnection> inner, bool broker)
    : factory_(std::move(factory)), inner_(std::move(inner)), broker_(broker) {}

void AutoConnection::replaceInner(std::unique_ptr<ClientConnection> connection, bool broker) {
  inner_ = std::move(connection);
  broker_ = broker;
}

void AutoConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  if (broker_ && !inner_->isConnected()) {
    // A broker connection that an earlier connect fell back to would wait out its greeting time
    // on a data server that is back on the binary-message protocol: each connect starts from
    // the roads of the first, in their order.
    replaceInner(factory_->makeClientConnection(ClientWireProtocol::binmsg), false);
  }
  try {
    inner_->connect(host, port, apiLevel);
    return;
  } catch (const threading::WaitStopped&) {
    // The caller's stop says nothing about the protocol.
    throw;
  } catch (const ApiLevelException&) {
    // A level that the binary-message protocol refuses is the caller's mistake, not a sign of
    // another protocol.
    logging::debug() << "Attempt to connect to " << host << ":" << port
                     << " using the binmsg protocol with the unsupported API level "
                     << static_cast<int>(apiLevel) << " failed.";
    throw;
  } catch (const ClientException& e) {
    if (peerProtocolKnown(e)) {
      // A data server that refused or is too old, or a peer of no protocol of ours, has said
      // all there is: the broker would only wait out its own time for a greeting.
      logging::debug() << "Attempt to connect to " << host << ":" << port
                       << " using the binmsg protocol failed; the peer's answer rules out the capnp protocol.";
      throw;
    }
    // Refused socket, silence or a greeting of the other protocol: the server may speak
    // Cap'n Proto behind an orchestrator. Failures below the client level (an unresolvable
    // host name) say nothing about the protocol and reach the caller as they are.
    logging::debug() << "Attempt to connect to " << host << ":" << port
                     << " using the binmsg protocol failed. Attempting with the capnp protocol";
  }
  try {
    replaceInner(factory_->makeClientConnection(DataServerKind::broker), true);
    inner_->connect(host, port, apiLevel);
  } catch (const threading::WaitStopped&) {
    // Reaches the caller as a stop, not as a failure of both protocols.
    throw;
  } catch (const Exception& e) {
    logging::debug() << "Connection to " << host << ":" << port
                     << " failed with both the capnp and binmsg protocol. Reason: " << e.info();
    // Neither road holds a connection now: the session is back where the first connect began,
    // not on a broker road that nothing proved.
    replaceInner(factory_->makeClientConnection(ClientWireProtocol::binmsg), false);
    QV_THROW(Exception(e.what(), e.code()));
  }
}

std::unique_ptr<ClientConnection> AutoConnection::doClone() const {
  return std::unique_ptr<ClientConnection>(new AutoConnection(factory_->clone(), inner_->clone(), broker_));
}

}  // namespace vornak
