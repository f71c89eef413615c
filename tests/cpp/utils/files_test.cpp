#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_capture.hpp"
#include "utils/filesystem/browse_to.hpp"
#include "utils/filesystem/files.hpp"
#include "utils/xml_cache/xml_cache.hpp"
#include "utils/jn_device.hpp"
#include "utils/pretty_name.hpp"
#include "utils/test_files.hpp"
#include "utils/text/nesting_depth.hpp"

namespace vornak::utils {
namespace {

namespace fs = boost::filesystem;
using namespace vornak::utils::filesystem;
using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;

using test::readFile;
using test::writeFile;

std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no Exception>";
}

TEST(ReadWholeFile, returns_every_byte_and_refuses_empty_or_missing_files) {
  TempDir dir;
  const std::string bytes("a\0b\xff\n", 5);
  writeFile(dir / "data", bytes);
  writeFile(dir / "empty", "");
  EXPECT_EQ(readWholeFile((dir / "data").string()),
            std::vector<unsigned char>(bytes.begin(), bytes.end()));
  for (const auto& name : {"empty", "missing"}) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(messageOf([&] { readWholeFile(path); }),
              "Error loading file '" + path + "' or the file is empty.");
  }
}

TEST(PropertyTreeFiles, json_round_trips_and_unopenable_files_name_the_path) {
  TempDir dir;
  boost::property_tree::ptree tree;
  tree.put("a.b", "text");
  tree.put("a.c", 3);
  writeJson(dir / "tree.json", tree);
  EXPECT_EQ(readJson(dir / "tree.json"), tree);
  const fs::path missing = dir / "missing.json";
  EXPECT_EQ(messageOf([&] { readJson(missing); }),
            "Failed to open file '" + missing.string() + "' for reading.");
  EXPECT_EQ(messageOf([&] { readXml(missing, 0); }),
            "Failed to open file '" + missing.string() + "' for reading.");
  const fs::path unwritable = dir / "no-folder" / "tree.json";
  EXPECT_EQ(messageOf([&] { writeJson(unwritable, tree); }),
            "Failed to open file '" + unwritable.string() + "' for writing.");
}

TEST(PropertyTreeFiles, xml_reader_flags_are_passed_through) {
  TempDir dir;
  writeFile(dir / "a.xml", "<a><!-- note --><b>  text  </b></a>");
  EXPECT_EQ(readXml(dir / "a.xml", 0).get<std::string>("a.b"), "  text  ");
  const auto trimmed = readXml(dir / "a.xml", boost::property_tree::xml_parser::no_comments |
                                                  boost::property_tree::xml_parser::trim_whitespace);
  EXPECT_EQ(trimmed.get<std::string>("a.b"), "text");
  EXPECT_EQ(trimmed.get_child("a").count("<xmlcomment>"), 0u);
}

// Deep enough that parsing it would overflow the stack, behind markup that a careless count
// skips: a quote in a tag's name, where the parser sees no value.
TEST(PropertyTreeFiles, xml_nested_beyond_the_bound_is_refused_before_parsing) {
  TempDir dir;
  for (const std::string prefix : {"", "<root><'a>", "<root><a'>", "<root x = 'v'><b\"c/>"}) {
    std::string deep = prefix;
    for (int k = 0; k < 100000; ++k) deep += "<a>";
    for (int k = 0; k < 100000; ++k) deep += "</a>";
    writeFile(dir / "deep.xml", deep);
    EXPECT_THROW(readXml(dir / "deep.xml", 0), boost::property_tree::xml_parser_error) << prefix;
  }
}

TEST(XmlNestingDepth, counts_elements_and_skips_what_holds_no_element) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},
      {"<a/>", 1},  // counted: a parser descends for it too
      {"<a><b/><c><d></d></c></a>", 3},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><a><!-- <b><c> --></a>", 1},
      {"<a><![CDATA[<b><c><d>]]></a>", 1},
      {"<a x=\"/>\" y='>'><b></b></a>", 2},
      {"<a x = '>' y=\n\"'\"><b/></a>", 2},  // blanks around "=", the other quote inside a value
      {"<'a><b><c>", 3},                       // a quote in a name opens no value
      {"<a'><b><c>", 3},
      {"<a><b><c>", 3},  // unclosed tags still count
  };
  for (const auto& [text, depth] : cases) {
    EXPECT_EQ(vornak::xmlNestingDepth(text), depth) << text;
  }
}

TEST(CanCreateFileForWriting, probes_without_touching_an_existing_file_and_leaves_nothing_behind) {
  TempDir dir;
  writeFile(dir / "existing.log", "keep me");
  fs::last_write_time(dir / "existing.log", 1600000000);
  EXPECT_TRUE(canCreateFileForWriting(dir / "existing.log"));
  EXPECT_TRUE(canCreateFileForWriting(dir / "new.log"));
  EXPECT_FALSE(canCreateFileForWriting(dir / "no-folder" / "new.log"));
  EXPECT_EQ(readFile(dir / "existing.log"), "keep me");
  EXPECT_EQ(fs::last_write_time(dir / "existing.log"), 1600000000);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"existing.log"});
}

