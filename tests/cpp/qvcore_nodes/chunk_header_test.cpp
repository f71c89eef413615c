/*
 * Checks the stamps and flags a new ChunkHeader starts with, and how setFlags and setModuleFlags
 * change its flag words.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"

namespace vornak {
namespace {

TEST(ChunkHeader, new_header_is_valid_data_and_displayed_and_stamped_now) {
  // Taken before the header is built and cut to whole seconds, so the later comparison holds even
  // if the second changes in between.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const ChunkHeader header(1234, "first");
  EXPECT_EQ(header.flags, 0x38u);
  EXPECT_TRUE(isValid(header) && isData(header) && isDisplayed(header));
  EXPECT_FALSE(isFinished(header) || isFreqDomain(header) || isSpectrum(header) ||
               isOverlapped(header) || isRowFinished(header) || hasRowRepetition(header));
  EXPECT_EQ(header.createdtimestamp, 1234u);
  EXPECT_EQ(header.changedtimestamp, 1234u);
  EXPECT_EQ(header.name, "first");
  EXPECT_GE(header.systemtime, static_cast<std::uint64_t>(before));
  EXPECT_EQ(header.status, 0u);
}

TEST(ChunkHeader, set_flags_switches_only_the_given_bits) {
  ChunkHeader header(0, "");
  setFlags(header, CHUNK_FINISHED | CHUNK_SPECTRUM, true);
  EXPECT_EQ(header.flags, 0x38u | 0x1u | 0x80u);
  // Clearing 0x8 and 0x80 from 0xB9 leaves 0x31; the finished bit set earlier survives.
  setFlags(header, CHUNK_VALID | CHUNK_SPECTRUM, false);
  EXPECT_EQ(header.flags, 0x30u | 0x1u);
}

TEST(ChunkHeader, module_flags_store_a_value_in_the_masked_field) {
  ChunkHeader header;
  header.moduleflags = 0xFFFFFFFF;
  // An empty mask leaves the word as it was.
  setModuleFlags(header, 0, 7);
  EXPECT_EQ(header.moduleflags, 0xFFFFFFFFu);
  // The value moves up to the mask's lowest set bit, 1 << 2 = 4, and bits outside the mask end up
  // cleared.
  setModuleFlags(header, 0xC, 1);
  EXPECT_EQ(header.moduleflags, 0x4u);
  // Excess bits are cut off: 0x1F << 4 is 0x1F0, and the mask keeps 0xF0.
  setModuleFlags(header, 0xF0, 0x1F);
  EXPECT_EQ(header.moduleflags, 0xF0u);
  setModuleFlags(header, 0x80000000, 1);
  EXPECT_EQ(header.moduleflags, 0x80000000u);
}

}  // namespace
}  // namespace vornak
