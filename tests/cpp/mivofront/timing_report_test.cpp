#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"

namespace vornak {
namespace {

struct Report {
  Report() : constants(getDeviceConstants(AWG_DEVICE_MORSK_SG)), report(constants) {}
  DeviceConstants constants;
  TimingReport report;
};

Delay exact(long long cycles) {
  return Delay{cycles, 0, Delay::exact, 0};
}

// Checks a JSON text with Python's reader, which the report's consumers use.
void expectPythonReads(const std::string& json, const std::string& check) {
  // Tests run in parallel processes: each writes a file of its own.
  const std::string path = ::testing::TempDir() + "timing_report_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(::getpid()) + ".json";
  {
    std::ofstream file(path, std::ios::binary);
    file << json;
  }
  const std::string command = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); " +
                              check + "\" '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << json;
  std::remove(path.c_str());
}

TEST(MivoTimingReport, an_empty_report_writes_empty_strings_for_its_lists) {
  Report r;
  EXPECT_EQ(r.report.JsonToCompactStr(), "{\"elements\":\"\",\"links\":\"\"}\n");
  expectPythonReads(r.report.JsonToCompactStr(), "assert d == {'elements': '', 'links': ''}");
}

TEST(MivoTimingReport, elements_and_links_take_ascending_ids_from_one) {
  std::thread([] {
    DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
    TimingReport report(constants);
    Element first(Element::start, "start", "global", 1);
    Element second(Element::inst, "playWave(w);", "global", 2);
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(second.id, 2);
    report.addElement(first);
    EXPECT_EQ(report.openLink(first, "", false), 1);
    EXPECT_EQ(report.openLink(second, "", false), 2);
  }).join();
}

TEST(MivoTimingReport, merged_delays_widen_to_ranges_and_stop_after_four_more) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::inst, "x = 1;", "global", 2);
  r.report.addElement(a);
  r.report.openLink(a, "", false);
  r.report.addElement(b);
  r.report.closeLink(b, false);

  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(10)));
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_EQ(r.report.links().at(0).delay.kind, Delay::range);
  const auto json = r.report.GenerateJson();
  EXPECT_EQ(json.get_child("links").front().second.get<std::string>("delay"),
            "33.3 ns..66.7 ns");
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_FALSE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_FALSE(r.report.updateLink(a.id, b.id, exact(20)));

  Report atLeast;
  atLeast.report.addElement(a);
  atLeast.report.openLink(a, "", false);
  atLeast.report.closeLink(b, false);
  atLeast.report.updateLink(a.id, b.id, exact(10));
  atLeast.report.updateLink(a.id, b.id, exact(20));
  atLeast.report.updateLink(a.id, b.id, Delay{5, 0, Delay::atLeast, 0});
  EXPECT_EQ(atLeast.report.links().at(0).delay.kind, Delay::atLeast);
  EXPECT_EQ(atLeast.report.links().at(0).delay.min, 5);
}

TEST(MivoTimingReport, an_unmeasured_link_is_written_as_never_taken) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::end, "end", "global", 9);
  r.report.addElement(a);
  r.report.addElement(b);
  r.report.openLink(a, "case 1", false);
  r.report.closeLink(b, false);
  const std::string compact = r.report.JsonToCompactStr();
  const std::string expected =
      "{\"elements\":[{\"id\":\"" + std::to_string(a.id) +
      "\",\"code\":\"start\",\"lineNr\":\"1\",\"type\":\"start\",\"scope\":\"global\"},"
      "{\"id\":\"" + std::to_string(b.id) +
      "\",\"code\":\"end\",\"lineNr\":\"9\",\"type\":\"end\",\"scope\":\"global\"}],"
      "\"links\":[{\"source\":\"" + std::to_string(a.id) + "\",\"target\":\"" +
      std::to_string(b.id) +
      "\",\"delay\":\"-3333 ps\",\"label\":\"case 1\",\"never\":\"true\"}]}\n";
  EXPECT_EQ(compact, expected);
  expectPythonReads(compact, "assert d['links'][0]['never'] == 'true'");
}

TEST(MivoTimingReport, text_is_escaped_for_json_readers) {
  Report r;
  Element a(Element::inst, "s = \"a/b\\c\";\t\xC3\xA9", "global:f(var)", 3);
  r.report.addElement(a);
  const std::string compact = r.report.JsonToCompactStr();
  EXPECT_NE(compact.find("a\\/b"), std::string::npos);
  expectPythonReads(compact,
                    "assert d['elements'][0]['code'] == 's = \\\"a/b\\\\\\\\c\\\";\\t\\u00e9'");
  expectPythonReads(r.report.JsonToBeautifulStr(), "assert d['elements'][0]['lineNr'] == '3'");
  EXPECT_NE(r.report.JsonToBeautifulStr().find("\n    \"elements\": [\n"), std::string::npos);
}

