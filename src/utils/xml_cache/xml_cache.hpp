#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace vornak::utils::filesystem {

// The parse of an XML file, kept per path and re-read when the file's modification time
// changes. The first call also parses every file with the same extension in the same folder.
// The reference stays valid until the process ends; its content changes when the file is read
// again. Not thread-safe: call it from one thread at a time.
const boost::property_tree::ptree& readXmlCached(const boost::filesystem::path& path);

}  // namespace vornak::utils::filesystem
