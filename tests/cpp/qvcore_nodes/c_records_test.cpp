/*
 * Pins the binary layout of the C records and how apiChunkHeader fills them. Records are first
 * filled with 0xAB, then written from a ChunkHeader or cleared, and checked through raw bytes, so
 * a byte left unwritten or a moved field shows up. Sizes and offsets of further records are
 * compared with fixed numbers. The last test hands the header to the system's C compiler and needs
 * the source tree at build::sourceRoot.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "build_info.hpp"

#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvTypes.h"

namespace vornak {
namespace {

// Copies the bytes instead of casting the pointer, so it works at any offset, whatever the
// alignment of V. The caller must keep offset + sizeof(V) inside the record.
template <class V>
V readAt(const void* record, std::size_t offset) {
  V value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof(V));
  return value;
}

// The C header checks its layouts at compile time; this reads a filled chunk header back byte
// by byte at the documented offsets, independently of the structure's field access.
TEST(CRecords, api_chunk_header_places_every_field_at_its_documented_offset) {
  auto header = std::make_shared<ChunkHeader>();
  // Every field gets a different value, so two swapped fields cannot pass unnoticed.
  header->systemtime = 0x1111;
  header->createdtimestamp = 0x2222;
  header->changedtimestamp = 0x3333;
  header->flags = 0x44;
  header->moduleflags = 0x55;
  header->status = 0x66;
  header->chunksizebytes = 0x7777;
  header->triggernumber = 0x8888;
  header->name = "chunk";
  header->groupindex = 9;
  header->color = 10;
  header->activerow = 11;
  header->gridrows = 12;
  header->gridcols = 13;
  header->gridmode = 14;
  header->gridoperation = 15;
  header->griddirection = 16;
  header->gridrepetitions = 17;
  header->gridcoldelta = 1.5;
  header->gridcoloffset = 2.5;
  header->gridrowdelta = 3.5;
  header->gridrowoffset = 4.5;
  header->bandwidth = 5.5;
  header->center = 6.5;
  header->nenbw = 7.5;

  unsigned char bytes[sizeof(QVChunkHeader)];
  std::memset(bytes, 0xAB, sizeof(bytes));
  auto* record = reinterpret_cast<QVChunkHeader*>(bytes);
  apiChunkHeader(*record, header);

  // The seven doubles start at 128 and end the record: 128 + 7 * 8 = 184. Bytes 36 to 39 and 124
  // to 127 are not read; each gap comes before an eight-byte field at a multiple of 8.
  EXPECT_EQ(sizeof(QVChunkHeader), 184u);
  EXPECT_EQ(readAt<std::uint64_t>(bytes, 0), 0x1111u);
  EXPECT_EQ(readAt<std::uint64_t>(bytes, 8), 0x2222u);
  EXPECT_EQ(readAt<std::uint64_t>(bytes, 16), 0x3333u);
  EXPECT_EQ(readAt<std::uint32_t>(bytes, 24), 0x44u);
  EXPECT_EQ(readAt<std::uint32_t>(bytes, 28), 0x55u);
  EXPECT_EQ(readAt<std::uint32_t>(bytes, 32), 0x66u);
  EXPECT_EQ(readAt<std::uint64_t>(bytes, 40), 0x7777u);
  EXPECT_EQ(readAt<std::uint64_t>(bytes, 48), 0x8888u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 56)), "chunk");
  // The name occupies bytes 56 to 87. Everything after the five letters must be zero, not just the
  // terminator, or the 0xAB filling would show through.
  for (std::size_t i = 56 + 5; i < 88; ++i) {
    EXPECT_EQ(bytes[i], 0) << "name byte " << i;
  }
  const std::uint32_t words[] = {9, 10, 11, 12, 13, 14, 15, 16, 17};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 88 + 4 * i), words[i]) << "word at " << 88 + 4 * i;
  }
  const double doubles[] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(readAt<double>(bytes, 128 + 8 * i), doubles[i]) << "double at " << 128 + 8 * i;
  }
}

TEST(CRecords, api_chunk_header_cuts_long_names_to_31_characters_and_terminates_them) {
  auto header = std::make_shared<ChunkHeader>();
  header->name = std::string(40, 'n');
  QVChunkHeader record;
  std::memset(&record, 0xAB, sizeof(record));
  apiChunkHeader(record, header);
  EXPECT_EQ(std::string(record.name), std::string(31, 'n'));
  // Byte 87 is 56 + 31, the last of the 32 name bytes, so the terminator takes the place of a 32nd
  // character.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record)[87], 0);
}

TEST(CRecords, clearing_a_chunk_header_record_zeroes_all_184_bytes) {
  QVChunkHeader record;
  std::memset(&record, 0xAB, sizeof(record));
  apiChunkHeader(record);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof(record); ++i) {
    // ASSERT stops at the first wrong byte, which avoids up to 184 failures for one cause.
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(CRecords, event_block_is_a_272_byte_head_before_a_4_mib_data_area) {
  // The total is the head plus the data with no tail padding: 272 + 4194304 = 4194576.
  EXPECT_EQ(sizeof(QVEvent), 4194576u);
  EXPECT_EQ(offsetof(QVEvent, data), 272u);
  EXPECT_EQ(sizeof(QVEvent::data), 4u * 1024 * 1024);
  // Records of the padded types step at their padded size.
  EXPECT_EQ(sizeof(QVTrigSample), 40u);
  EXPECT_EQ(sizeof(QVTreeChangeData), 48u);
  EXPECT_EQ(offsetof(QVByteArrayTS, bytes), 12u);
  EXPECT_EQ(offsetof(QVScopeWaveEx, data), 376u);
  EXPECT_EQ(offsetof(QVVectorData, data), 296u);
}

// The header is also a C header: compiled as C, its own layout checks run in C.
TEST(CRecords, header_compiles_as_strict_c99_and_c11) {
  // A nonzero status from the shell means cc was not found, and the test is then skipped rather
  // than failed.
  if (std::system("command -v cc > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no C compiler on the path";
  }
  const std::string header = std::string(build::sourceRoot) + "/include/qvTypes.h";
  for (const char* standard : {"c99", "c11"}) {
    // The quotes keep a path with spaces in one piece, -x c forces the language despite the .h
    // ending, and -Werror turns a warning into a failed test.
    const std::string command = std::string("cc -std=") + standard +
                                " -Wall -Wextra -pedantic -Werror -fsyntax-only -x c '" + header + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

}  // namespace
}  // namespace vornak
