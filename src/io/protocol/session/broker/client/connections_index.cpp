/*
 * Keeps kernel connections by uid, next to a tree of routes whose entries hold plain pointers to
 * those connections. A connection has to be stored before a route can name it, and lookups by
 * serial or path then read the pointer from the tree alone. Once a connection's disconnect wait
 * ends, a task held by the index erases the kernel's routes and then the connection.
 */
#include "io/protocol/session/broker/client/connections_index.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {

using Node = PathIndexNode<detail::IndexingNode>;

AsyncClientConnection& ConnectionsIndex::addConnection(KernelConnection kernel) {
  const KernelUid uid = kernel.uid;
  auto connection = std::move(kernel.connection);
  // Both outcomes of the wait end as a plain success, so the erasing step chained on later runs
  // even when the wait failed. The uid is captured by value because the lambdas outlive this call.
  kj::Promise<void> disconnected =
      connection->onDisconnect()
          .then([uid] { logging::info() << "Closing connection to data server " << uid; })
          .catch_([uid](const Exception& e) {
            logging::info() << "Closing connection to data server " << uid;
            logging::debug() << "The wait for data-server " << uid
                             << " disconnection completed with an exception. Will assume the "
                                "data-server disconnected anyway. The exception was: "
                             << e.what();
          });
  // A kernel stored already leaves both with us: the wait is cancelled and the offered
  // connection destroyed on return.
  return addConnection(uid, connection, disconnected);
}

AsyncClientConnection& ConnectionsIndex::addConnection(
    const KernelUid& uid, std::unique_ptr<AsyncClientConnection>& connection,
    kj::Promise<void>& disconnected) {
  // Checked before anything is moved, so for a known uid the caller's pointer and promise stay
  // untouched.
  if (const auto found = connections_.find(uid); found != connections_.end()) {
    return *found->second;
  }
  // The reference is to the heap object, not to the map's slot, so a later rehash leaves it valid.
  AsyncClientConnection& stored = *connections_.emplace(uid, std::move(connection)).first->second;
  disconnectTasks_.add(kj::mv(disconnected).then([this, uid] { erase(uid); }));
  return stored;
}

void ConnectionsIndex::addRouting(PathTokenView path, const KernelUid& uid) {
  const auto found = connections_.find(uid);
  if (found == connections_.end()) {
    logging::debug() << "Cannot route requests for " << path.get() << " to " << uid
                     << ". There's no kernel with such id.";
    return;
  }
  Node& entry = routes_.addPath(path.get()).first;
  entry.data() = detail::IndexingNode{uid, found->second.get()};
}

void ConnectionsIndex::addRouting(const DeviceSerial& serial, const KernelUid& uid) {
  const std::string text = serial.toStringLowerCase();
  addRouting(PathTokenView(text), uid);
}

AsyncClientConnection* ConnectionsIndex::find(const DeviceSerial& serial) const {
  // Lower case as in addRouting, or the route would be missed.
  const Node* entry = routes_.find(serial.toStringLowerCase());
  return entry == nullptr ? nullptr : entry->data().connection;
}

AsyncClientConnection* ConnectionsIndex::find(const KernelUid& uid) const {
  const auto found = connections_.find(uid);
  return found == connections_.end() ? nullptr : found->second.get();
}

ConnectionsIndex::ServerMap ConnectionsIndex::find(const NodePath& path) const {
  ServerMap servers;
  const auto take = [&servers](const Node& entry) {
    if (entry.data().connection != nullptr) {
      // Two routes to one kernel, say "dev8123" and "qv", give one element: try_emplace leaves the
      // first in place.
      servers.try_emplace(entry.data().kernelUid, *entry.data().connection);
    }
  };
  const std::string_view text = path.string();
  const PathTokenRange tokens = vornak::tokenizePath(text);
  const Node& root = routes_.root();
  if (tokens.empty()) {
    for (const Node& entry : root.allChildren(IncludeHidden(false))) {
      take(entry);
    }
    return servers;
  }
  // Only the first component routes: /dev8123/demods/0 goes where /dev8123 goes.
  const std::string_view first = *tokens.begin();
  // A pattern can match several routes, as "dev8*" does "dev8123" and "dev8200"; a plain name has
  // one child at most.
  if (first.find('*') != std::string_view::npos) {
    for (const Node& entry : root.wildcardMatching(first, IncludeHidden(false))) {
      take(entry);
    }
  } else if (const Node* entry = root.child(first)) {
    take(*entry);
  }
  return servers;
}

ConnectionsIndex::Connections ConnectionsIndex::all() const {
  Connections every;
  every.reserve(connections_.size());
  for (const auto& [uid, connection] : connections_) {
    every.emplace_back(*connection);
  }
  return every;
}

void ConnectionsIndex::erase(const KernelUid& uid) {
  // Paths are gathered first and erased afterwards, so the tree does not change while it is being
  // walked.
  std::vector<std::string> routes;
  auto collect = [&](Node& entry) {
    if (entry.data().kernelUid == uid) {
      routes.push_back(entry.path());
    }
  };
  // Hidden entries are included, since a route left behind would keep a dangling pointer.
  PathIndex<detail::IndexingNode>::doMatchAll(routes_.root(), collect, IncludeHidden(true));
  for (const auto& route : routes) {
    routes_.erase(route);
  }
  // Comes last because the routes point at this connection; an unknown uid is a no-op.
  connections_.erase(uid);
}

}  // namespace vornak
