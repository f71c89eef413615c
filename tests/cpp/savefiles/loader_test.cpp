/*
 * These tests write small save folders to disk, load them with CSVInterface and check the node
 * tree that comes back. The fixture's helpers build the XML structure file, the tests add the CSV
 * files it names, and load() reads the folder into a fresh tree. Nodes are then looked up by path
 * and cast to the typed qvData they should hold, so a node of a wrong type fails at the cast.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "save_test_support.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

class CsvLoad : public test::SaveFolderTest {
protected:
  void structure(const std::string& nodes) {
    folder.write("struct.xml", "<?xml version=\"1.0\"?><root><header><version>1</version></header><run>" + nodes +
                                   "</run></root>");
  }
  static std::string entry(const std::string& key, const std::string& type, const std::string& files,
                           const std::string& extra = "") {
    return "<node key=\"" + key + "\"><type description=\"" + type + "\"/><files>" + files + "</files>" + extra +
           "</node>";
  }
  // Each call starts from an empty tree, so a test can rewrite the files and load again in a loop
  // without nodes left over from the round before.
  CoreNodeTree load() {
    CoreNodeTree tree;
    CSVInterface(dir(), "x", 0, 0, ",", false).load(folder.path().string(), tree);
    return tree;
  }
};

TEST_F(CsvLoad, a_demodulator_row_fills_the_sample_fields) {
  structure(entry("/dev1/demods/0/sample", "demod sample", "a.csv"));
  // The seven columns go in order to timestamp, x, y, frequency, phase, auxin0 and auxin1. No
  // column feeds dio, which has to stay 0. The timestamp is unsigned, so -1 in the second row
  // wraps to 2^64 - 1.
  folder.write("a.csv", "100,0.5,0.25,1000,0.1,1.5,2.5\n-1,1,2,3,4,5,6");
  const auto tree = load();
  const auto& node = dynamic_cast<const qvData<CoreDemodSample>&>(*tree.at("/dev1/demods/0/sample"));
  ASSERT_EQ(node.size(), 1u);
  const auto& samples = (*node.begin())->data;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, 100u);
  EXPECT_EQ(samples[0].x, 0.5);
  EXPECT_EQ(samples[0].y, 0.25);
  EXPECT_EQ(samples[0].frequency, 1000);
  EXPECT_EQ(samples[0].phase, 0.1);
  EXPECT_EQ(samples[0].auxin0, 1.5);
  EXPECT_EQ(samples[0].auxin1, 2.5);
  EXPECT_EQ(samples[0].dio, 0u);
  EXPECT_EQ(samples[1].timestamp, 18446744073709551615ull);
}

TEST_F(CsvLoad, chunk_sizes_are_lengths_and_the_rest_stays_in_the_last_chunk) {
  struct Case {
    std::string sizes;
    std::vector<std::size_t> expected;
  };
  // Three rows are shared out each time. Sizes "2 1" fit exactly, "1" gives a single chunk that
  // takes all three rows although chunk_count says 2, and "1,1" leaves the third row over, which
  // joins the last chunk.
  for (const auto& c : {Case{"2 1", {2, 1}}, Case{"1", {3}}, Case{"1,1", {1, 2}}}) {
    SCOPED_TRACE(c.sizes);
    structure(entry("/dev1/d", "qvData CoreDouble", "d.csv",
                    "<chunk_count>2</chunk_count><chunk_size>" + c.sizes + "</chunk_size>"));
    folder.write("d.csv", "1,0.5\n2,1.5\n3,2.5\n");
    const auto tree = load();
    const auto& node = dynamic_cast<const qvData<CoreDouble>&>(*tree.at("/dev1/d"));
    EXPECT_TRUE(node.isChunked());
    std::vector<std::size_t> sizes;
    for (const auto& chunk : node) sizes.push_back(chunk->data.size());
    EXPECT_EQ(sizes, c.expected);
  }
}

TEST_F(CsvLoad, short_rows_and_files_outside_the_directory_raise) {
  struct Case {
    std::string files;
    std::string row;
    std::string message;
  };
  const Case cases[] = {
      {"a.csv", "100,0.5,0.25", "line 2 of '" + (folder.path() / "a.csv").string() + "'"},
      {"../x", "", "'../x'"},
      {"a.csv,..", "", "'..'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    structure(entry("/dev1/demods/0/sample", "demod sample", c.files));
    folder.write("a.csv", "1,2,3,4,5,6,7\n" + c.row);
    try {
      load();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The structure here has no header and uses a group other than run, and the loader must still find
// the node. The CSV file is looked up beside the named XML file.
TEST_F(CsvLoad, a_path_naming_an_xml_file_is_the_structure_file) {
  folder.write("other.xml", "<root><g>" + entry("/dev1/i", "qvData CoreInteger", "i.csv") + "</g></root>");
  folder.write("i.csv", "5,-7\n");
  CoreNodeTree tree;
  CSVInterface(dir(), "x", 0, 0, ",", false).load((folder.path() / "other.xml").string(), tree);
  const auto& node = dynamic_cast<const qvData<CoreInteger>&>(*tree.at("/dev1/i"));
  EXPECT_EQ((*node.begin())->data.at(0).value, -7);
}

TEST_F(CsvLoad, a_folder_without_structure_file_is_refused) {
  CoreNodeTree tree;
  EXPECT_THROW(CSVInterface(dir(), "x", 0, 0, ",", false).load(folder.path().string(), tree), Exception);
}

}  // namespace
}  // namespace vornak
