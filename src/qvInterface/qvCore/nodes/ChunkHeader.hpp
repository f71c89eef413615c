#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvTypes.h"

namespace vornak {

// Metadata of one chunk of node data, shared by pointer between the chunks that carry it.
// A value-initialised header is blank: every field zero, no name, no flag.
struct ChunkHeader {
  std::uint64_t systemtime = 0;        // wall-clock seconds since the epoch at creation
  std::uint64_t createdtimestamp = 0;  // device time stamp at creation
  std::uint64_t changedtimestamp = 0;  // device time stamp of the last change
  std::uint32_t flags = 0;             // ChunkHeaderFlags bits
  std::uint32_t moduleflags = 0;
  std::uint64_t chunksizebytes = 0;
  std::string name;
  // Bit 0 marks the chunk selected; bits of value 2 and 4 mark colour and name as edited.
  std::uint32_t status = 0;
  std::uint32_t groupindex = 0;
  std::uint32_t color = 0;
  std::uint32_t activerow = 0;
  std::uint64_t triggernumber = 0;
  std::uint32_t gridrows = 0;
  std::uint32_t gridcols = 0;
  std::uint32_t gridmode = 0;
  std::uint32_t gridoperation = 0;
  std::uint32_t griddirection = 0;
  std::uint32_t gridrepetitions = 0;
  double gridcoldelta = 0.0;
  double gridcoloffset = 0.0;
  double gridrowdelta = 0.0;
  double gridrowoffset = 0.0;
  double bandwidth = 0.0;
  double center = 0.0;
  double nenbw = 0.0;

  ChunkHeader() = default;
  // A header for a chunk started now at device time `timestamp`: valid, data and displayed.
  ChunkHeader(std::uint64_t timestamp, std::string name);
};

enum ChunkHeaderFlags : std::uint32_t {
  CHUNK_FINISHED = 0x1,
  CHUNK_VALID = 0x8,
  CHUNK_DATA = 0x10,
  CHUNK_DISPLAYED = 0x20,
  CHUNK_FREQ_DOMAIN = 0x40,
  CHUNK_SPECTRUM = 0x80,
  CHUNK_OVERLAPPED = 0x100,
  CHUNK_ROW_FINISHED = 0x200,
  CHUNK_ROW_REPETITION = 0x800,
};

inline bool isFinished(const ChunkHeader& h) { return (h.flags & CHUNK_FINISHED) != 0; }
inline bool isValid(const ChunkHeader& h) { return (h.flags & CHUNK_VALID) != 0; }
inline bool isData(const ChunkHeader& h) { return (h.flags & CHUNK_DATA) != 0; }
inline bool isDisplayed(const ChunkHeader& h) { return (h.flags & CHUNK_DISPLAYED) != 0; }
inline bool isFreqDomain(const ChunkHeader& h) { return (h.flags & CHUNK_FREQ_DOMAIN) != 0; }
inline bool isSpectrum(const ChunkHeader& h) { return (h.flags & CHUNK_SPECTRUM) != 0; }
inline bool isOverlapped(const ChunkHeader& h) { return (h.flags & CHUNK_OVERLAPPED) != 0; }
inline bool isRowFinished(const ChunkHeader& h) { return (h.flags & CHUNK_ROW_FINISHED) != 0; }
inline bool hasRowRepetition(const ChunkHeader& h) { return (h.flags & CHUNK_ROW_REPETITION) != 0; }

// Sets (`on`) or clears the given bits of `flags`; other bits stay.
void setFlags(ChunkHeader& header, std::uint32_t bits, bool on);

// Stores `value` in the bit field `mask` of `moduleflags` (shifted to the mask's lowest bit);
// bits outside the mask end up 0. A mask of 0 changes nothing.
void setModuleFlags(ChunkHeader& header, std::uint32_t mask, std::uint32_t value);

// The C form of a header. The name is cut to 31 characters and always NUL-terminated. The
// header pointer must not be empty.
void apiChunkHeader(QVChunkHeader& target, const std::shared_ptr<ChunkHeader>& header);
// Sets all bytes of the C record to zero.
void apiChunkHeader(QVChunkHeader& target);

}  // namespace vornak