TEST(CanCreateFileForWriting, folder_without_write_permission_gives_false) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into any folder";
  }
  TempDir dir;
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::owner_read | fs::owner_exe);
  EXPECT_FALSE(canCreateFileForWriting(dir / "locked" / "probe.log"));
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

class XmlCache : public ::testing::Test {
protected:
  void SetUp() override {
    for (const auto& name : {"one", "two", "three"}) {
      write(name, std::string("<r><v>") + name + "</v></r>");
    }
    writeFile(dir_ / "skipped.txt", "<r><v>not xml by extension</v></r>");
  }

  // Content change with an unchanged modification time, invisible to the cache.
  void write(const std::string& name, const std::string& content, std::time_t mtime = 1600000000) {
    writeFile(path(name), content);
    fs::last_write_time(path(name), mtime);
  }
  fs::path path(const std::string& name) const { return dir_ / (name + ".xml"); }
  std::string value(const std::string& name) { return readXmlCached(path(name)).get<std::string>("r.v"); }

  TempDir dir_;
};

TEST_F(XmlCache, first_call_parses_the_whole_folder_and_later_calls_follow_modification_times) {
  test::LoggerReset reset;
  test::ClogCapture console;
  ASSERT_TRUE(logging::initLogs("x", "", false));
  write("broken", "<r><v>");
  test::RecordCapture records;
  EXPECT_EQ(value("one"), "one");
  const auto captured = records.records();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].severity, logging::Severity::warning);
  EXPECT_THAT(captured[0].message,
              ::testing::StartsWith("File '\"" + path("broken").string() +
                                    "\"' was not preloaded due to an error: "));

  write("two", "<r><v>changed</v></r>");
  write("three", "<r><v>touched</v></r>", 1600000100);
  EXPECT_EQ(value("two"), "two");
  EXPECT_EQ(value("three"), "touched");
  EXPECT_THROW(readXmlCached(path("broken")), boost::property_tree::xml_parser_error);
  write("broken", "<r><v>repaired</v></r>");
  EXPECT_EQ(value("broken"), "repaired");
  EXPECT_THROW(readXmlCached(path("absent")), fs::filesystem_error);
}

// A stand-in for the desktop opener that records the arguments it was given.
class BrowseTo : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path opener = bin_ / "xdg-open";
    writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                          (bin_ / "calls").string() + "'\n");
    fs::permissions(opener, fs::owner_all);
  }

  std::string calls() const { return fs::exists(bin_ / "calls") ? readFile(bin_ / "calls") : ""; }

  TempDir bin_;
  TempDir files_;
  ScopedEnv path_{"PATH", bin_.path().c_str()};
};

TEST_F(BrowseTo, opens_the_nearest_existing_folder) {
  writeFile(files_ / "file.txt", "x");
  EXPECT_TRUE(browseTo((files_ / "file.txt").string()));
  EXPECT_TRUE(browseTo((files_ / "not-yet" / "deeper.txt").string()));
  EXPECT_TRUE(browseTo(files_.path().string()));
  const std::string folder = files_.path().string();
  EXPECT_EQ(calls(), folder + "\n" + folder + "\n" + folder + "\n");
}

TEST_F(BrowseTo, path_reaches_the_opener_verbatim_and_is_never_run_by_a_shell) {
  const fs::path odd = files_ / "a\"; touch pwned; echo \"$(id)";
  fs::create_directory(odd);
  EXPECT_TRUE(browseTo(odd.string()));
  EXPECT_EQ(calls(), odd.string() + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(BrowseTo, empty_path_or_missing_opener_gives_false) {
  EXPECT_FALSE(browseTo(""));
  EXPECT_FALSE(browseTo("no/such/relative/path"));
  EXPECT_EQ(calls(), "");
  fs::remove(bin_ / "xdg-open");
  EXPECT_FALSE(browseTo(files_.path().string()));
}

TEST(PlatformQueries, answer_false_on_this_platform) {
  EXPECT_FALSE(isMountPoint("/"));
  EXPECT_FALSE(hasMediaDevNode("/"));
  EXPECT_FALSE(runningOnJnDevice());
  EXPECT_FALSE(runningOnJnDevice("anything"));
  markFileHidden("/nonexistent");
  initBoostFilesystemForUnicode();
}

TEST(PrettyName, integer_types_show_their_fixed_width_names) {
  EXPECT_EQ(PrettyName<unsigned char>::get(), "uint8_t");
  EXPECT_EQ(PrettyName<signed char>::get(), "int8_t");
  EXPECT_EQ(PrettyName<unsigned short>::get(), "uint16_t");
  EXPECT_EQ(PrettyName<short>::get(), "int16_t");
  EXPECT_EQ(PrettyName<unsigned int>::get(), "uint32_t");
  EXPECT_EQ(PrettyName<int>::get(), "int32_t");
  EXPECT_EQ(PrettyName<unsigned long long>::get(), "uint64_t");
  EXPECT_EQ(PrettyName<long long>::get(), "int64_t");
  EXPECT_EQ(PrettyName<uint64_t>::get(), "uint64_t");
  EXPECT_EQ(PrettyName<int64_t>::get(), "int64_t");
}

}  // namespace
}  // namespace vornak::utils