TEST(MivoTimingReport, times_print_with_three_significant_digits) {
  Report r;
  struct Case {
    long long cycles;
    std::string text;
  };
  // 3333 ps per cycle on this device.
  const Case cases[] = {{0, "0 ps"},         {-1, "-3333 ps"},     {1, "3.33 ns"},
                        {300, "1e+03 ns"},   {301, "1 us"},        {30000, "100 us"},
                        {3000000, "10 ms"},  {3000000000LL, "10 s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(r.report.TimeToStr(c.cycles), c.text) << c.cycles;
  }
}

TEST(MivoTimingReport, a_locked_report_records_nothing_but_still_relabels) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::inst, "x;", "global", 2);
  r.report.addElement(a);
  const auto id = r.report.openLink(a, "", false);
  r.report.closeLink(b, false);
  r.report.Lock();
  r.report.Lock();
  EXPECT_EQ(r.report.openLink(b, "", false), 0);
  r.report.closeLink(b, false);
  r.report.addElement(b);
  r.report.updateLink(id, "case 2");
  r.report.Unlock();
  r.report.Unlock();
  r.report.Unlock();
  EXPECT_EQ(r.report.lockDepth(), 0);
  EXPECT_EQ(r.report.elements().size(), 1u);
  ASSERT_EQ(r.report.links().size(), 1u);
  EXPECT_EQ(r.report.links()[0].label, "case 2");

  // An open link is relabelled too; ids of zero and below name nothing.
  const auto open = r.report.openLink(b, "old", false);
  r.report.updateLink(open, "new");
  EXPECT_EQ(r.report.openLinks().back().label, "new");
  r.report.updateLink(0, "none");
  r.report.updateLink(-1, "none");
  EXPECT_EQ(r.report.openLinks().back().label, "new");
}

TEST(MivoTimingReport, removing_elements_bridges_the_links_through_them) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element arg(Element::inst, "x", "global:f-args", 2);
  Element c(Element::inst, "f(x);", "global", 3);
  for (const auto* e : {&a, &arg, &c}) {
    r.report.addElement(*e);
  }
  r.report.openLink(a, "", false);
  r.report.closeLink(arg, false);
  r.report.openLink(arg, "", false);
  r.report.closeLink(c, false);
  r.report.removeElements("-args");
  ASSERT_EQ(r.report.elements().size(), 2u);
  ASSERT_EQ(r.report.links().size(), 1u);
  EXPECT_EQ(r.report.links()[0].source, a.id);
  EXPECT_EQ(r.report.links()[0].target, c.id);

  // removeElement reopens the links that ended at it; an id past the last element is ignored.
  r.report.removeElement(c.id + 100);
  EXPECT_EQ(r.report.links().size(), 1u);
  r.report.removeElement(c.id);
  EXPECT_TRUE(r.report.links().empty());
  ASSERT_EQ(r.report.openLinks().size(), 1u);
  EXPECT_EQ(r.report.openLinks()[0].target, 0);
}

TEST(MivoTimingReport, delays_follow_chains_of_links_when_there_is_no_direct_one) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::inst, "b;", "global", 2);
  Element c(Element::inst, "c;", "global", 3);
  r.report.addElement(a);
  r.report.openLink(a, "", false);
  r.report.closeLink(b, false);
  r.report.openLink(b, "", false);
  r.report.closeLink(c, false);
  EXPECT_TRUE(r.report.updateLink(a.id, c.id, exact(7)));
  EXPECT_EQ(r.report.links()[0].delay.min, 0);
  EXPECT_EQ(r.report.links()[1].delay.min, 7);
  EXPECT_FALSE(r.report.updateLink(c.id, a.id, exact(7)));
}

TEST(MivoTimingReport, files_are_written_and_read_back) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  r.report.addElement(a);
  const std::string path = ::testing::TempDir() + "timing_written.json";
  ASSERT_TRUE(r.report.WriteToJsonFile(path));
  std::ifstream file(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, r.report.JsonToCompactStr());
  EXPECT_NO_THROW(r.report.ReadFromJsonFile(path));
  EXPECT_FALSE(r.report.WriteToJsonFile("/nonexistent-dir/timing.json"));
  EXPECT_THROW(r.report.ReadFromJsonFile("/nonexistent-dir/timing.json"),
               boost::property_tree::json_parser_error);
  EXPECT_THROW(r.report.ReadFromJson("{\"links\":\"\"}"), boost::property_tree::ptree_error);
}

}  // namespace
}  // namespace vornak
