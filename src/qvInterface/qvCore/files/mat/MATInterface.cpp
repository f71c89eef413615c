#include "qvInterface/qvCore/files/mat/MATInterface.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/common/PathToBranch.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "utils/numbers/save_file_names.hpp"

namespace vornak {

namespace {

using Branch = mattree<std::shared_ptr<QvNode>>;

// The output stream's buffer: the many small elements of a tree (tags, names, scalars) reach
// the file in few write calls; the pieces of large arrays are about as large.
constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 18;
// Node elements up to this size are written ahead into bytes (see mxTreeConversion).
constexpr std::size_t kWrittenAheadBytes = std::size_t{1} << 16;

// A place as MATLAB names it: dev1234.demods(2).sample.
std::string describeSteps(const Branch::Steps& steps) {
  std::string text;
  for (const auto& step : steps) {
    text += (text.empty() ? "" : ".") + step.key;
    if (step.index > 0) {
      text += "(" + std::to_string(step.index + 1) + ")";
    }
  }
  return text;
}

// Numbers for places: a place is its parent's number and its own step, so that a path's places
// take a number each, in time and memory linear in the path's length; the root is 0.
class PlaceNumbers {
public:
  std::uint64_t of(std::uint64_t parent, const Branch::keyindex& step) {
    const auto [entry, added] = numbers_.try_emplace(Key{parent, step.key, step.index}, numbers_.size() + 1);
    return entry->second;
  }
  // The places of the first 0, 1, ..., n steps.
  std::vector<std::uint64_t> prefixes(const Branch::Steps& steps) {
    std::vector<std::uint64_t> places{0};
    places.reserve(steps.size() + 1);
    for (const auto& step : steps) {
      places.push_back(of(places.back(), step));
    }
    return places;
  }

private:
  using Key = std::tuple<std::uint64_t, std::string, std::uint64_t>;
  std::map<Key, std::uint64_t> numbers_;
};

// The struct elements that the tree of these places makes: every struct is a 1 x C array of
// its F fields, C the most elements a field of it has, and makes C x F elements. Counted from
// the places alone, before the tree is built.
std::uint64_t structElements(const std::vector<Branch::Steps>& places, PlaceNumbers& numbers) {
  // Per struct (the place of its parent step), the element count of each of its fields.
  std::map<std::uint64_t, std::map<std::string, std::uint64_t>> structs;
  for (const auto& steps : places) {
    std::uint64_t parent = 0;
    for (const auto& step : steps) {
      auto& count = structs[parent][step.key];
      count = std::max(count, step.index + 1);
      parent = numbers.of(parent, step);
    }
  }
  std::uint64_t total = 0;
  for (const auto& [place, fields] : structs) {
    std::uint64_t columns = 1;
    for (const auto& [name, count] : fields) {
      columns = std::max(columns, count);
    }
    total += columns * fields.size();
  }
  return total;
}

}  // namespace

MATInterface::MATInterface(const CoreNodeTree& tree) {
  std::vector<Branch::Steps> places;
  std::vector<std::shared_ptr<QvNode>> nodes;
  PlaceNumbers numbers;
  // The path of the node at each place.
  std::map<std::uint64_t, std::string> pathAt;
  for (const auto& [path, node] : tree) {
    auto steps = pathToBranch<std::shared_ptr<QvNode>>(path, true, true);
    for (const auto& step : steps) {
      if (step.index > kMaxMatIndex) {
        QV_THROW(Exception("The node path " + path + " holds the index " + std::to_string(step.index) +
                           "; MAT files keep indices up to " + std::to_string(kMaxMatIndex) + "."));
      }
    }
    std::uint64_t place = 0;
    if (!steps.empty()) {
      // Two paths meeting in one field ("x.y", "x_y") keep both: the later gets "_1", "_2", ...
      const std::string key = steps.back().key;
      const std::uint64_t parent = numbers.prefixes(Branch::Steps(steps.begin(), steps.end() - 1)).back();
      place = numbers.of(parent, steps.back());
      for (std::size_t k = 1; pathAt.contains(place); ++k) {
        steps.back().key = key + "_" + std::to_string(k);
        place = numbers.of(parent, steps.back());
      }
      if (steps.back().key != key) {
        logging::warning() << "The node " << path << " meets another node in the MAT field " << key
                           << "; it is saved as " << describeSteps(steps) << ".";
      }
    }
    pathAt.emplace(place, path);
    places.push_back(std::move(steps));
    nodes.push_back(node);
  }
  // A field holds a node or the fields below it: a node whose place lies below another's
  // would be lost.
  for (const auto& steps : places) {
    const auto prefixes = numbers.prefixes(steps);
    for (std::size_t count = 0; count < steps.size(); ++count) {
      if (const auto above = pathAt.find(prefixes[count]); above != pathAt.end()) {
        const Branch::Steps field(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(count));
        QV_THROW(Exception("The node paths " + above->second + " and " + pathAt.at(prefixes.back()) +
                           " cannot both be saved in a MAT file: the field " +
                           (count == 0 ? std::string("of the file") : describeSteps(field)) +
                           " would hold the one node and the other below it."));
      }
    }
  }
  if (const std::uint64_t elements = structElements(places, numbers); elements > kMaxMatStructElements) {
    QV_THROW(Exception("A MAT file of these nodes makes " + std::to_string(elements) +
                       " struct elements, one for every index below a path's largest and every field beside it; "
                       "a MAT save makes at most " + std::to_string(kMaxMatStructElements) + "."));
  }
  Branch rootBranch("root");
  for (std::size_t i = 0; i < places.size(); ++i) {
    rootBranch.store(places[i], nodes[i]);
  }
  root = mxTreeConversion(rootBranch);
}

namespace {

// The element of a branch without fields: its node's, or the empty array.
std::shared_ptr<MATBase> nodeElement(const Branch& branch, std::size_t depth) {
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

// A branch with fields, whose struct is being filled element by element.
struct StructInProgress {
  StructInProgress(Branch& branch, std::size_t depth) : branch(branch), depth(depth), fields(branch.children()) {
    std::vector<std::string> names;
    std::uint64_t columns = 1;
    for (const auto& [name, count] : fields) {
      names.push_back(name);
      columns = std::max(columns, count);
    }
    result = std::make_shared<MATStruct>("", 1, columns, names);
  }

  // The next element of the struct that a node reaches, or null when all are done. An index no
  // node reaches keeps the struct's shared empty value.
  Branch* next() {
    for (; field < fields.size(); ++field, index = 0) {
      for (; index < fields[field].second; ++index) {
        Branch& element = branch(fields[field].first, index);
        if (element.value || !element.children().empty()) {
          return &element;
        }
      }
    }
    return nullptr;
  }
  // Stores the element of the branch that next() gave.
  void add(const std::shared_ptr<MATBase>& element) {
    result->addElement(0, index, field, element);
    ++index;
  }

  Branch& branch;
  std::size_t depth;
  Branch::FieldList fields;
  std::shared_ptr<MATStruct> result;
  std::size_t field = 0;
  std::uint64_t index = 0;
};

}  // namespace

std::shared_ptr<MATBase> MATInterface::mxTreeConversion(Branch& branch, std::size_t depth) {
  if (branch.children().empty()) {
    return nodeElement(branch, depth);
  }
  // Struct by struct down the branches, each finished struct stored in the one above it: a
  // path of any depth is converted with a list as deep as the path, not the stack.
  std::vector<StructInProgress> path;
  path.emplace_back(branch, depth);
  for (;;) {
    StructInProgress& current = path.back();
    if (Branch* element = current.next()) {
      if (element->children().empty()) {
        current.add(nodeElement(*element, current.depth + 1));
      } else {
        path.emplace_back(*element, current.depth + 1);
      }
      continue;
    }
    std::shared_ptr<MATBase> done = std::move(current.result);
    path.pop_back();
    if (path.empty()) {
      return done;
    }
    path.back().add(done);
  }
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
  makeSaveFolder(subDirectory.string());
  const std::string path = (subDirectory / makeFileName(baseName_, fileCounter_, "mat")).string();

  // Built and sized before the file is touched, so that an element too large for the format
  // leaves no file behind. The elements hold the nodes' data by reference and read it in
  // pieces while they are written: a save needs no copy of the data.
  const CoreNodeTree nodes = savedNodes(tree);
  MATInterface content(nodes);
  content.root->stripChildNames(0);
  content.root->updateBytes();

  char header[128];
  std::memset(header, 0x20, 124);
  std::memcpy(header, MATDescription.data(), MATDescription.size());
  header[124] = 0x00;
  header[125] = 0x01;
  header[126] = 'I';
  header[127] = 'M';

  SaveTransaction save;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kStreamBufferBytes);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kStreamBufferBytes));
  out.open(save.writeTo(path, false), std::ios::out | std::ios::binary | std::ios::trunc);
  int error = errno;
  std::size_t position = 0;
  if (out.is_open()) {
    out.write(header, sizeof header);
    content.root->serializeRoot(out);
    const auto end = out.tellp();
    out.close();
    error = errno;
    if (out && end != std::ofstream::pos_type(-1)) {
      position = static_cast<std::size_t>(end);
    }
  }
  if (position == 0) {
    QV_THROW(Exception(writeFailure(path, error)));
  }
  save.commit();
  byteTotal_ += position;
  bytesSaved = byteTotal_;
  fileCounter_ += 1;
  return 1;
}

}  // namespace vornak
