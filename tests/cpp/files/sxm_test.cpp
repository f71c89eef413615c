/*
 * Saves small node trees with SxmInterface and takes the resulting files apart again. readSxm
 * splits a file into its header lines and its pixel lists, and `after` looks up the line that
 * follows a header key. The lists come in pairs, forward then backward, so channel c is found at
 * 2c and 2c + 1. The remaining tests cover input that must leave no file behind, and node paths
 * that would lead to the same file name.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "qvInterface/qvCore/files/sxm/SxmInterface.hpp"
#include "save_test_support.hpp"
#include "support/log_records.hpp"
#include "save_trees.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using test::makeTree;
using test::readFile;
using test::splitLines;

struct SxmContent {
  std::vector<std::string> header;
  std::vector<std::vector<float>> lists;
};

// Splits a file at the marker and cuts its pixels into `lists` equal lists.
SxmContent readSxm(const fs::path& file, std::size_t lists) {
  const auto bytes = readFile(file);
  // The text searched for is 17 bytes long: 12 of ":SCANIT_END:", three line ends and two control
  // bytes. The header is cut after the first 12, so the marker is its last line, and the pixels
  // start after all 17.
  const auto marker = bytes.find(":SCANIT_END:\n\n\n\x1A\x04");
  EXPECT_NE(marker, std::string::npos);
  SxmContent content;
  content.header = splitLines(bytes.substr(0, marker + 12));
  const std::size_t start = marker + 17;
  const std::size_t pixels = (bytes.size() - start) / 4;
  // The lists must be equally long and made of whole 4-byte values; a remainder means missing or
  // surplus bytes.
  EXPECT_EQ((bytes.size() - start) % (4 * lists), 0u);
  content.lists.assign(lists, {});
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + start + 4 * i, 4);
    // The file holds its floats with the high byte first. The bytes are swapped as an integer and
    // only then copied into a float, so that no half-converted value passes through a float.
    word = __builtin_bswap32(word);
    float value = 0;
    std::memcpy(&value, &word, 4);
    // With 128 pixels in 16 lists a list has 8 of them, so pixels 96 to 103 go to list 12.
    content.lists[i / (pixels / lists)].push_back(value);
  }
  return content;
}

// Gives the line after the first match. A key on the last line has no value and counts as missing,
// and the text returned then shows up in the failed comparison.
std::string after(const std::vector<std::string>& header, const std::string& key) {
  for (std::size_t i = 0; i + 1 < header.size(); ++i) {
    if (header[i] == key) return header[i + 1];
  }
  return "<missing>";
}

class SxmSave : public test::SaveFolderTest {};

TEST_F(SxmSave, a_forward_grid_gives_a_forward_and_a_mirrored_backward_image_per_channel) {
  // The 0 appears in the folder name run_000, and the 7 in the file name as 00007.
  detail::SxmInterface writer(dir(), "run", 0, 7);
  EXPECT_EQ(writer.save(makeTree("sxm-grid")), 1u);
  const auto file = fs::path(dir()) / "run_000/dev1234_demods_3_sample_00007.sxm";
  ASSERT_TRUE(fs::exists(file));
  const auto sxm = readSxm(file, 16);
  EXPECT_EQ(after(sxm.header, ":SCAN_PIXELS:"), "4\t2");
  EXPECT_EQ(after(sxm.header, ":SCAN_FILE:"), file.string());
  EXPECT_EQ(after(sxm.header, ":Grid>Rows:"), "2");
  EXPECT_EQ(after(sxm.header, ":DATA_INFO:"), "Channel\tName\tUnit\tDirection\tCalibration\tOffset");
  std::size_t info = 0;
  while (sxm.header[info] != ":DATA_INFO:") ++info;
  // The line after the key holds the column titles, so the eight channels are at info + 2 to info
  // + 9, and the blank line at info + 10 shows that no ninth follows.
  EXPECT_EQ(sxm.header[info + 2], "3\tauxin0\tV\tboth\t0.0E+0\t0.0E+0");
  EXPECT_EQ(sxm.header[info + 9], "3\ty\t-\tboth\t0.0E+0\t0.0E+0");
  EXPECT_EQ(sxm.header[info + 10], "");
  // Channel 6 is x, sample i has x = i.
  EXPECT_EQ(sxm.lists[12], (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Each row is mirrored by itself: 0 1 2 3 becomes 3 2 1 0 and 4 5 6 7 becomes 7 6 5 4, while the
  // order of the rows stays.
  EXPECT_EQ(sxm.lists[13], (std::vector<float>{3, 2, 1, 0, 7, 6, 5, 4}));
  EXPECT_EQ(writer.getBytesSaved(), fs::file_size(file));
}

TEST_F(SxmSave, a_bidirectional_grid_declares_half_the_rows_and_keeps_lines_unreversed) {
  test::LogRecords logs;
  detail::SxmInterface writer(dir(), "run", 0, 0);
  writer.save(makeTree("sxm-bidirectional"));
  const auto sxm = readSxm(fs::path(dir()) / "run_000/dev1234_demods_3_sample_00000.sxm", 16);
  EXPECT_EQ(after(sxm.header, ":SCAN_PIXELS:"), "4\t2");
  EXPECT_EQ(after(sxm.header, ":Grid>Scan direction:"), "bidirectional");
  // Sample lines take turns: 0 to 3 and 8 to 11 are forward, 4 to 7 and 12 to 15 backward. Four
  // sample lines thus make two image rows, with the backward ones in the order they were sampled.
  EXPECT_EQ(sxm.lists[12], (std::vector<float>{0, 1, 2, 3, 8, 9, 10, 11}));
  EXPECT_EQ(sxm.lists[13], (std::vector<float>{4, 5, 6, 7, 12, 13, 14, 15}));
  EXPECT_EQ(logs.countContaining("pixels"), 0u);
}

TEST_F(SxmSave, a_grid_that_its_samples_do_not_fill_is_refused_and_no_file_is_left) {
  // 5 samples for a 4 x 2 grid; 5 samples that declare 20000 x 20000 (25.6 GB of images).
  for (const auto& [name, columns, rows] :
       {std::tuple{"sxm-short", 4, 2}, std::tuple{"sxm-declared:20000:20000:5", 20000, 20000}}) {
    // The 25.6 GB are 20000 x 20000 pixels of 4 bytes in 16 lists.
    SCOPED_TRACE(name);
    // A whole grid first: its file is taken back with the save.
    CoreNodeTree tree;
    tree["/dev1234/demods/2/sample"] = makeTree("sxm-grid").begin()->second;
    tree["/dev1234/demods/3/sample"] = makeTree(name).begin()->second;
    detail::SxmInterface writer(dir(), "run", 0, 0);
    try {
      writer.save(tree);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "The grid of /dev1234/demods/3/sample declares images of " +
                                           std::to_string(columns) + " x " + std::to_string(rows) +
                                           " pixels; its samples fill 5. SXM files hold whole grids: none is written.");
    }
    // The folder itself may stay, but the file of the complete grid must be gone as well. The
    // whole data folder is then removed, as the next round uses the same names.
    EXPECT_TRUE(fs::is_empty(fs::path(dir()) / "run_000"));
    fs::remove_all(dir());
  }
}

TEST_F(SxmSave, chunks_that_are_no_grid_or_hold_no_float_samples_write_no_file) {
  test::LogRecords logs;
  qvDataChunk<CoreScopeWave> chunk;
  CoreScopeWave wave;
  wave.int16Data = {1, 2, 3, 4};
  chunk.push_back(wave);
  // 2 x 2 matches the four samples, so the grid is no reason to leave this chunk out; the integer
  // samples are.
  chunk.header->gridcols = 2;
  chunk.header->gridrows = 2;
  CoreNodeTree tree;
  tree["/dev1/scopes/0/wave"] = std::make_shared<qvData<CoreScopeWave>>(true, chunk);
  tree["/dev1/complex"] = std::make_shared<qvData<CoreComplex>>(true, CoreComplex(1.0));
  auto demods = makeTree("demod3");  // no grid in its header
  tree.insert(*demods.begin());
  detail::SxmInterface writer(dir(), "run", 0, 0);
  // Returns 1 although nothing is written, so the result is not a count of files. Not even the
  // data folder is created.
  EXPECT_EQ(writer.save(tree), 1u);
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(logs.countContaining("holds no single-precision scope samples"), 1u);
}

TEST_F(SxmSave, paths_that_differ_by_dot_and_underscore_get_files_of_their_own) {
  auto grid = makeTree("sxm-grid").begin()->second;
  CoreNodeTree tree;
  // Slashes and dots both become underscores, so the two paths give the same file name. One of
  // them gets "_1" ahead of the file number; without it, one grid would replace the other.
  tree["/dev1/demods/3.x/sample"] = grid;
  tree["/dev1/demods/3_x/sample"] = grid;
  detail::SxmInterface writer(dir(), "run", 0, 0);
  writer.save(tree);
  EXPECT_TRUE(fs::exists(fs::path(dir()) / "run_000/dev1_demods_3_x_sample_00000.sxm"));
  EXPECT_TRUE(fs::exists(fs::path(dir()) / "run_000/dev1_demods_3_x_sample_1_00000.sxm"));
}

}  // namespace
}  // namespace vornak
