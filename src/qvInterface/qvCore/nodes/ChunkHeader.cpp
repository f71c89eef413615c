/*
 * Creates chunk headers, edits their flag words and flattens them into the C record. A new header
 * starts with both device time stamps equal. The C record holds copies, so later changes to the
 * header do not reach it.
 */
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "utils/timestamp.hpp"

namespace vornak {

ChunkHeader::ChunkHeader(std::uint64_t timestamp, std::string name)
    : systemtime(utils::timestamp()),
      createdtimestamp(timestamp), changedtimestamp(timestamp),
      flags(CHUNK_VALID | CHUNK_DATA | CHUNK_DISPLAYED), name(std::move(name)) {}

void setFlags(ChunkHeader& header, std::uint32_t bits, bool on) {
  header.flags = on ? (header.flags | bits) : (header.flags & ~bits);
}

void setModuleFlags(ChunkHeader& header, std::uint32_t mask, std::uint32_t value) {
  // Without a set bit, countr_zero returns 32, and shifting a 32-bit value that far is undefined.
  if (mask == 0) {
    return;
  }
  // With mask 0x30 the shift is 4: value 2 gives 0x20, while value 5 gives 0x50, cut by the mask
  // to 0x10.
  header.moduleflags = (value << std::countr_zero(mask)) & mask;
}

void apiChunkHeader(QVChunkHeader& target, const std::shared_ptr<ChunkHeader>& header) {
  const ChunkHeader& h = *header;
  target.systemtime = h.systemtime;
  target.createdtimestamp = h.createdtimestamp;
  target.changedtimestamp = h.changedtimestamp;
  target.flags = h.flags;
  target.moduleflags = h.moduleflags;
  target.status = h.status;
  target.chunksizebytes = h.chunksizebytes;
  target.triggernumber = h.triggernumber;
  // Clearing the whole field first supplies the terminator and removes leftovers of a longer
  // earlier name, since the copy below writes neither.
  std::memset(target.name, 0, sizeof(target.name));
  std::memcpy(target.name, h.name.data(), std::min(h.name.size(), sizeof(target.name) - 1));
  target.groupindex = h.groupindex;
  target.color = h.color;
  target.activerow = h.activerow;
  target.gridrows = h.gridrows;
  target.gridcols = h.gridcols;
  target.gridmode = h.gridmode;
  target.gridoperation = h.gridoperation;
  target.griddirection = h.griddirection;
  target.gridrepetitions = h.gridrepetitions;
  target.gridcoldelta = h.gridcoldelta;
  target.gridcoloffset = h.gridcoloffset;
  target.gridrowdelta = h.gridrowdelta;
  target.gridrowoffset = h.gridrowoffset;
  target.bandwidth = h.bandwidth;
  target.center = h.center;
  target.nenbw = h.nenbw;
}

void apiChunkHeader(QVChunkHeader& target) { std::memset(&target, 0, sizeof(target)); }

}  // namespace vornak
