/*
 * Checks the bytes that MAT elements serialize to, and what MATInterfaceWrapper leaves on disk, in
 * its byte counter and in the log. The element tests go through written and compare slices at
 * fixed offsets: class and flag bits at 16, dimensions at 24, name at 40 and, when the name is
 * empty, data at 48. The save tests build a node tree, save it under dir() and look at the files
 * or the exception; some then save again with the same wrapper to show that a failure left its
 * state unchanged.
 */
#include <csignal>
#include <filesystem>
#include <sstream>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "save_test_support.hpp"
#include "save_trees.hpp"
#include "support/log_records.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Takes int so that values above 127, such as 0xC8, can stand in the braces; a list of char would
// reject them as narrowing.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// updateBytes comes first so that the sizes are current when the tags are written. The check on
// size() goes with each call, since a wrong size would make a reader look for the next tag in the
// wrong place.
std::string written(MATBase& element) {
  element.updateBytes();
  std::ostringstream out;
  element.serialize(out);
  EXPECT_EQ(out.str().size(), element.size());
  return out.str();
}

// The tag takes 8 bytes, flags and dimensions 16 each, and the empty name and data 8 each: 56, of
// which the tag declares 48 (0x30). The class is 9, mxUINT8_CLASS, and the size 0 x 0, although
// the element type is double.
TEST(MatElements, the_empty_array_is_56_bytes) {
  MATArray<double> empty;
  EXPECT_EQ(written(empty),
            bytes({0x0E, 0, 0, 0, 0x30, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 8, 0,
                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
}

// In the small format, type and byte count share the first word and the value fills the second: 6,
// 0, 4, 0 is type 6 with 4 bytes. In the flags, the 2 in the second byte is the logical bit.
TEST(MatElements, scalars_and_logicals_use_the_small_data_format) {
  MATArray<unsigned int> seven("", 7u);
  EXPECT_EQ(written(seven).substr(48), bytes({6, 0, 4, 0, 7, 0, 0, 0}));
  MATArray<unsigned char> big("", static_cast<unsigned char>(200));
  EXPECT_EQ(written(big).substr(48), bytes({2, 0, 1, 0, 0xC8, 0, 0, 0}));
  MATLogicArray<bool> yes("", true);
  const auto text = written(yes);
  EXPECT_EQ(text.substr(16, 8), bytes({9, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(text.substr(48), bytes({2, 0, 1, 0, 1, 0, 0, 0}));
}

// Zeros go out as type 2, one byte each, under a normal tag and padded to 8. A zero imaginary part
// shrinks likewise but is kept: 48 + (8 + 16) + (8 + 8) = 88, and the 8 in the flags marks the
// array as complex.
TEST(MatElements, zero_doubles_are_stored_as_bytes_and_imaginary_zeros_keep_the_complex_flag) {
  std::vector<double> zero{0.0};
  MATArray<double> a("", 1, 1, mxDOUBLE_CLASS, zero);
  EXPECT_EQ(written(a).substr(48), bytes({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<double> re{1.0, 2.0};
  std::vector<double> im{0.0, 0.0};
  MATArray<double> z("", 1, 2, mxDOUBLE_CLASS, re, im);
  const auto text = written(z);
  EXPECT_EQ(text.substr(16, 4), bytes({6, 8, 0, 0}));
  EXPECT_EQ(text.substr(48, 8), bytes({9, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(text.substr(72, 8), bytes({2, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(text.size(), 88u);
  // The constructor takes the caller's vector and leaves it empty.
  EXPECT_TRUE(re.empty());
}

TEST(MatElements, struct_field_names_and_dotted_names) {
  MATStruct s("a.b", 1, 1, std::vector<std::string>{"x", "abcdef"});
  const auto text = written(s);
  // The name a_b: 3 bytes, 5 of padding.
  EXPECT_EQ(text.substr(40, 16), bytes({1, 0, 0, 0, 3, 0, 0, 0, 'a', '_', 'b', 0, 0, 0, 0, 0}));
  // The name takes 16 bytes here, so the field-name length stands at 56. It is the longest name
  // plus a closing zero, 6 + 1 = 7; two names of 7 bytes make 14, padded to 16.
  EXPECT_EQ(text.substr(56, 8), bytes({5, 0, 4, 0, 7, 0, 0, 0}));
  EXPECT_EQ(text.substr(64, 8), bytes({1, 0, 0, 0, 14, 0, 0, 0}));
  EXPECT_EQ(text.substr(72, 16), bytes({'x', 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0}));
}

TEST(MatElements, texts_are_utf16_units) {
  // Five bytes become four units: the omega's two bytes are one unit, and the stray 0xFF turns
  // into U+FFFD instead of failing. The dimensions, 1 x 4, count units.
  MATString text("", "\xce\xa9-S\xff");
  EXPECT_EQ(text.units, (std::vector<std::uint16_t>{0x03A9, '-', 'S', 0xFFFD}));
  const auto dims = written(text).substr(24, 16);
  EXPECT_EQ(dims, bytes({5, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(MatElements, an_unsupported_class_is_refused_and_the_data_taken) {
  std::vector<double> data{1.0};
  EXPECT_THROW(MATArray<double>("", 1, 1, mxSTRUCT_CLASS, data), Exception);
  // The vector is emptied even though the constructor throws, so a caller cannot use the data
  // again after a refusal.
  EXPECT_TRUE(data.empty());
}

TEST(MatElements, dimensions_beyond_the_format_are_refused) {
  // Dimensions are stored as signed 32-bit numbers; 2^31 is the first value beyond 2147483647.
  EXPECT_THROW(MATCell("", 1, std::size_t{1} << 31), Exception);
}

class MatSave : public test::SaveFolderTest {};

TEST_F(MatSave, an_empty_tree_writes_the_header_and_the_empty_array) {
  // The numbers pick the folder and the first file, s_003/s_00007.mat; the second save moves on to
  // 00008.
  MATInterfaceWrapper writer(dir(), "s", 3, 7);
  EXPECT_EQ(writer.save(CoreNodeTree()), 1u);
  EXPECT_EQ(writer.save(CoreNodeTree()), 1u);
  const auto first = fs::path(dir()) / "s_003/s_00007.mat";
  const auto second = fs::path(dir()) / "s_003/s_00008.mat";
  const auto text = test::readFile(first);
  // 128 bytes of header and the empty array's 56. The header is 38 bytes of text, blanks up to
  // 124, then the version and the byte-order mark.
  ASSERT_EQ(text.size(), 184u);
  EXPECT_EQ(text.substr(0, 38), "MATLAB 5.0 MAT-file, Created by qvHTTP");
  EXPECT_EQ(text.substr(38, 86), std::string(86, ' '));
  EXPECT_EQ(text.substr(124, 4), bytes({0, 1, 'I', 'M'}));
  EXPECT_EQ(writer.getBytesSaved(), fs::file_size(first) + fs::file_size(second));
}

TEST_F(MatSave, a_file_that_cannot_be_written_raises_and_the_counter_stays) {
  const auto sub = fs::path(dir()) / "s_000";
  const auto cases = test::blockedPaths();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directories(sub);
    c.block(sub / "s_00000.mat");
    MATInterfaceWrapper writer(dir(), "s", 0, 0);
    try {
      writer.save(test::makeTree("demod3"));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not write file '" + (sub / "s_00000.mat").string() + "': " + c.reason + ".");
    }
    // The failed save counted no bytes and used up no number: once the path is free, the same
    // wrapper writes s_00000.mat.
    EXPECT_EQ(writer.getBytesSaved(), 0u);
    fs::remove_all(sub / "s_00000.mat");
    writer.save(test::makeTree("demod3"));
    EXPECT_TRUE(fs::exists(sub / "s_00000.mat"));
  }
}

TEST_F(MatSave, a_write_that_fails_part_way_leaves_no_file_under_the_final_name) {
  const auto path = fs::path(dir()) / "s_000/s_00000.mat";
  MATInterfaceWrapper writer(dir(), "s", 0, 0);
  {
    // A file-size limit stands for a disk that fills while the file is written: writes beyond
    // it fail (the signal it would raise is ignored meanwhile).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The signal would end the process; ignored, it leaves a write that fails with an error. This
    // has to be in place before the limit drops.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    // Runs when the block ends, also after a failed assertion, so the save further down has the
    // old limit again. Lowering just the soft limit is what allows it to be raised back.
    utils::ScopeExit restore([old, handler] {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, handler);
    });
    rlimit limit = old;
    limit.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    try {
      writer.save(test::makeTree("loop:100000"));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write file '" + path.string() + "': File too large.");
    }
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(writer.getBytesSaved(), 0u);
  writer.save(test::makeTree("demod3"));
  EXPECT_EQ(writer.getBytesSaved(), fs::file_size(path));
}

TEST_F(MatSave, scope_waves_without_a_sample_buffer_format_are_refused) {
  for (std::uint8_t format : {3, 7}) {
    CoreScopeWave wave;
    wave.sampleformat = format;
    CoreNodeTree tree;
    tree["/dev1/scopes/0/wave"] = std::make_shared<qvData<CoreScopeWave>>(true, wave);
    MATInterfaceWrapper writer(dir(), "s", 0, 0);
    try {
      writer.save(tree);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // to_string takes the 8-bit format as a number; streamed, it would come out as a character.
      EXPECT_EQ(std::string(e.what()), "Not supported scope sample format " + std::to_string(format));
    }
    EXPECT_FALSE(fs::exists(fs::path(dir()) / "s_000/s_00000.mat"));
  }
}

TEST_F(MatSave, silent_losses_warn) {
  test::LogRecords logs;
  auto tree = test::makeTree("collide");
  auto several = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(1, 1.0));
  // Gives the node a second chunk, which brings on the warning that only the last is saved.
  several->pushBackChunk(qvDataChunk<CoreDouble>());
  tree["/dev1/several"] = several;
  MATInterfaceWrapper writer(dir(), "s", 0, 0);
  writer.save(tree);
  EXPECT_EQ(logs.countContaining("meets another node in the MAT field a_b"), 1u);
  EXPECT_EQ(logs.countContaining("only the last is saved"), 1u);
}

TEST_F(MatSave, a_node_with_nodes_below_it_fails_the_save_naming_both_paths) {
  // A field can hold a value or a struct, not both. Positions in the message count from 1, so
  // demod 1 of the path becomes sample(2).
  const struct {
    const char* above;
    const char* below;
    const char* field;
  } cases[] = {
      {"/dev1/x", "/dev1/x/value", "dev1.x"},
      {"/dev1/x", "/dev1/x/3", "dev1.x"},
      {"/dev1/demods/1/sample", "/dev1/demods/1/sample/x", "dev1.demods.sample(2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.below);
    CoreNodeTree tree;
    tree[c.above] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(1, 1.0));
    tree[c.below] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(2, 2.0));
    MATInterfaceWrapper writer(dir(), "s", 0, 0);
    try {
      writer.save(tree);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("The node paths ") + c.above + " and " + c.below +
                                           " cannot both be saved in a MAT file: the field " + c.field +
                                           " would hold the one node and the other below it.");
    }
    EXPECT_FALSE(fs::exists(fs::path(dir()) / "s_000/s_00000.mat"));
  }
}

}  // namespace
}  // namespace vornak
