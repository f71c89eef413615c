#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/files/hdf5/H5File.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"

namespace vornak {

// Loads the chunked double, scope-wave and sweeper-wave nodes of an HDF5 file that the HDF5
// writer made from the results of module `moduleName` into `tree`: one chunk per node group,
// its created and changed timestamps `timestampBase` plus a count of base groups that keeps
// rising across loads. Node paths get `device` as their first component. Returns the node
// paths loaded (each path as read once, then renamed). Nodes stored before a failure stay in
// the tree.
// Every failure is an Exception "Cannot load file '<file>': <what>", which says of the HDF5
// library only what failed: for a file of another format version, device family or module,
// data outside node groups, an unknown node type, a scope wave that is not float, and what the
// file lacks. Groups are walked once each, through hard links only and at most 32 levels deep;
// a dataset is read once (one that another link reaches again is refused), and only when the
// file holds the data it declares; the datasets read keep their data in no more bytes than the
// file has; and the load holds at most kLoadBudgetBytes, a chunk that the library would inflate
// whole charged before it is read.
std::vector<std::string> loadHDF5file(CoreNodeTree& tree, const std::string& fileName, std::uint64_t timestampBase,
                                      const std::string& moduleName, const std::string& device,
                                      const DeviceType& deviceType);

namespace detail {

// The same from a file that is open already (a file image in memory, for one).
std::vector<std::string> loadHDF5(CoreNodeTree& tree, const h5::File& file, std::uint64_t timestampBase,
                                  const std::string& moduleName, const std::string& device,
                                  const DeviceType& deviceType);

}  // namespace detail

}  // namespace vornak
