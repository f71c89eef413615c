/*
 * Builds the HDF5 compound types through which the two record structs are read and written as
 * whole records. Each call makes a new type sized by sizeof, inserts the struct's named fields and
 * returns it in an h5::Handle. Sizes and offsets follow the structs, so the static_asserts beside
 * them also guard the layout built here.
 */
#include "qvInterface/qvCore/files/hdf5/HDF5Records.hpp"

namespace vornak {

// The field's name is both the member name in the file and the key to its offset, so renaming a
// struct field renames the stored member. The h5type must have the field's width, as HDF5 moves
// that many bytes at the offset.
#define VORNAK_H5_MEMBER(type, record, member, h5type) \
  h5::check(H5Tinsert(type.get(), #member, offsetof(record, member), h5type), "Cannot make record type")

h5::Handle chunkHeaderType() {
  h5::Handle type = h5::check(H5Tcreate(H5T_COMPOUND, sizeof(ChunkHeaderRecord)), "Cannot make record type");
  // H5Tinsert copies the member type, so this local handle may close on return without harming the
  // finished record type.
  h5::Handle name = h5::asciiStringType();
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, activerow, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, bandwidth, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, center, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, changedtimestamp, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, chunksizebytes, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, color, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, createdtimestamp, H5T_NATIVE_UINT64);
  // One byte at offset 64, while flags starts at 68: bytes 65 to 67 stay outside the type.
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, dataloss, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, flags, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridcoldelta, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridcoloffset, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridcols, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, griddirection, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridmode, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridoperation, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrepetitions, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrowdelta, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrowoffset, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrows, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, groupindex, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, mindelta, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, moduleflags, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, name, name.get());
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, nenbw, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, ratechange, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, status, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, systemtime, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, trigger, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, triggernumber, H5T_NATIVE_UINT64);
  return type;
}

// The four one-byte members sit at offsets 8 to 11; the struct size of 16 leaves bytes 12 to 15 as
// tail padding that no member covers.
h5::Handle sweeperHeaderType() {
  h5::Handle type = h5::check(H5Tcreate(H5T_COMPOUND, sizeof(SweeperHeaderRecord)), "Cannot make record type");
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, samplecount, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, flags, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, sampleformat, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, sweepmode, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, bandwidthmode, H5T_NATIVE_UINT8);
  return type;
}

#undef VORNAK_H5_MEMBER

}  // namespace vornak
