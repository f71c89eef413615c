#pragma once

#include <string>

#include <boost/property_tree/ptree.hpp>

#include "qvInterface/qvCore/CoreNodeTree.hpp"

namespace vornak::detail {

// The loader behind CSVInterface::load, apart from the writer whose structure tree it fills:
// reads the save in `path` into `tree` and the structure file into `structure`. Only regular
// files directly inside the save's folder are read; every error names the file it comes from.
void loadCsvLayout(const std::string& path, CoreNodeTree& tree, boost::property_tree::ptree& structure);

}  // namespace vornak::detail
