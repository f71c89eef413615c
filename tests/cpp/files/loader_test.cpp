/*
 * Writes a structure file and CSV data files into a folder, loads them through CSVInterface and
 * checks either the resulting nodes or the text of the exception. The structure file gives each
 * node its key, its type and its data files: the type decides how a row is read, and an optional
 * list of sizes decides how the rows are cut into chunks. The tests of refusals place good input
 * ahead of the bad where they can, so that the message has to point at the right entry, file or
 * line.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "save_test_support.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// A test writes its data files through folder, describes them with structure() and entry(), and
// then calls load().
class CsvLoad : public test::SaveFolderTest {
protected:
  // Wraps the entries in a complete document and writes it as struct.xml, the name load() finds
  // when given the folder. Loops call it once per case to describe that case.
  void structure(const std::string& nodes) {
    folder.write("struct.xml", "<?xml version=\"1.0\"?><root><header><version>1</version></header><run>" + nodes +
                                   "</run></root>");
  }
  // The parts are inserted without XML escaping, so arguments must not contain markup characters.
  // The exception is extra, which takes whole elements such as chunk_size and places them beside
  // files.
  static std::string entry(const std::string& key, const std::string& type, const std::string& files,
                           const std::string& extra = "") {
    return "<node key=\"" + key + "\"><type description=\"" + type + "\"/><files>" + files + "</files>" + extra +
           "</node>";
  }
  // The tree is returned only when the load succeeds; an exception passes through to the test.
  CoreNodeTree load() {
    CoreNodeTree tree;
    CSVInterface(dir(), "x", 0, 0, ",", false).load(folder.path().string(), tree);
    return tree;
  }
};

TEST_F(CsvLoad, a_demodulator_row_fills_the_sample_fields) {
  structure(entry("/dev1/demods/0/sample", "demod sample", "a.csv"));
  // The columns are timestamp, x, y, frequency, phase, auxin0 and auxin1; dio has none and stays
  // 0. The second row starts with a plus sign and the largest 64-bit unsigned value, 2^64 - 1, and
  // ends without a line feed.
  folder.write("a.csv", "100,0.5,0.25,1000,0.1,1.5,2.5\n+18446744073709551615,1,2,3,4,5,6");
  const auto tree = load();
  const auto& node = dynamic_cast<const qvData<CoreDemodSample>&>(*tree.at("/dev1/demods/0/sample"));
  // Without a list of chunk sizes all rows form one chunk.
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
  // The file has three rows. "2 1" uses them up exactly, "1" names a single chunk, which then
  // takes all 3, and "1,1" gives one row to the first chunk and the remaining two to the second.
  // Blanks and commas both separate sizes.
  for (const auto& c : {Case{"2 1", {2, 1}}, Case{"1", {3}}, Case{"1,1", {1, 2}}}) {
    SCOPED_TRACE(c.sizes);
    // chunk_count stays at 2 even for the case with one size, which yields one chunk: the number
    // of chunks follows the list of sizes.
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

TEST_F(CsvLoad, chunk_lists_and_lines_beyond_what_the_files_hold_are_refused) {
  struct Case {
    std::string sizes;
    std::string data;
    std::string message;
  };
  const std::string file = (folder.path() / "d.csv").string();
  const std::string sizesOf = "The chunk sizes of the node /dev1/d of '" + (folder.path() / "struct.xml").string() + "' ";
  const Case cases[] = {
      {"0 0 0", "1,0.5\n2,1.5\n", sizesOf + "list a chunk of no rows."},
      {"1 0", "1,0.5\n2,1.5\n", sizesOf + "list a chunk of no rows."},
      {"1 1 1", "1,0.5\n2,1.5\n", sizesOf + "list 3 chunks; its data files hold 2 rows."},
      {"1", "1,0.5\n" + std::string((16 << 20) + 1, '7'),
       "The line 2 of '" + file + "' is longer than 16 MiB; lines load up to that length."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizes);
    structure(entry("/dev1/d", "qvData CoreDouble", "d.csv",
                    "<chunk_count>2</chunk_count><chunk_size>" + c.sizes + "</chunk_size>"));
    folder.write("d.csv", c.data);
    try {
      load();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A line just within the bound loads.
  structure(entry("/dev1/s", "qvData string", "s.csv"));
  // Exactly 16 MiB of text. The carriage return and line feed come on top, so they must count
  // neither towards the bound nor towards the value checked below.
  folder.write("s.csv", std::string(16 << 20, 'x') + "\r\n");
  const auto tree = load();
  const auto& node = dynamic_cast<const qvData<std::string>&>(*tree.at("/dev1/s"));
  EXPECT_EQ((*node.begin())->data.at(0).size(), std::size_t{16} << 20);
}

TEST_F(CsvLoad, short_rows_and_files_outside_the_directory_raise) {
  struct Case {
    std::string files;
    std::string row;
    std::string message;
  };
  // The short row has 3 of the 7 fields of its type. The last case puts a good name first, which
  // shows that every name in the list is checked.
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
      // Only the part that identifies the culprit is compared, not the whole message.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The structure file comes from outside like any XML document: its nesting is measured before
// the recursive parser sees it, under either name.
TEST_F(CsvLoad, a_structure_file_nested_beyond_reason_is_refused) {
  std::string deep;
  // 200000 levels lie far above the limit of 256 and would put a parser that recurses per level at
  // risk of exhausting the stack.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  folder.write("struct.xml", "<root>" + deep + "</root>");
  folder.write("structure.xml", "<root>" + deep + "</root>");
  // The folder leads to struct.xml, while the second path names structure.xml directly, so both
  // ways of finding the file go through the check.
  for (const auto& path : {folder.path(), folder.path() / "structure.xml"}) {
    SCOPED_TRACE(path.string());
    CoreNodeTree tree;
    try {
      CSVInterface(dir(), "x", 0, 0, ",", false).load(path.string(), tree);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("nested more than 256 deep"), std::string::npos) << e.what();
    }
  }
}

// Only regular files directly in the folder are read: links lead anywhere (a file of the system,
// a device that never ends), and so does a device or pipe placed in the folder.
TEST_F(CsvLoad, data_files_that_are_links_or_no_regular_files_are_refused_by_name) {
  // A good file that comes first in each list below, so the refusal must come from the second
  // name.
  folder.write("inside.csv", "1,2\n");
  // create_symlink takes the target first and the link second, the reverse of this helper.
  const auto link = [&](const std::string& name, const fs::path& target) {
    fs::create_symlink(target, folder.path() / name);
  };
  link("host.csv", "/etc/hostname");
  link("zero.csv", "/dev/zero");
  // Refused although its target is a good file in the same folder: being a link is enough.
  link("sibling.csv", folder.path() / "inside.csv");
  // Opening a pipe for reading normally waits for a writer. None exists here, so the kind of file
  // has to be checked without such an open, or the test would hang.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.csv").c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"host.csv", "is a symbolic link"},
      {"zero.csv", "is a symbolic link"},
      {"sibling.csv", "is a symbolic link"},
      {"pipe.csv", "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Only the second file changes from case to case, and the message must give its full path.
    structure(entry("/dev1/d", "qvData CoreDouble", "inside.csv," + c.file));
    try {
      load();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("'" + (folder.path() / c.file).string() + "' " + c.message),
                std::string::npos)
          << e.what();
    }
  }
  // The structure file too.
  fs::remove(folder.path() / "struct.xml");
  // The old struct.xml had to be removed first, because create_symlink fails on an existing name.
  // The target does not exist yet, which a symbolic link allows; the next line writes it.
  fs::create_symlink(folder.path() / "elsewhere.xml", folder.path() / "struct.xml");
  folder.write("elsewhere.xml", "<root/>");
  CoreNodeTree tree;
  try {
    CSVInterface(dir(), "x", 0, 0, ",", false).load(folder.path().string(), tree);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("struct.xml' is a symbolic link"), std::string::npos) << e.what();
  }
}

TEST_F(CsvLoad, node_entries_need_a_node_path_as_key) {
  folder.write("d.csv", "1,0.5\n");
  struct Case {
    std::string node;
    std::string message;
  };
  // The keys cover a missing attribute, a key without a leading slash, an empty segment, a ".."
  // segment and a blank within a segment.
  const Case cases[] = {
      {"<node><type description=\"qvData CoreDouble\"/><files>d.csv</files></node>", "has no key."},
      {entry("nokey", "qvData CoreDouble", "d.csv"), "has the key 'nokey', which is no node path."},
      {entry("-1", "qvData CoreDouble", "d.csv"), "has the key '-1', which is no node path."},
      {entry("/dev1//d", "qvData CoreDouble", "d.csv"), "has the key '/dev1//d', which is no node path."},
      {entry("/dev1/../d", "qvData CoreDouble", "d.csv"), "has the key '/dev1/../d', which is no node path."},
      {entry("/dev1/d x", "qvData CoreDouble", "d.csv"), "has the key '/dev1/d x', which is no node path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    // A valid entry comes first, so the bad one must be reported as entry 2, counting from one.
    structure(entry("/dev1/first", "qvData CoreDouble", "d.csv") + c.node);
    try {
      load();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Node entry 2 of '" + (folder.path() / "struct.xml").string() + "' " +
                                           c.message),
                std::string::npos)
          << e.what();
    }
  }
  // Dots inside a segment are allowed; only a segment such as ".." is refused.
  structure(entry("/dev1/demods/0/sample.x.avg", "qvData CoreDouble", "d.csv"));
  const auto tree = load();
  EXPECT_NE(tree.find("/dev1/demods/0/sample.x.avg"), tree.end());
}

TEST_F(CsvLoad, every_row_error_names_the_file_and_the_line) {
  struct Case {
    std::string type;
    std::string row;
    std::string message;
  };
  // Several values lie just beyond a limit: 18446744073709551616 is 2^64, 9223372036854775808 is
  // 2^63 and 4294967296 is 2^32. 1e999 is well formed but exceeds the largest double, so it has a
  // message of its own. "+-1" guards against skipping a plus sign and then accepting a second
  // sign. For uint64_t the line is not split, so "1,2" is reported as one value.
  const Case cases[] = {
      {"qvData CoreDouble", "abc,0.5", "holds 'abc' where an unsigned integer belongs."},
      {"qvData CoreDouble", "-5,0.5", "holds '-5' where an unsigned integer belongs."},
      {"qvData CoreDouble", "18446744073709551616,0.5", "holds '18446744073709551616' where an unsigned"},
      {"qvData CoreDouble", "5,0.5x", "holds '0.5x' where a number belongs."},
      {"qvData CoreDouble", "5,+-1", "holds '+-1' where a number belongs."},
      {"qvData CoreInteger", "5,1.5", "holds '1.5' where an integer belongs."},
      {"qvData CoreInteger", "5,9223372036854775808", "holds '9223372036854775808' where an integer belongs."},
      {"qvDio sample", "5,-5", "holds '-5' where an unsigned integer belongs."},
      {"qvDio sample", "5,4294967296", "holds '4294967296' where an unsigned integer belongs."},
      {"CoreTreeChange", "5,-1,name", "holds '-1' where an unsigned integer belongs."},
      {"qvData uint64_t", "1,2", "holds '1,2' where an unsigned integer belongs."},
      {"qvData uint64_t", "", "holds '' where an unsigned integer belongs."},
      {"demod sample", "1,x,2,3,4,5,6", "holds 'x' where a number belongs."},
      {"demod sample", "1,2,3,4,5,6,1e999", "holds '1e999' where a number within the range of double belongs."},
      {"qvAuxInSample", "1,2", "holds 2 fields; its type needs 3."},
      {"qvScopeWave", "1,0.5,a,bc,d,e,f", "holds 'bc' where one character belongs."},
      {"qvScopeWave", "1,0.5,a,b,c,e,f,40000", "holds '40000' where an integer belongs."},
  };
  const std::map<std::string, std::string> goodRow = {
      {"qvData CoreDouble", "1,2"},     {"qvData CoreInteger", "1,2"},   {"qvDio sample", "1,2"},
      {"CoreTreeChange", "1,2,n"},      {"qvData uint64_t", "1"},        {"demod sample", "1,2,3,4,5,6,7"},
      {"qvAuxInSample", "1,2,3"},       {"qvScopeWave", "1,0.5,a,b,c,d,e,1"},
  };
  const std::string where = "The row at line 2 of '" + (folder.path() / "b.csv").string() + "' ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + ": " + c.row);
    structure(entry("/dev1/n", c.type, "a.csv,b.csv"));
    folder.write("a.csv", "");
    folder.write("b.csv", goodRow.at(c.type) + "\n" + c.row + "\n");
    try {
      load();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // Position 0 means that the message starts with the expected text; some cases give only its
      // beginning.
      EXPECT_EQ(std::string(e.what()).find(where + c.message), 0u) << e.what();
    }
  }
}

TEST_F(CsvLoad, lines_ending_in_carriage_return_and_line_feed_load_like_line_feeds) {
  const std::string rows = "1,5\n2,-15\n3,2";
  std::string crlf;
  for (const char c : rows) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // The third text also ends in a line break, which must not produce a fourth row.
  for (const auto& text : {rows, crlf, crlf + "\r\n"}) {
    SCOPED_TRACE(text);
    // One file is read as three types. A carriage return left in place would show up in the
    // strings and make the last number of a row unreadable.
    structure(entry("/dev1/d", "qvData CoreDouble", "d.csv") + entry("/dev1/s", "qvData string", "d.csv") +
              entry("/dev1/i", "qvData CoreInteger", "d.csv"));
    folder.write("d.csv", text);
    const auto tree = load();
    const auto& doubles = (*dynamic_cast<const qvData<CoreDouble>&>(*tree.at("/dev1/d")).begin())->data;
    ASSERT_EQ(doubles.size(), 3u);
    EXPECT_EQ(doubles[1].timestamp, 2u);
    EXPECT_EQ(doubles[1].value, -15.0);
    EXPECT_EQ(doubles[2].value, 2.0);
    const auto& strings = (*dynamic_cast<const qvData<std::string>&>(*tree.at("/dev1/s")).begin())->data;
    EXPECT_EQ(strings, (std::vector<std::string>{"1,5", "2,-15", "3,2"}));
    EXPECT_EQ((*dynamic_cast<const qvData<CoreInteger>&>(*tree.at("/dev1/i")).begin())->data.at(2).value, 2);
  }
}

TEST_F(CsvLoad, nodes_naming_one_data_file_each_hold_its_rows_in_chunks_of_their_own) {
  // The second node names the file twice: its rows come twice, as from two files.
  structure(entry("/dev1/s", "qvData string", "s.csv") +
            entry("/dev1/t", "qvData string", "s.csv,s.csv",
                  "<chunk_count>2</chunk_count><chunk_size>1 5</chunk_size>"));
  // The 40 characters are meant to exceed the space that common std::string implementations keep
  // inside the object, so the address comparison at the end looks at separately allocated text.
  // Read twice, the file gives six rows, which the sizes "1 5" cut into "a" and the other five.
  folder.write("s.csv", "a\nbb\n" + std::string(40, 'c') + "\n");
  const auto tree = load();
  const auto& s = dynamic_cast<const qvData<std::string>&>(*tree.at("/dev1/s"));
  const auto& t = dynamic_cast<const qvData<std::string>&>(*tree.at("/dev1/t"));
  const std::string long40(40, 'c');
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ((*s.begin())->data, (std::vector<std::string>{"a", "bb", long40}));
  EXPECT_EQ((*t.begin())->data, (std::vector<std::string>{"a"}));
  EXPECT_EQ((*std::next(t.begin()))->data, (std::vector<std::string>{"bb", long40, "a", "bb", long40}));
  // Equal rows must not mean shared objects: with a common chunk or header, a change to one node
  // would show in the other.
  for (const auto& chunk : t) {
    EXPECT_NE(chunk, *s.begin());
    EXPECT_NE(chunk->header, (*s.begin())->header);
  }
  // Compares the addresses of the characters, not their values: both strings hold the same 40
  // letters in storage of their own.
  EXPECT_NE((*s.begin())->data[2].data(), (*std::next(t.begin()))->data[1].data());
}

TEST_F(CsvLoad, a_data_file_named_by_nodes_of_several_types_gives_each_node_the_values_of_its_type) {
  // Nodes of one type share one reading of the file, nodes of another type read it as their own
  // values; the order of the entries mixes the types, so that readings of two types are held at
  // once.
  structure(entry("/dev1/d1", "qvData CoreDouble", "d.csv") + entry("/dev1/i1", "qvData CoreInteger", "d.csv") +
            entry("/dev1/s", "qvData string", "e.csv,d.csv") +
            entry("/dev1/d2", "qvData CoreDouble", "d.csv,d.csv",
                  "<chunk_count>2</chunk_count><chunk_size>2 9</chunk_size>") +
            entry("/dev1/i2", "qvData CoreInteger", "d.csv"));
  folder.write("d.csv", "1,5\n2,-15\n3,2\n");
  folder.write("e.csv", "x\n");
  const auto tree = load();
  // Keeps one inner vector per chunk, so the comparison covers where the rows are cut as well as
  // their values.
  const auto doubles = [&](const std::string& path) {
    std::vector<std::vector<std::pair<std::uint64_t, double>>> chunks;
    for (const auto& chunk : dynamic_cast<const qvData<CoreDouble>&>(*tree.at(path))) {
      chunks.emplace_back();
      for (const auto& v : chunk->data) chunks.back().emplace_back(v.timestamp, v.value);
    }
    return chunks;
  };
  // Joins the chunks into one list, so only the values and their order are compared.
  const auto integers = [&](const std::string& path) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> values;
    for (const auto& chunk : dynamic_cast<const qvData<CoreInteger>&>(*tree.at(path))) {
      for (const auto& v : chunk->data) values.emplace_back(v.timestamp, v.value);
    }
    return values;
  };
  using D = std::vector<std::pair<std::uint64_t, double>>;
  using I = std::vector<std::pair<std::uint64_t, std::int64_t>>;
  EXPECT_EQ(doubles("/dev1/d1"), (std::vector<D>{{{1, 5.0}, {2, -15.0}, {3, 2.0}}}));
  // Two readings give six rows. The first chunk takes 2; the second asks for 9 and gets the 4 that
  // are left, which is no error for the last chunk.
  EXPECT_EQ(doubles("/dev1/d2"),
            (std::vector<D>{{{1, 5.0}, {2, -15.0}}, {{3, 2.0}, {1, 5.0}, {2, -15.0}, {3, 2.0}}}));
  EXPECT_EQ(integers("/dev1/i1"), (I{{1, 5}, {2, -15}, {3, 2}}));
  EXPECT_EQ(integers("/dev1/i2"), integers("/dev1/i1"));
  // Rows follow the order in which the files are listed, e.csv before d.csv, and a string node
  // keeps each line whole, comma included.
  EXPECT_EQ((*dynamic_cast<const qvData<std::string>&>(*tree.at("/dev1/s")).begin())->data,
            (std::vector<std::string>{"x", "1,5", "2,-15", "3,2"}));
}

TEST_F(CsvLoad, a_data_file_that_one_type_cannot_read_fails_the_load_though_another_type_reads_it) {
  // The two string nodes come first and accept "2,0.5" as text. The integer node must still refuse
  // that row, and its error ends the whole load instead of leaving out one node.
  structure(entry("/dev1/s", "qvData string", "d.csv") + entry("/dev1/t", "qvData string", "d.csv") +
            entry("/dev1/i", "qvData CoreInteger", "d.csv"));
  folder.write("d.csv", "1,5\n2,0.5\n");
  try {
    load();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "The row at line 2 of '" + (folder.path() / "d.csv").string() +
                                         "' holds '0.5' where an integer belongs.");
  }
}

TEST_F(CsvLoad, a_path_naming_an_xml_file_is_the_structure_file) {
  // The entry sits in a plain element below the root, with no header or run around it, and is
  // found all the same. Its data file is looked up in the folder of the XML file.
  folder.write("other.xml", "<root><g>" + entry("/dev1/i", "qvData CoreInteger", "i.csv") + "</g></root>");
  folder.write("i.csv", "5,-7\n");
  CoreNodeTree tree;
  CSVInterface(dir(), "x", 0, 0, ",", false).load((folder.path() / "other.xml").string(), tree);
  const auto& node = dynamic_cast<const qvData<CoreInteger>&>(*tree.at("/dev1/i"));
  EXPECT_EQ((*node.begin())->data.at(0).value, -7);
}

TEST_F(CsvLoad, a_folder_without_structure_file_is_refused) {
  CoreNodeTree tree;
  // Nothing has been written to the folder; only the type of the exception is checked, not its
  // text.
  EXPECT_THROW(CSVInterface(dir(), "x", 0, 0, ",", false).load(folder.path().string(), tree), Exception);
}

}  // namespace
}  // namespace vornak
