#include "qvInterface/qvCore/files/mat/MATInterface.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/common/PathToBranch.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "utils/numbers/save_file_names.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

namespace {

using Branch = mattree<std::shared_ptr<QvNode>>;

// The output stream's buffer: the many small elements of a tree (tags, names, scalars) reach
// the file in few write calls; the pieces of large arrays are about as large.
constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 18;
// Node elements up to this size are written ahead into bytes (see mxTreeConversion).
constexpr std::size_t kWrittenAheadBytes = std::size_t{1} << 16;

std::string describeSteps(const Branch::Steps& steps) {
  std::string text;
  for (const auto& step : steps) {
    text += (text.empty() ? "" : ".") + step.key + "(" + std::to_string(step.index + 1) + ")";
  }
  return text;
}

}  // namespace

MATInterface::MATInterface(const CoreNodeTree& tree) {
  Branch rootBranch("root");
  for (const auto& [path, node] : tree) {
    auto steps = pathToBranch<std::shared_ptr<QvNode>>(path, true, true);
    for (const auto& step : steps) {
      if (step.index > kMaxMatIndex) {
        QV_THROW(Exception("The node path " + path + " holds the index " + std::to_string(step.index) +
                           "; MAT files keep indices up to " + std::to_string(kMaxMatIndex) + "."));
      }
    }
    if (!steps.empty()) {
      // Two paths meeting in one field ("x.y", "x_y") keep both: the later gets "_1", "_2", ...
      const std::string key = steps.back().key;
      for (std::size_t k = 1; rootBranch(steps).value; ++k) {
        steps.back().key = key + "_" + std::to_string(k);
      }
      if (steps.back().key != key) {
        logging::warning() << "The node " << path << " meets another node in the MAT field " << key
                           << "; it is saved as " << describeSteps(steps) << ".";
      }
    }
    rootBranch.store(steps, node);
  }
  root = mxTreeConversion(rootBranch);
}

std::shared_ptr<MATBase> MATInterface::mxTreeConversion(Branch& branch, std::size_t depth) {
  const auto children = branch.children();
  if (children.empty()) {
    const auto& node = branch.value;
    if (!node || node->empty()) {
      return std::make_shared<MATArray<unsigned char>>();
    }
    MATVisitor visitor;
    node->accept(visitor);
    if (!visitor.element) {
      return std::make_shared<MATArray<unsigned char>>();
    }
    // Below the top-level variables every name is emptied before the file is written: a small
    // node's element can be written ahead as it will stand in the file, and only its bytes
    // kept. Large ones read their samples while the file is written, without a copy.
    if (depth >= 2 && visitor.element->size() <= kWrittenAheadBytes) {
      visitor.element->stripChildNames(2);
      return std::make_shared<MATBytes>(*visitor.element);
    }
    return visitor.element;
  }
  if (branch.value) {
    logging::warning() << "The node " << branch.value->getName() << " has nodes below it in the MAT field "
                       << branch.name() << "; only those are saved.";
  }
  std::vector<std::string> names;
  std::uint64_t columns = 1;
  for (const auto& [name, count] : children) {
    names.push_back(name);
    columns = std::max(columns, count);
  }
  auto result = std::make_shared<MATStruct>("", 1, columns, names);
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::uint64_t j = 0; j < children[i].second; ++j) {
      result->addElement(0, j, i, mxTreeConversion(branch(children[i].first, j), depth + 1));
    }
  }
  return result;
}

MATInterfaceWrapper::MATInterfaceWrapper(std::string directory, std::string baseName, std::size_t directoryCounter,
                                         std::size_t fileCounter)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), directoryCounter_(directoryCounter),
      fileCounter_(fileCounter) {}

void MATInterfaceWrapper::updateDirectoryCounter(std::size_t counter) {
  if (counter != directoryCounter_) {
    fileCounter_ = 0;
    byteTotal_ = 0;
  }
  directoryCounter_ = counter;
}

std::size_t MATInterfaceWrapper::save(const CoreNodeTree& tree) {
  const boost::filesystem::path subDirectory =
      boost::filesystem::path(directory_) / makeSubDirectoryName(baseName_, directoryCounter_);
  boost::filesystem::create_directories(subDirectory);
  const std::string path = (subDirectory / makeFileName(baseName_, fileCounter_, "mat")).string();

  // Built and sized before the file is touched, so that an element too large for the format
  // leaves no file behind. The elements hold the nodes' data by reference and read it in
  // pieces while they are written: a save needs no copy of the data.
  MATInterface content(tree);
  content.root->stripChildNames(0);
  content.root->updateBytes();

  char header[128];
  std::memset(header, 0x20, 124);
  std::memcpy(header, MATDescription.data(), MATDescription.size());
  header[124] = 0x00;
  header[125] = 0x01;
  header[126] = 'I';
  header[127] = 'M';

  const auto buffer = std::make_unique_for_overwrite<char[]>(kStreamBufferBytes);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kStreamBufferBytes));
  out.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  std::size_t position = 0;
  // A file that could not be written in full is removed, so that no half-written file stays
  // under the name of a saved one.
  const bool opened = out.is_open();
  utils::ScopeExit removeUnwritten([&] {
    if (opened && position == 0) {
      boost::system::error_code ignored;
      boost::filesystem::remove(path, ignored);
    }
  });
  if (opened) {
    out.write(header, sizeof header);
    content.root->serializeRoot(out);
    const auto end = out.tellp();
    out.close();
    if (out && end != std::ofstream::pos_type(-1)) {
      position = static_cast<std::size_t>(end);
    }
  }
  if (position == 0) {
    QV_THROW(Exception("Could not write file '" + path + "'."));
  }
  byteTotal_ += position;
  bytesSaved = byteTotal_;
  fileCounter_ += 1;
  return 1;
}

}  // namespace vornak
