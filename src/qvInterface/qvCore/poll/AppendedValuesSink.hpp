#pragma once

#include <string>

namespace vornak {
class QvNode;
}

namespace vornak::detail {

// Sees the values of a poll while they arrive, so that a caller who wants them in another form
// can convert each block while it is still in the cache, between two reads of the connection,
// instead of all of them once the recording time is over; or, keeping a node's values in a store
// of its own (keepValues), have them written there straight from the receive buffer. Called on
// the polling thread.
class AppendedValuesSink {
public:
  virtual ~AppendedValuesSink() = default;

  // `node`, the tree's node of `path`, holds new values at the end of its newest chunk; the
  // values before them are as they were at the last call.
  virtual void appended(const std::string& path, const QvNode& node) = 0;
  // Values already seen may have changed or moved (a node's front was cut): every node is to be
  // read again from its start.
  virtual void rewritten() = 0;
  // Offered each node that the poll makes for a path, before its first values: a sink that wants
  // the node's values in a form of its own gives the node's newest chunk a store of its own
  // (detail::ValueStore), which then receives them instead of the node's vector, and returns
  // true. The node then needs no storage of its own.
  virtual bool keepValues(const std::string& path, QvNode& node) {
    (void)path;
    (void)node;
    return false;
  }
};

}  // namespace vornak::detail
