/*
 * Hands callers one shared rule set, filled by a lambda that initialises a local static.
 */
#include "qvInterface/qvCore/session/session_node_props.hpp"

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "nodes/paths_and_props/node_props_context.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtWaveformPreprocessor.hpp"

namespace vornak::detail {

const NodeProps& sessionNodeProps() {
  static const NodeProps& theNodeProps = []() -> NodeProps& {
    auto& props = neverDestroyed<NodeProps>(makeDeviceNodePropsContext());
    // Registering inside the initialiser, which other threads wait for, means no caller gets the
    // rules without this preprocessor.
    props.registerPreprocessor(WqtWaveformPreprocessor::get());
    return props;
  }();
  return theNodeProps;
}

}  // namespace vornak::detail
