#pragma once

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/uuid/uuid_hash.hpp>
#include <kj/async.h>

#include "nodes/paths_and_props/node_path.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/session/broker/client/kernel_connection.hpp"
#include "nodes/paths_and_props/tokens_vector.hpp"
#include "qvInterface/qvCore/poll/PathIndex.hpp"
#include "utils/kj/task_sets.hpp"

namespace vornak {

namespace detail {

// The payload of one routing entry: all zero while the entry routes nowhere.
struct IndexingNode {
  KernelUid kernelUid;
  AsyncClientConnection* connection = nullptr;
};

}  // namespace detail

// Kernel uids in the unsigned byte order of their 16 bytes.
struct KernelUidLess {
  bool operator()(const KernelUid& a, const KernelUid& b) const noexcept {
    return a.get() < b.get();
  }
};

// The one owner of a broker's kernel connections, at most one per kernel, and the routes of
// first path components (a device serial in lower case, or "qv") to them. A kernel whose
// connection ends is forgotten with all its routes. Lives on the broker's event-loop thread;
// references and pointers it hands out stay valid until their kernel is forgotten.
class ConnectionsIndex {
public:
  using Connections = std::vector<std::reference_wrapper<AsyncClientConnection>>;
  using ServerMap =
      std::map<KernelUid, std::reference_wrapper<AsyncClientConnection>, KernelUidLess>;

  ConnectionsIndex() = default;
  ConnectionsIndex(const ConnectionsIndex&) = delete;
  ConnectionsIndex& operator=(const ConnectionsIndex&) = delete;

  // Stores the connection and forgets the kernel when it disconnects. A kernel stored already
  // keeps its connection: the offered one is destroyed and the stored one returned.
  AsyncClientConnection& addConnection(KernelConnection kernel);
  // The same with the disconnection given: `connection` and `disconnected` are taken over only
  // when the uid is new.
  AsyncClientConnection& addConnection(const KernelUid& uid,
                                       std::unique_ptr<AsyncClientConnection>& connection,
                                       kj::Promise<void>& disconnected);

  // Routes one path component to a stored kernel (the last call for a path wins); a kernel
  // that is not stored is only logged.
  void addRouting(PathTokenView path, const KernelUid& uid);
  void addRouting(const DeviceSerial& serial, const KernelUid& uid);

  AsyncClientConnection* find(const DeviceSerial& serial) const;
  AsyncClientConnection* find(const KernelUid& uid) const;
  // The kernels routed for the path's first component ("*" matching within it; every route for
  // the root path), each once, ascending by uid.
  ServerMap find(const NodePath& path) const;
  // Every stored connection once, in no particular order.
  Connections all() const;

  // Forgets the kernel's routes, then destroys its connection.
  void erase(const KernelUid& uid);

private:
  std::unordered_map<KernelUid, std::unique_ptr<AsyncClientConnection>> connections_;
  PathIndex<detail::IndexingNode> routes_;
  // Declared last: the disconnect waits go first, so that nothing is erased while the index
  // itself is destroyed.
  kj_asio::ThrowingTaskSet disconnectTasks_;
};

}  // namespace vornak
