/*
 * Supplies what a node does unless its class overrides it: plain values and whole events are
 * refused with an exception, while received blocks are declined with false. A single received
 * record run is wrapped as one block and sent through the virtual block append, so a class
 * overrides only that form. The origin functions tie a node to one path: the first non-empty path
 * names it, and later events must match that name.
 */
#include "qvInterface/qvCore/nodes/QvNode.hpp"

#include <cstring>
#include <limits>

#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak {
namespace {
[[noreturn]] void throwIllegalMixing() { QV_THROW(Exception("Illegal mixing of types.")); }
}  // namespace

void QvNode::push_back(std::uint8_t) { throwIllegalMixing(); }
void QvNode::push_back(double) { throwIllegalMixing(); }
void QvNode::push_back(std::int64_t) { throwIllegalMixing(); }
void QvNode::push_back(std::uint64_t) { throwIllegalMixing(); }

void QvNode::appendData(const QVEvent&) { QV_THROW(Exception("Cannot assign data to QvNode.")); }

bool QvNode::appendReceived(const QVEvent& head, const std::uint8_t* records, std::size_t size) {
  // The block is a local that the span only points to, so an override must not keep the span after
  // returning.
  const ReceivedBlock block{records, size, head.count};
  return appendReceivedBlocks(head, {&block, 1});
}

bool QvNode::appendReceivedBlocks(const QVEvent&, std::span<const ReceivedBlock>) { return false; }

double QvNode::toDouble() const { return std::numeric_limits<double>::quiet_NaN(); }

void QvNode::setName(const std::string& path) { name_ = detail::asciiToLower(path); }

void QvNode::checkAppendOrigin(const std::string& path) const {
  if (name_.empty() || detail::asciiEqualIgnoreCase(name_, path)) {
    return;
  }
  if (path.empty()) {
    QV_THROW(Exception("Attempting to append data to node '" + name_ + "' from unspecified origin."));
  }
  QV_THROW(Exception("Attempting to append data from node `" + path + "' to node '" + name_ + "'."));
}

void QvNode::takeAppendOrigin(const QVEvent& event) {
  // The length is bounded by the array, so a path that fills it without a terminating zero is
  // still read correctly.
  const std::size_t length = ::strnlen(event.path, sizeof(event.path));
  // The common case, a path already in the node's letter case, needs no copy of it.
  if (!name_.empty() && name_.size() == length && name_.compare(0, length, event.path, length) == 0) {
    return;
  }
  // A path differing only in case, such as "/DEV1/A" for a node named "/dev1/a", misses the
  // shortcut above but passes this check.
  const std::string path(event.path, length);
  checkAppendOrigin(path);
  // An empty path leaves the node unnamed, so a later event can still name it.
  if (name_.empty()) {
    setName(path);
  }
}

void throwExceptionIllegalIndex(std::size_t index) {
  QV_THROW(QVAPIException("Illegal signal index " + std::to_string(index) + "."));
}

void throwLastDataChunkNotFound() {
  QV_THROW(QVAPIException("Accessing last data chunk on empty data."));
}

}  // namespace vornak
