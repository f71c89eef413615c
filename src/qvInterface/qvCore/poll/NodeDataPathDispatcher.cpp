#include "qvInterface/qvCore/poll/NodeDataPathDispatcher.hpp"

namespace vornak {

data_stream::Source<NodeDataPathDispatcher::Item> NodeDataPathDispatcher::dispatch(
    const NodePath& path) {
  return index_.addPath(path.string()).first.data().source();
}

void NodeDataPathDispatcher::operator()(Item data) {
  if (!data) {
    return;
  }
  if (const auto* node = index_.find(data->path())) {
    node->data().push(std::move(data));
  } else {
    fallback_.push(std::move(data));
  }
}

}  // namespace vornak
