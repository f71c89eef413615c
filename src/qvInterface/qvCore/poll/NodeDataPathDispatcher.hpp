#pragma once

#include <memory>

#include "nodes/paths_and_props/node_path.hpp"
#include "utils/data_stream/source.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/poll/PathIndex.hpp"

namespace vornak {

// Routes node data by exact path to one data stream per registered path; data of paths never
// registered goes to the fallback stream. A sink in itself: it is moved into the connection
// that feeds it (`source.connect(std::move(dispatcher))`). Sources handed out stay valid
// across that move, since the streams live in the index's nodes.
class NodeDataPathDispatcher {
public:
  using Item = std::unique_ptr<NodeData>;

  NodeDataPathDispatcher() = default;
  NodeDataPathDispatcher(NodeDataPathDispatcher&&) noexcept = default;
  NodeDataPathDispatcher& operator=(NodeDataPathDispatcher&&) noexcept = default;

  // The stream of the path's data; registering a path twice gives the same stream.
  data_stream::Source<Item> dispatch(const NodePath& path);
  // The stream of the data of unregistered paths.
  data_stream::Source<Item> fallback() const { return fallback_.source(); }

  // Delivers one item; without a connected consumer it is destroyed.
  void operator()(Item data);

private:
  PathIndex<data_stream::SourceDefinition<Item>> index_;
  data_stream::SourceDefinition<Item> fallback_;
};

}  // namespace vornak
