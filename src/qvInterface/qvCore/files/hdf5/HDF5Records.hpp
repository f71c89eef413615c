#pragma once

#include <cstddef>
#include <cstdint>

#include "qvInterface/qvCore/files/hdf5/H5File.hpp"

// The compound records that saved files carry, written by the saver and read by the loader.
namespace vornak {

// The "chunkheader" record: members in name order at the offsets files carry.
struct ChunkHeaderRecord {
  std::uint32_t activerow;
  double bandwidth;
  std::uint64_t unused;  // bytes 16 to 23 belong to no member
  double center;
  std::uint64_t changedtimestamp;
  std::uint64_t chunksizebytes;
  std::uint32_t color;
  std::uint64_t createdtimestamp;
  std::uint8_t dataloss;
  std::uint32_t flags;
  double gridcoldelta;
  double gridcoloffset;
  std::uint32_t gridcols;
  std::uint32_t griddirection;
  std::uint32_t gridmode;
  std::uint32_t gridoperation;
  std::uint32_t gridrepetitions;
  double gridrowdelta;
  double gridrowoffset;
  std::uint32_t gridrows;
  std::uint32_t groupindex;
  std::uint64_t mindelta;
  std::uint32_t moduleflags;
  const char* name;
  double nenbw;
  std::uint8_t ratechange;
  std::uint32_t status;
  std::uint64_t systemtime;
  std::uint64_t trigger;
  std::uint64_t triggernumber;
};
static_assert(sizeof(ChunkHeaderRecord) == 200);
static_assert(offsetof(ChunkHeaderRecord, center) == 24);
static_assert(offsetof(ChunkHeaderRecord, flags) == 68);
static_assert(offsetof(ChunkHeaderRecord, name) == 152);
static_assert(offsetof(ChunkHeaderRecord, status) == 172);
static_assert(offsetof(ChunkHeaderRecord, triggernumber) == 192);

struct SweeperHeaderRecord {
  std::uint64_t samplecount;
  std::uint8_t flags;
  std::uint8_t sampleformat;
  std::uint8_t sweepmode;
  std::uint8_t bandwidthmode;
};
static_assert(sizeof(SweeperHeaderRecord) == 16);

// Their HDF5 types, members in name order at the offsets files carry.
h5::Handle chunkHeaderType();
h5::Handle sweeperHeaderType();

}  // namespace vornak
