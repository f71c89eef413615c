#include "qvInterface/qvCore/nodes/QvNode.hpp"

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
  const std::string path = getPath(event);
  checkAppendOrigin(path);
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
