#pragma once

namespace vornak {
class NodeProps;
}

namespace vornak::detail {

// The node-property rules every client session consults, built on first use with the value
// preprocessors of the instrument families registered, and read-only afterwards.
const NodeProps& sessionNodeProps();

}  // namespace vornak::detail
