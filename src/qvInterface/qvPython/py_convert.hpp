#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"

// Node data into Python objects: every number as a numpy array, texts as str. All of these need
// the interpreter lock and only read their source, except where said.
namespace vornak::python {

// The bytes decoded as UTF-8, each ill-formed part replaced by U+FFFD. Every text that reaches
// Python from a server, a device or a file goes through here: their bytes are UTF-8 by
// agreement only, and one stray byte must not cost the caller the whole answer.
pybind11::str toPython(const std::string& text);

// The 25 fields of a chunk header as one-element arrays (the name as str), in header order.
pybind11::dict toPython(const ChunkHeader& header);

// One sample read by path: every field a one-element array.
pybind11::dict toPython(const CoreDemodSample& sample);
pybind11::dict toPython(const CoreDioSample& sample);
pybind11::dict toPython(const CoreAuxInSample& sample);

// One node: the value of its newest chunk, or a list of every chunk's value when the node is
// chunked; [] without chunks.
pybind11::object toPython(const QvNode& node, bool debug);

// A polled tree: flat, path to node value in path order; nested, dicts along the path
// components in natural order (2 before 10).
pybind11::object toPython(const CoreNodeTree& tree, bool flat, bool debug);

// Nodes fetched by `get`: flat, an OrderedDict from node path to value in list order; nested,
// as for a tree. The nested form takes the nodes over and leaves empty slots; the flat form only
// reads them.
pybind11::object toPython(std::vector<std::unique_ptr<QvNode>>&& nodes, bool flat, bool debug);

// Name of the capsules that carry a `QvNode*` into `_core._node_value(capsule, debug)`.
inline constexpr const char* kNodeCapsuleName = "vornak.core.QvNode";
void registerNodeCapsule(pybind11::module_& m);

}  // namespace vornak::python
