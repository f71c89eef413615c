#pragma once

// Node trees as MATLAB level-5 MAT files: one file per save, one struct variable per first
// path component, nested along the node paths, each node converted by its value type.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qvInterface/qvCore/files/common/Mattree.hpp"
#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"
#include "qvInterface/qvCore/files/mat/MATElements.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {

template <class T>
class qvData;
template <class T>
class qvDataChunk;

inline constexpr std::string_view MATDescription = "MATLAB 5.0 MAT-file, Created by qvHTTP";

// The largest index a node path may hold: a struct array has an element for every index below
// the largest, so a path such as /dev1/x/10000000/value would make ten million of them.
inline constexpr std::uint64_t kMaxMatIndex = 65535;
// The most struct elements one save makes: every index below a path's largest is an element,
// and so is every field beside it in the same struct (100 paths at index 65535 would make
// 6.5 million).
inline constexpr std::uint64_t kMaxMatStructElements = std::uint64_t{1} << 20;

// The holder of one MAT element tree; every conversion is a constructor.
class MATInterface {
public:
  MATInterface() = default;
  // Exception naming the path for a node path with an index beyond kMaxMatIndex, naming both
  // paths for a node whose place lies below another node's, and for a tree that would make
  // more than kMaxMatStructElements struct elements; all before the tree is built.
  explicit MATInterface(const CoreNodeTree& tree);
  explicit MATInterface(const ChunkHeader& header);
  explicit MATInterface(const ContinuousTime& continuity);
  explicit MATInterface(double value);
  explicit MATInterface(bool value);
  explicit MATInterface(unsigned char value);
  explicit MATInterface(unsigned int value);
  explicit MATInterface(unsigned long long value);
  explicit MATInterface(const std::string& value);
  explicit MATInterface(const QvNodeNone&);
  // The element of a node: a cell of chunk elements for a chunked node, else its last chunk's.
  // Node and chunk elements read the samples while they are written: the node or chunk must
  // outlive the element.
  template <class T>
  MATInterface(const qvData<T>& node, bool useLastValue);
  template <class T>
  MATInterface(const qvDataChunk<T>& chunk, bool layout);

  // `depth` counts the levels above the branch: the root is 0, a top-level variable 1.
  std::shared_ptr<MATBase> mxTreeConversion(mattree<std::shared_ptr<QvNode>>& branch, std::size_t depth = 0);

  std::shared_ptr<MATBase> root;
};

// Converts each node it visits into the element left in `element`.
class MATVisitor final : public CoreNodeVisitor {
public:
  void visit(const QvNodeNone& node) override;
#define VORNAK_DECLARE_VISIT(T) void visit(const qvData<T>& node) override;
  VORNAK_FOR_EACH_NODE_VALUE_TYPE(VORNAK_DECLARE_VISIT)
#undef VORNAK_DECLARE_VISIT

  std::shared_ptr<MATBase> element;
};

class MATInterfaceWrapper {
public:
  MATInterfaceWrapper(std::string directory, std::string baseName, std::size_t directoryCounter,
                      std::size_t fileCounter);

  // Writes the tree as one MAT file; returns 1. Exception (writeFailure) when the file cannot
  // be written (it is written under a temporary name, SaveTransaction), "MAT element too
  // large." and the refusals of MATInterface before anything is written; the counters move
  // only for a written file.
  std::size_t save(const CoreNodeTree& tree);
  void updateDirectoryCounter(std::size_t counter);
  std::size_t getBytesSaved() const { return bytesSaved; }

  std::size_t bytesSaved = 0;

private:
  std::string directory_;
  std::string baseName_;
  std::size_t directoryCounter_;
  std::size_t fileCounter_;
  std::size_t byteTotal_ = 0;
};

}  // namespace vornak
