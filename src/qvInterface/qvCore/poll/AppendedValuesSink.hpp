#pragma once

#include <string>

namespace vornak {
class QvNode;
}

namespace vornak::detail {

// Sees the values of a poll while they arrive, so that a caller who wants them in another form
// can convert each block while it is still in the cache, between two reads of the connection,
// instead of all of them once the recording time is over. Called on the polling thread.
class AppendedValuesSink {
public:
  virtual ~AppendedValuesSink() = default;

  // `node`, the tree's node of `path`, holds new values at the end of its newest chunk; the
  // values before them are as they were at the last call.
  virtual void appended(const std::string& path, const QvNode& node) = 0;
  // Values already seen may have changed or moved (a node's front was cut): every node is to be
  // read again from its start.
  virtual void rewritten() = 0;
};

}  // namespace vornak::detail
