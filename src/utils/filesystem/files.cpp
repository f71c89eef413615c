/*
 * Reads and writes property trees as JSON or XML, loads binary files into memory and probes
 * whether a folder accepts new files. Both tree readers share openForReading, which throws before
 * any parsing if the file can't be opened. The XML path also measures nesting before it builds a
 * tree.
 */
#include "utils/filesystem/files.hpp"

#include <cstdlib>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exception.hpp"
#include "utils/text/nesting_depth.hpp"

namespace vornak::utils::filesystem {
namespace {

std::ifstream openForReading(const boost::filesystem::path& path) {
  std::ifstream in(path.string());
  if (!in) {
    QV_THROW(Exception("Failed to open file '" + path.string() + "' for reading."));
  }
  return in;
}

}  // namespace

boost::property_tree::ptree readJson(const boost::filesystem::path& path) {
  auto in = openForReading(path);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

// Opening the stream truncates an existing file, so its old content is lost before the tree is
// written.
void writeJson(const boost::filesystem::path& path, const boost::property_tree::ptree& tree) {
  std::ofstream out(path.string());
  if (!out) {
    QV_THROW(Exception("Failed to open file '" + path.string() + "' for writing."));
  }
  boost::property_tree::write_json(out, tree, true);
}

boost::property_tree::ptree readXml(const boost::filesystem::path& path, int flags) {
  auto in = openForReading(path);
  // The text is held in memory because it is scanned twice, first for depth and then by the
  // parser, which reads from a second stream since `in` is exhausted.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (xmlNestingDepth(text) > maxXmlDepth) {
    throw boost::property_tree::xml_parser_error(
        "elements nested more than " + std::to_string(maxXmlDepth) + " deep", path.string(), 0);
  }
  std::istringstream parsed(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(parsed, tree, flags);
  return tree;
}

std::vector<unsigned char> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so tellg returns the file size. A failed open gives -1 and an
  // empty file 0, and both are rejected below.
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 1) {
    QV_THROW(Exception("Error loading file '" + path + "' or the file is empty."));
  }
  // Moves back from the end, where the read would otherwise find nothing.
  in.seekg(0);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  return bytes;
}

bool canCreateFileForWriting(const boost::filesystem::path& path) {
  std::string probe = path.string() + ".XXXXXX";
  // mkstemp creates the file and replaces the six X characters in `probe` itself, so the removal
  // below uses the real name.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  boost::filesystem::remove(probe);
  return true;
}

void markFileHidden(const boost::filesystem::path&) {}
bool isMountPoint(const std::string&) { return false; }
bool hasMediaDevNode(const std::string&) { return false; }
void initBoostFilesystemForUnicode() {}

}  // namespace vornak::utils::filesystem
