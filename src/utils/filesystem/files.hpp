#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace vornak::utils::filesystem {

// Files that cannot be opened raise Exception; parse errors of the readers propagate as they are.
boost::property_tree::ptree readJson(const boost::filesystem::path& path);
void writeJson(const boost::filesystem::path& path, const boost::property_tree::ptree& tree);
// `flags` are the property-tree XML reader flags.
boost::property_tree::ptree readXml(const boost::filesystem::path& path, int flags);

// The whole file; a missing or empty file raises Exception.
std::vector<unsigned char> readWholeFile(const std::string& path);

// Whether a file can be created next to `path`. Probes with a fresh temporary file in the same
// folder, so an existing file at `path` is never touched.
bool canCreateFileForWriting(const boost::filesystem::path& path);

// Queries that have no meaning on this platform.
void markFileHidden(const boost::filesystem::path& path);
bool isMountPoint(const std::string& path);
bool hasMediaDevNode(const std::string& path);
void initBoostFilesystemForUnicode();

}  // namespace vornak::utils::filesystem
