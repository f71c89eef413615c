/*
 * Lets CSVInterface save node trees below a test folder and reads back what it leaves there: data
 * files, header files for chunked nodes, and structure.xml. File names come from the node path and
 * a five-digit number, inside a sub-directory made of the base name and a counter, such as
 * stream_000. The tests compare whole lines or fields, and also follow the writer over several
 * saves, since its file numbers, byte count and structure entries carry over from one save to the
 * next until the period is closed.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "save_test_support.hpp"
#include "support/log_records.hpp"
#include "save_trees.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using test::count;
using test::makeTree;
using test::readFile;
using test::splitLines;

class CsvSave : public test::SaveFolderTest {
protected:
  fs::path sub(const std::string& name = "stream_000") const { return fs::path(dir()) / name; }
};

TEST_F(CsvSave, three_demodulator_samples_give_a_header_line_and_three_data_lines) {
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  // Three samples are written but 1 is returned, so the result does not count samples.
  EXPECT_EQ(writer.save(makeTree("demod3"), "C"), 1u);

  const auto text = readFile(sub() / "dev1234_demods_0_sample_00000.csv");
  const auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 4u);
  // Four lines and four line feeds mean that the last line is terminated too.
  EXPECT_EQ(count(text, "\n"), 4u);
  EXPECT_EQ(count(text, "\r"), 0u);
  EXPECT_EQ(lines[0], "chunk; timestamp; x; y; freq; phase; dio; trigger; auxin0; auxin1");
  // The columns differ in precision: x is cut to six significant digits, while the frequency keeps
  // five decimals after a seven-digit whole part.
  EXPECT_EQ(lines[1], "0; 987; 0.000123457; -4.5e-05; 1000000.12345; 0.5; 0; 1; 0; 0");
  // The dio value has all 32 bits set and must come out as 4294967295, not as -1.
  EXPECT_EQ(lines[3], "0; 989; -1e-09; 3e+12; 2000000; 3.14159; 4294967295; 2; 1e-300; 42");
  // Not chunked: no header file.
  EXPECT_FALSE(fs::exists(sub() / "dev1234_demods_0_sample_header_00000.csv"));
}

TEST_F(CsvSave, a_chunked_node_gets_a_header_file_with_a_row_per_chunk) {
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  EXPECT_EQ(writer.save(makeTree("chunked"), "C"), 3u);

  const auto lines = splitLines(readFile(sub() / "dev1234_demods_0_sample_header_00000.csv"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "chunk_number; chunk_size; last_timestamp; fill_holes; min_delta; data_loss; block_loss; rate_change; "
            "invalid_delta; trigger; system_time; created_timestamp; changed_timestamp; flags; module_flags; "
            "chunk_size_bytes; history_name; history_status; history_group_ndex; history_color; "
            "history_active_row; sw-trigger_number; grid_columns; grid_rows; grid_reserved; grid_mode; "
            "grid_operation; grid_direction; grid_repetitions; grid_col_delta; grid_col_offset; grid_row_delta; "
            "grid_row_offset; grid_bandwidth; grid_center; grid_nenbw");
  // The row starts with chunk number 0, its 2 samples and the last timestamp 1. The grid modes
  // appear as words, not as numbers.
  EXPECT_EQ(lines[1],
            "0; 2; 1; 0; 1; 0; 0; 0; 0; 0; 1704618303; 0; 0; 0; 0; 0; history #0; 0; 0; 0; 0; 0; 2; 1; 0; exact; "
            "replace; bidirectional; 0; 0; 0; 0; 0; 0.5; 0; 0");
  // The sixth field is data_loss, which is 1 for this chunk only; the prefix of 20 characters ends
  // right behind it.
  EXPECT_EQ(lines[2].substr(0, 20), "1; 3; 1002; 0; 1; 1;");
  // The chunk without header: ten fields, then 26 empty ones.
  std::string empty;
  // Ten fields and 26 empty ones make up the 36 columns of the header line, so a row without chunk
  // header still lines up with it.
  for (int i = 0; i < 26; ++i) empty += "; ";
  EXPECT_EQ(lines[3], "2; 4; 2003; 0; 1; 0; 0; 0; 0; 0" + empty);
}

TEST_F(CsvSave, a_header_row_begins_with_chunk_number_and_size) {
  qvDataChunk<CoreDouble> chunk;
  for (int i = 0; i < 100; ++i) chunk.push_back(CoreDouble(i, i));
  auto node = std::make_shared<qvData<CoreDouble>>(true, chunk);
  // Setting the chunked flag is what brings about the header file, even though the node holds just
  // one chunk.
  node->setChunked(true);
  CoreNodeTree tree;
  tree["/dev1/x"] = node;
  // The 3 is the number given to the first chunk. It shows up in the first column of both files,
  // and the separator without a blank is used exactly as passed.
  CSVInterface writer(dir(), "stream", 0, 3, ";", false);
  writer.save(tree, "C");
  const auto lines = splitLines(readFile(sub() / "dev1_x_header_00000.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 6), "3;100;");
  EXPECT_EQ(splitLines(readFile(sub() / "dev1_x_00000.csv"))[1], "3;0;0");
}

TEST_F(CsvSave, every_value_type_writes_its_lines) {
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(makeTree("all-types"), "C");
  auto lines = [&](const std::string& stem) { return splitLines(readFile(sub() / (stem + "_00000.csv"))); };

  const auto pwa = lines("dev1_pwa");
  // One sample spreads over several lines: after the column names comes a line of single values,
  // then four lines with one array each, such as binphase and countbin, which name the array and
  // its 3 elements.
  ASSERT_EQ(pwa.size(), 6u);
  EXPECT_EQ(pwa[1], "0; 7; 100; 1234.567890123457; 1; 0; 0; 0; 0; 0; 0");
  EXPECT_EQ(pwa[2], "0; 7; 3; binphase; 0; 0.1; 0.2");
  EXPECT_EQ(pwa[5], "0; 7; 3; countbin; 1; 2; 3");

  const auto scope = lines("dev1_scope");
  ASSERT_EQ(scope.size(), 2u);
  // The wave has 4 samples but one name, so three empty names follow it to give the column line as
  // many fields as the data line.
  EXPECT_TRUE(scope[0].ends_with("; samplecount; wave; ; ; ")) << scope[0];
  EXPECT_TRUE(scope[1].ends_with("; 0; 4; 1; -2; 3; -4")) << scope[1];

  const auto sweep = lines("dev1_sweep");
  std::string gridLine;
  for (const auto& line : sweep) {
    if (line.find("; grid; ") != std::string::npos) gridLine = line;
  }
  char expected[64];
  // The grid value has to be written with 16 significant digits, so the expected text is made with
  // the same precision.
  std::snprintf(expected, sizeof expected, "; %.16g; ", 1000.0 * std::pow(10.0, 0.5) + 0.123456789012);
  EXPECT_NE(gridLine.find(expected), std::string::npos) << gridLine;
  // 16 digits, the decimal point and two separators of two characters give 21. A shorter text
  // would mean that trailing zeros had been dropped and the value no longer tested the full
  // precision.
  EXPECT_EQ(std::string(expected).size(), 21u);

  // A complex element is one field in brackets with a comma inside, and the count before the
  // elements is 2, not 4.
  EXPECT_EQ(lines("dev1_vector_complex")[1], "0; 13; 2; (1.5,2); (-1,0.25)");
  EXPECT_EQ(lines("dev1_vector_double")[1], "0; 14; 3; 0.5; 1.5; 2.5");
  EXPECT_EQ(lines("dev1_complex")[1], "0; 3; 1.5; -2");
  EXPECT_EQ(lines("dev1_u64")[1], "0; 18446744073709551615");
  EXPECT_EQ(lines("dev1_async")[1], "0; 5; 6; 7; -2; 9");
  EXPECT_EQ(lines("dev1_trig")[0], "chunk; timeStamp; sampleTick; trigger; missedTriggers; awgTrigger; dio; sequenceIndex");
  // The node path in this value contains the separator and is therefore quoted.
  EXPECT_EQ(lines("dev1_tree")[1], "0; 10; 1; \"/dev1/a; b\"");
  EXPECT_EQ(lines("dev1_plain")[1], "0; hello");
}

// A vector as the one transfer block of its bytes delivers it.
CoreVectorData vectorOfCode(std::uint8_t code, std::uint64_t timestamp, const std::string& bytes) {
  // The buffer holds the block header with the payload directly behind it, as the cast and the
  // copy below rely on.
  std::vector<std::uint8_t> storage(sizeof(QVVectorData) + bytes.size());
  auto& block = *reinterpret_cast<QVVectorData*>(storage.data());
  block.timestamp = timestamp;
  block.elementtype = code;
  // The total and the block's own count are equal, so this single block completes the vector. One
  // byte is one element here, which lets the byte count serve for both.
  block.totalelements = bytes.size();
  block.blockelements = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(storage.data() + sizeof(QVVectorData), bytes.data(), bytes.size());
  CoreVectorData v;
  v.updateFrom(block, bytes.size());
  return v;
}

TEST_F(CsvSave, text_vectors_write_a_count_and_the_text) {
  struct Case {
    std::uint8_t code;
    std::string bytes;
    std::string line;
  };
  // The count is 1 for the text a;b, not 3, as the text is a single value; an empty text has count
  // 0 and an empty last field. The semicolon alone already leads to quotes, although the separator
  // is a semicolon and a blank.
  const Case cases[] = {
      {QV_VECTOR_ELEMENT_TYPE_ASCIIZ, "", "0; 77; 0; "},
      {QV_VECTOR_ELEMENT_TYPE_ASCIIZ, "a;b", "0; 77; 1; \"a;b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto v = vectorOfCode(c.code, 77, c.bytes);
    // Makes sure the block was really taken over before the written line is judged.
    ASSERT_EQ(v.elementType(), c.code);
    CoreNodeTree tree;
    tree["/dev1/vec"] = std::make_shared<qvData<CoreVectorData>>(true, v);
    CSVInterface writer(dir(), "stream", 0, 0, "; ", true);
    writer.save(tree, "C");
    EXPECT_EQ(splitLines(readFile(sub() / "dev1_vec_00000.csv"))[1], c.line);
  }
}

TEST_F(CsvSave, text_fields_holding_the_separator_or_a_line_break_are_quoted) {
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(makeTree("text"), "C");
  // The whole file is compared because a quoted field may contain a line feed, which splitting by
  // lines would tear apart. Quotes inside a quoted field are doubled, and an empty text is written
  // as nothing after the separator.
  EXPECT_EQ(readFile(sub() / "dev1_text_00000.csv"),
            "chunk; timestamp; value\n"
            "0; 10; plain\n"
            "0; 11; \"semi; colon\nnew line\"\n"
            "0; 12; \"say \"\"hi\"\"\"\n"
            "0; 13; \n");
}

TEST_F(CsvSave, a_comma_locale_writes_decimal_commas) {
  // The locale constructor throws if the system does not know the name, and the test is then
  // skipped instead of failing.
  try {
    std::locale probe("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(makeTree("all-types"), "de_DE.UTF-8");
  // Only the decimal sign follows the locale; the separator stays a semicolon, so the comma does
  // not split the field.
  EXPECT_EQ(splitLines(readFile(sub() / "dev1_double_00000.csv"))[1], "0; 5; 0,5");
}

TEST_F(CsvSave, doubles_are_written_as_the_standard_stream_writes_them_in_the_classic_locale) {
  // The values sit at the edges of formatting: negative zero, the smallest and the largest double,
  // infinities and NaN of both signs. 999999.5 rounds up at six digits and changes to exponent
  // form, 1e+06.
  const double values[] = {0.0,     -0.0,    0.1,     1.0 / 3.0, -2.5e-7, 123456.5, 999999.5,  1e15,
                           1e16,    1e17,    5e-324,  1e-300,    1.7976931348623157e308,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  qvDataChunk<CoreDouble> chunk;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // The index doubles as the timestamp, so a wrong line can be traced back to its value.
    chunk.push_back(CoreDouble(i, values[i]));
  }
  CoreNodeTree tree;
  tree["/dev1/stream/value"] = std::make_shared<qvData<CoreDouble>>(true, chunk);
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(tree, "C");
  const auto lines = splitLines(readFile(sub() / "dev1_stream_value_00000.csv"));
  ASSERT_EQ(lines.size(), std::size(values) + 1);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    std::ostringstream expected;
    // A stream starts with the global locale, so the classic one is set here to keep the expected
    // text independent of it.
    expected.imbue(std::locale::classic());
    expected << "0; " << i << "; " << values[i];
    EXPECT_EQ(lines[i + 1], expected.str()) << i;
  }
}

TEST_F(CsvSave, the_structure_file_describes_every_node_of_the_period) {
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  auto tree = makeTree("chunked");
  // Adds one node that is handled differently over repeated saves, as the counts at the end of the
  // test show.
  tree.insert("/dev1/scope", makeTree("all-types").at("/dev1/scope"));
  // The same tree is saved twice within one period, so the structure file has to account for both
  // saves.
  writer.save(tree, "C");
  writer.save(tree, "C");
  writer.closeStructureXML();

  const auto text = readFile(sub() / "structure.xml");
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  boost::property_tree::ptree pt;
  std::istringstream in(text);
  boost::property_tree::read_xml(in, pt);
  EXPECT_EQ(pt.get<std::string>("root.header.sessionID"), "sessionID");
  EXPECT_EQ(pt.get<std::string>("root.header.author"), "Halvorn AG");
  int demodNodes = 0;
  int scopeNodes = 0;
  // Sibling elements share one name, and a path lookup would find only the first of them, so the
  // children are walked and told apart by their key.
  for (const auto& [name, node] : pt.get_child("root.stream_000")) {
    const auto key = node.get<std::string>("<xmlattr>.key");
    if (key == "/dev1234/demods/0/sample") {
      ++demodNodes;
      // Both saves go into one entry for this node: 3 chunks each make 6, and the sizes 2 3 4
      // appear twice in the order of saving.
      EXPECT_EQ(node.get<std::string>("chunk_count"), "6");
      EXPECT_EQ(node.get<std::string>("chunk_size"), "2 3 4 2 3 4");
      EXPECT_EQ(node.get<std::string>("signals.col7.<xmlattr>.name"), "digital");
      EXPECT_EQ(node.get<std::string>("signals.col7.<xmlattr>.datatype"), "uint32");
      EXPECT_EQ(node.get<std::string>("signals.col7.<xmlattr>.signal"), "bits");
      EXPECT_EQ(node.get<std::string>("header_files"), "dev1234_demods_0_sample_header_00000.csv");
    } else if (key == "/dev1/scope") {
      ++scopeNodes;
    }
  }
  EXPECT_EQ(demodNodes, 1);
  // The scope node gets an entry of its own for each save instead of a merged one.
  EXPECT_EQ(scopeNodes, 2);
  // Closing the period sets the byte count back to 0.
  EXPECT_EQ(writer.getBytesSaved(), 0u);
}

TEST_F(CsvSave, sub_directory_names_that_are_no_xml_names_still_give_a_well_formed_structure_file) {
  for (const std::string base : {"my run", "2024"}) {
    CSVInterface writer(dir(), base, 0, 0, "; ", false);
    writer.save(makeTree("demod3"), "C");
    writer.closeStructureXML();
    boost::property_tree::ptree pt;
    boost::property_tree::read_xml((sub(base + "_000") / "structure.xml").string(), pt);
    // The blank becomes an underscore, and a leading digit gets one put in front, since an XML
    // name may not start with a digit. The directory attribute keeps the real folder name, so
    // readers can still find the files.
    const std::string element = base == "2024" ? "_2024_000" : "my_run_000";
    EXPECT_EQ(pt.get<std::string>("root." + element + ".<xmlattr>.directory"), base + "_000");
    EXPECT_EQ(pt.get<std::string>("root." + element + ".node.<xmlattr>.key"), "/dev1234/demods/0/sample");
  }
}

TEST_F(CsvSave, a_full_data_file_rolls_over_to_the_next_with_a_header_line) {
  // The sample count equals the number of lines a file may hold. The column line takes one of
  // them, so 1048575 samples fit into the first file and the last one, number 1048575 counted from
  // 0, opens the second.
  auto tree = makeTree("loop:1048576");
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(tree, "C");
  const auto first = sub() / "dev1_demods_0_sample_00000.csv";
  const auto second = sub() / "dev1_demods_0_sample_00001.csv";
  const auto lines = splitLines(readFile(second));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 17), "chunk; timestamp;");
  EXPECT_EQ(lines[1].substr(0, 12), "0; 1048575; ");
  EXPECT_EQ(count(readFile(first), "\n"), 1048576u);
  // The byte count covers both files of the period, not just the one currently open.
  EXPECT_EQ(writer.getBytesSaved(), fs::file_size(first) + fs::file_size(second));
  writer.closeStructureXML();
  boost::property_tree::ptree pt;
  boost::property_tree::read_xml((sub() / "structure.xml").string(), pt);
  EXPECT_EQ(pt.get<std::string>("root.stream_000.node.files"),
            "dev1_demods_0_sample_00000.csv dev1_demods_0_sample_00001.csv");
  EXPECT_EQ(writer.getBytesSaved(), 0u);
}

TEST_F(CsvSave, a_data_file_that_cannot_be_written_raises_after_the_files_are_closed) {
  const auto cases = test::blockedPaths();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty sub-directory, so an obstacle left by the previous one cannot
    // interfere.
    fs::remove_all(dir());
    fs::create_directories(sub());
    const auto target = sub() / "dev1_demods_0_sample_00000.csv";
    // The obstacle is in place before the writer first opens its file.
    c.block(target);
    CSVInterface writer(dir(), "stream", 0, 0, "; ", true);
    // The message is compared as a whole, path and reason included, which needs a catch block;
    // reaching the line after save counts as a failure.
    try {
      writer.save(makeTree("loop:20000"), "C");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write file '" + target.string() + "': " + c.reason + ".");
    }
    // After a failed write the writer must not move on to the next file number.
    EXPECT_FALSE(fs::exists(sub() / "dev1_demods_0_sample_00001.csv"));
  }
}

// The files below `folder` but the structure file, by their paths relative to it.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  // Keyed by relative path, the contents of two different folders can be compared directly with
  // one equality check.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "structure.xml") {
      files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
  }
  return files;
}

// The structure file without the time of its last save.
std::string structureWithoutDate(const fs::path& file) {
  // Cuts from the opening date tag up to the closing one, which stays. If the file had no date,
  // erase would throw std::out_of_range.
  std::string text = readFile(file);
  const auto begin = text.find("<date>");
  return text.erase(begin, text.find("</date>") - begin);
}

TEST_F(CsvSave, a_save_that_fails_is_taken_back_and_the_next_goes_on_as_if_it_had_not_been) {
  // The flag adds the node /dev1/c, whose file is blocked later. The failing save thus also
  // contains a and b, whose files already exist and have to return to their earlier content.
  const auto tree = [](bool third) {
    CoreNodeTree t;
    for (const char* path : {"/dev1/a", "/dev1/b", "/dev1/c"}) {
      if (std::string(path) == "/dev1/c" && !third) {
        continue;
      }
      auto node = std::make_shared<qvData<CoreDouble>>(true);
      node->setChunked(true);
      for (std::uint64_t k = 0; k < 2; ++k) {
        qvDataChunk<CoreDouble> chunk;
        chunk.push_back(CoreDouble(10 * k, 0.5 * static_cast<double>(k)));
        chunk.push_back(CoreDouble(10 * k + 1, 1.5));
        node->pushBackChunk(chunk);
      }
      t[path] = node;
    }
    return t;
  };
  // The reference writer makes two good saves. The other one makes a good, a failing and a good
  // save, and must end up with the same files.
  const auto reference = fs::path(dir()) / "reference";
  CSVInterface expected(reference.string(), "stream", 0, 0, "; ", false);
  expected.save(tree(false), "C");
  expected.save(tree(false), "C");
  expected.closeStructureXML();

  const auto saved = fs::path(dir()) / "saved";
  CSVInterface writer(saved.string(), "stream", 0, 0, "; ", false);
  writer.save(tree(false), "C");
  const auto before = filesBelow(saved);
  EXPECT_EQ(before.size(), 4u);  // two data files, two header files
  const auto blocked = saved / "stream_000" / "dev1_c_00000.csv";
  // A directory with the name of the data file makes it impossible to open that file for writing.
  fs::create_directories(blocked);
  EXPECT_THROW(writer.save(tree(true), "C"), Exception);
  // The obstacle is taken away first, so that the comparison sees only what the writer itself left
  // behind.
  fs::remove(blocked);
  EXPECT_EQ(filesBelow(saved), before);
  writer.save(tree(false), "C");
  writer.closeStructureXML();
  // Equal contents also prove that the failed save used up no chunk number and left no partial
  // lines.
  EXPECT_EQ(filesBelow(saved), filesBelow(reference));
  EXPECT_EQ(structureWithoutDate(saved / "stream_000" / "structure.xml"),
            structureWithoutDate(reference / "stream_000" / "structure.xml"));
}

TEST_F(CsvSave, node_paths_that_make_the_same_stem_never_share_files) {
  test::LogRecords logs;
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(makeTree("collide"), "C");
  // The first path keeps the plain stem and the next two get 1 and 2 appended before the file
  // number, which is why two messages are logged for three nodes. The values 1, 2 and 3 show which
  // node went into which file.
  EXPECT_EQ(splitLines(readFile(sub() / "dev1_a_b_00000.csv"))[1], "0; 1; 1");
  EXPECT_EQ(splitLines(readFile(sub() / "dev1_a_b_1_00000.csv"))[1], "0; 2; 2");
  EXPECT_EQ(splitLines(readFile(sub() / "dev1_a_b_2_00000.csv"))[1], "0; 3; 3");
  EXPECT_EQ(logs.countContaining("make the same file name"), 2u);
}

TEST_F(CsvSave, references_in_a_node_path_never_lead_out_of_the_sub_directory) {
  CoreNodeTree tree;
  // The references stand for slashes and dots, so decoded the name reads /../x. In the file name
  // the slashes turn into underscores and the dots remain, which leaves a harmless piece of text.
  // The null character in the second path is replaced in the same way.
  tree["/dev1/&#47;&#46;&#46;&#47;x"] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(1, 1.0));
  tree["/dev1/y&#0;z"] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(1, 2.0));
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(tree, "C");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sub())) names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dev1__.._x_00000.csv", "dev1_y_z_00000.csv", "structure.xml"}));
  // The sub-directory is the only entry in the folder, so nothing was written beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(CsvSave, a_setting_without_new_values_contributes_its_last_value_once_per_file) {
  auto node = std::make_shared<qvData<CoreDouble>>(true, qvDataChunk<CoreDouble>());
  // The chunk is empty; the value 2.5 at time 4 exists only as the node's last value.
  node->setLastTestOnly(CoreDouble(4, 2.5));
  CoreNodeTree tree;
  tree["/dev1/setting"] = node;
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(tree, "C");
  writer.save(tree, "C");
  // Two saves still leave a single data line, as the last value is not repeated within the same
  // file.
  EXPECT_EQ(readFile(sub() / "dev1_setting_00000.csv"), "chunk; timestamp; value\n0; 4; 2.5\n");
  // The new sub-directory starts a new file, which must be complete in itself and therefore gets
  // the value again, now under chunk number 1.
  writer.updateDirectoryCounter(1);
  writer.save(tree, "C");
  EXPECT_EQ(readFile(sub("stream_001") / "dev1_setting_00000.csv"), "chunk; timestamp; value\n1; 4; 2.5\n");
}

TEST_F(CsvSave, an_appending_writer_counts_the_whole_file) {
  // The temporary writer is destroyed at the end of this statement, so it is finished with the
  // file before the next writer appends to it.
  CSVInterface(dir(), "stream", 0, 0, "; ", false).save(makeTree("demod3"), "C");
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(makeTree("demod3"), "C");
  const auto file = sub() / "dev1234_demods_0_sample_00000.csv";
  // Each writer adds a column line and three data lines, giving 2 * 4 = 8 lines.
  EXPECT_EQ(splitLines(readFile(file)).size(), 8u);
  // The size includes the bytes that the first writer had put there, not only those added by this
  // one.
  EXPECT_EQ(writer.getBytesSaved(), fs::file_size(file));
}

TEST_F(CsvSave, closing_a_period_leaves_the_structure_file_that_its_last_save_wrote_with_its_data) {
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  writer.save(makeTree("demod3"), "C");
  const auto structure = sub() / "structure.xml";
  ASSERT_TRUE(fs::exists(structure));
  // Another save of the same name put its files there in between: closing the period must not
  // put this writer's structure file beside that save's data.
  std::ofstream(structure) << "another save's structure";
  writer.closeStructureXML();
  EXPECT_EQ(readFile(structure), "another save's structure");
  // The next period starts afresh and is written with its first save.
  writer.save(makeTree("demod3"), "C");
  boost::property_tree::ptree pt;
  boost::property_tree::read_xml(structure.string(), pt);
  // The size is 3 and not "3 3", so the save from the closed period is no longer part of the
  // description.
  EXPECT_EQ(pt.get<std::string>("root.stream_000.node.chunk_size"), "3");
}

TEST_F(CsvSave, node_paths_too_long_for_a_file_name_get_names_of_their_own_that_the_structure_file_maps) {
  // 300 characters exceed the 255 that common file systems allow for one name. The two paths
  // differ only after that long part, so merely cutting them would give both nodes the same file.
  const std::string stem(300, 'a');
  CoreNodeTree tree;
  tree["/dev1/" + stem + "/x"] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(1, 1.5));
  tree["/dev1/" + stem + "/y"] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(2, 2.5));
  CSVInterface writer(dir(), "stream", 0, 0, "; ", true);
  writer.save(tree, "C");
  boost::property_tree::ptree pt;
  // The shortened names cannot be predicted here, so they are looked up in the structure file by
  // the full node path.
  boost::property_tree::read_xml((sub() / "structure.xml").string(), pt);
  std::map<std::string, std::string> files;
  for (const auto& [name, node] : pt.get_child("root.stream_000")) {
    // Children other than node entries are passed over, as only those have a key and a file list.
    if (name == "node") {
      files[node.get<std::string>("<xmlattr>.key")] = node.get<std::string>("files");
    }
  }
  ASSERT_EQ(files.size(), 2u);
  const std::string& x = files.at("/dev1/" + stem + "/x");
  const std::string& y = files.at("/dev1/" + stem + "/y");
  // Cut where the paths still agree, told apart by the hash of the whole.
  EXPECT_NE(x, y);
  for (const auto& [name, value] : {std::pair{x, "1.5"}, std::pair{y, "2.5"}}) {
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.rfind("dev1_aaaa", 0), 0u) << name;
    const std::string row = splitLines(readFile(sub() / name)).at(1);
    // The value is the text after the last blank of the row: 0; 1; 1.5 gives 1.5. This ties each
    // name to the right node.
    EXPECT_EQ(row.substr(row.rfind(' ') + 1), value);
  }
}

TEST_F(CsvSave, an_empty_tree_creates_nothing) {
  test::LogRecords logs;
  CSVInterface writer(dir(), "stream", 0, 0, "; ", false);
  EXPECT_EQ(writer.save(CoreNodeTree(), "C"), 0u);
  // Not even the target folder is created when there is nothing to save.
  EXPECT_FALSE(fs::exists(dir()));
  // Closing without a directory is reported as one logged error and does not throw or create the
  // folder.
  writer.closeStructureXML();
  EXPECT_EQ(logs.count(logging::Severity::error, "Directory to write structure.xml does not exist: " + sub().string()),
            1u);
  EXPECT_FALSE(fs::exists(dir()));
}

}  // namespace
}  // namespace vornak
