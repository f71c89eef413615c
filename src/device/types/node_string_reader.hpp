#pragma once

#include <string>

namespace vornak {

// The one service the device layer needs from a server session: read a string node. The
// client session implements it; the device layer cannot include the session.
class NodeStringReader {
public:
  virtual ~NodeStringReader() = default;

  // `path` is absolute ("/dev1234/features/devtype") and not yet normalised: the implementation
  // turns it into a node path (lower case, checked) and returns the node's bytes unchanged.
  // Blocks until the server answered; failures propagate as exceptions.
  virtual std::string getString(const std::string& path) = 0;

protected:
  NodeStringReader() = default;
  NodeStringReader(const NodeStringReader&) = default;
  NodeStringReader& operator=(const NodeStringReader&) = default;
};

}  // namespace vornak
