#pragma once

// Module results for C callers: one chunk of the module's current read node at a time, copied
// into a QVModuleEvent block that the module's event repository owns.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/common/pointer_repository.hpp"
#include "qvAPI.h"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {

class ApiSession;

// The values of a module event start right after its head.
inline constexpr std::size_t moduleEventValuesOffset = sizeof(QVModuleEvent);

// The block size for `dataBytes` of values: the smallest power of two from 1024 up that holds
// the head and the values. Throws std::bad_alloc for sizes no block can have.
std::size_t moduleEventBlockSize(std::size_t dataBytes);

// Converts chunk `chunkIndex` of one read-result node into the caller's event. The caller's
// pointer is null (a block is made), or a block of `repository` (reused while large enough,
// otherwise replaced by a larger one at a new address). A pointer that is neither is refused
// with std::bad_alloc before anything is touched.
class CoreNodeToQVModuleEventVisitor final : public CoreNodeVisitor {
public:
  // `entry`, `event` and `repository` must outlive the visitor.
  CoreNodeToQVModuleEventVisitor(const CoreNodeTree::value_type& entry, std::int64_t chunkIndex,
                                 QVModuleEvent*& event, PointerRepository& repository)
      : entry_(entry), chunkIndex_(chunkIndex), event_(event), repository_(repository) {}

  // Makes the event ready for `dataBytes` of values: a large enough block, value type and
  // count 0, the node's path and the chunk's header (a cleared one for a null header).
  void updateEventSize(std::size_t dataBytes, const std::shared_ptr<ChunkHeader>& header);

  void visit(const QvNodeNone& node) override;
#define VORNAK_DECLARE_VISIT(T) void visit(const qvData<T>& node) override;
  VORNAK_FOR_EACH_NODE_VALUE_TYPE(VORNAK_DECLARE_VISIT)
#undef VORNAK_DECLARE_VISIT

private:
  template <class T>
  const qvDataChunk<T>& chunkOf(const qvData<T>& node) const;
  // The chunk's single value; ApiCommandException when it holds another number of values.
  template <class T>
  const T& singleValueOf(const qvDataChunk<T>& chunk) const;
  // One record per value, filled by `fill(record, value)`.
  template <class Record, class T, class Fill>
  void convertValues(const qvData<T>& node, QVValueType_enum type, Fill&& fill);
  template <class T>
  void convertText(const qvData<T>& node);
  // Vector kinds carry no event; an event of ours that the caller passes is marked empty.
  void leaveEventEmpty();
  std::uint8_t* values() const;
  void finish(QVValueType_enum type, std::uint32_t count);

  const CoreNodeTree::value_type& entry_;
  std::int64_t chunkIndex_;
  QVModuleEvent*& event_;
  PointerRepository& repository_;
};

// Converts chunk `chunkIndex` of the module's current read node into `event`. An index at or
// beyond the node's chunk count is refused with QV_ERROR_INVALID_ARGUMENT before the event is
// touched; without a current node ApiNotFoundException.
void lookupToModuleEvent(ApiSession& session, std::uint64_t moduleHandle, std::size_t chunkIndex,
                         QVModuleEvent*& event);

// Frees an event of the module; anything else, null included, throws "Attempt to free
// untracked memory.".
void moduleEventDeallocate(ApiSession& session, std::uint64_t moduleHandle, QVModuleEvent* event);

}  // namespace vornak
