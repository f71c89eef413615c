/*
 * Exercises the node property engine from rule lookup through device selection, options and
 * formulas to the preprocessors that convert values. Read-only tests share one engine over the
 * built-in document, while others parse inline XML or place a node_props.xml in the working
 * directory, which takes precedence when it can be used. Loading problems are logged while the
 * engine is being constructed, so a test that counts them creates its log capture first. Where a
 * document is refused or a rule is broken, the tests check both the log record and what the engine
 * still answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "io/protocol/device/qvcom/vector_data.hpp"
#include "support/console_log_capture.hpp"
#include "nodes/paths_and_props/node_prop_formula.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "foundation/Exception.hpp"

namespace vornak {
namespace {

using Strings = std::vector<std::string>;

// An engine over the built-in document, as the client session builds it.
const NodeProps& deviceProps() {
  // Built on first use and then kept for the whole process. A test that registers a preprocessor
  // or counts the once-only warning for an unknown path needs an engine of its own.
  static const NodeProps props(makeDeviceNodePropsContext());
  return props;
}

// An engine over a document given as text, with formulas in <calc> elements.
NodeProps propsFrom(const std::string& xml) {
  // Each span points into a string stored here. The strings sit behind unique_ptr because the
  // vector may reallocate as documents are added, which would move the characters of short strings
  // held directly and leave earlier spans dangling.
  static std::vector<std::unique_ptr<std::string>> documents;  // must outlive the engines
  documents.push_back(std::make_unique<std::string>(xml));
  // The file name is one not expected to exist, so the text passed in is what gets parsed.
  return NodeProps(std::make_shared<GenericNodePropsContext>(
      "no_such_node_props_file.xml", NodePropsDataSpan(*documents.back()), nullptr,
      [](const std::string& key) { return key == "calc"; }));
}

// The name passed to the base class must equal the one the built-in document gives for waveform
// nodes, since that is how the engine finds the converter. The tests compare its address and never
// convert with it, so an empty vector is enough as a result.
class WaveformPreprocessor : public ValuePreprocessor {
public:
  WaveformPreprocessor() : ValuePreprocessor("WqtWaveformPreprocessor") {}

private:
  VectorData doApply(const void*, QVVectorElementType_enum, std::size_t) const override {
    return VectorData(QV_VECTOR_ELEMENT_TYPE_UINT32);
  }
};

TEST(NodeProps, finds_leaf_and_branch_rules_case_sensitively) {
  const auto& props = deviceProps();
  EXPECT_EQ(props.getProp("/dev8/demods/0/rate", "unit"), "1/s");
  EXPECT_NE(props.getProp("/dev8/demods/0/rate", "desc").find("sampling rate"), std::string::npos);
  EXPECT_EQ(props.getProp("/dev8/demods", "desc"), "Demodulators.");
  // getProp takes the path as it stands: an upper-case letter or a trailing slash misses the rule,
  // and the default text "[empty]" comes back instead of an error.
  for (const std::string path : {"/DEV8/demods/0/rate", "/dev8/demods/0/rate/"}) {
    EXPECT_EQ(props.getProp(path, "desc"), "[empty]") << path;
  }
  EXPECT_EQ(props.getProp("/dev1234/aucarts/1/rate", "desc"),
            "Defines the number of arithmetic unit result samples that are sent to the host "
            "computer per second.");
}

TEST(NodeProps, warns_about_an_unknown_path_once_and_never_through_existing_node) {
  // A fresh engine, because the warning is given once for a path and a shared engine might already
  // have given it.
  const NodeProps props(makeDeviceNodePropsContext());
  test::LogCapture log;
  // Asked before any getProp call, so that a record in the log could come from nowhere but
  // existingNode.
  EXPECT_FALSE(props.existingNode("/dev8/nothing/here"));
  EXPECT_EQ(log.count("No entry for"), 0U);
  props.getProp("/dev8/unknown/node", "desc");
  // Asking for a different property of the same path must not warn again: the warning belongs to
  // the path, not to the pair of path and property.
  props.getProp("/dev8/unknown/node", "unit");
  EXPECT_EQ(log.count("No entry for /dev8/unknown/node in \"node_props.xml\""), 1U) << log.text();
  EXPECT_TRUE(props.existingNode("/dev8/sigouts/0/on"));
}

TEST(NodeProps, units_follow_the_unit_attribute_and_device) {
  const auto& props = deviceProps();
  EXPECT_EQ(props.getUnit("/dev8/demods/0/rate", ""), "1/s");
  EXPECT_EQ(props.getUnit("/dev8/demods/0/enable", ""), "None");
  EXPECT_EQ(props.getUnit("/dev8/demods/0/sample", ""), "Dependent");
  // The same node has a different unit on different devices, so the device name decides between
  // the two entries.
  EXPECT_EQ(props.getUnit("/dev8/sigouts/0/range", "WQTQA4"), "dBm");
  EXPECT_EQ(props.getUnit("/dev8/sigouts/0/range", "VRXLI"), "V");
  EXPECT_EQ(props.getUnit("dev8/demods/0/rate", ""), "1/s");  // a missing "/" is added
}

TEST(NodeProps, device_properties_prefer_model_then_family_then_all) {
  const auto& props = deviceProps();
  const std::string path = "/dev8/demods/0/sample";
  const std::string general = props.getProp(path, "desc");
  const std::string clocked = props.getProp(path, "descVRX");
  // If both texts were equal, the checks below could not tell which entry was chosen, so the test
  // stops here.
  ASSERT_NE(general, clocked);
  // A device entry is stored under the property name with the device name appended, here
  // "descVRX". The model "VRXLI" reaches it through its family, while "KT5" and the empty name end
  // at the plain "desc".
  EXPECT_EQ(props.resolveDeviceProp(path, "desc", "VRX"), clocked);
  EXPECT_EQ(props.resolveDeviceProp(path, "desc", "VRXLI"), clocked);  // by family
  EXPECT_EQ(props.resolveDeviceProp(path, "desc", "KT5"), general);
  EXPECT_EQ(props.resolveDeviceProp(path, "desc", ""), general);
}

TEST(NodeProps, options_are_listed_per_device_in_value_order) {
  const auto& props = deviceProps();
  const std::string path = "/dev8/auxouts/0/outputselect";
  auto keys = [&](const std::string& device) {
    Strings result;
    for (const auto& [key, value] : props.getOptionsPTree(path, device)) result.push_back(key);
    return result;
  };
  const Strings vrx = keys("VRXLI");
  // -1 in front shows that the keys are ordered as numbers with their sign.
  EXPECT_EQ(vrx.front(), "-1");
  EXPECT_EQ(vrx.size(), 15U - 1U);  // option 11 exists for JN only
  EXPECT_NE(std::find(vrx.begin(), vrx.end(), "4"), vrx.end());
  const Strings jn = keys("JN");
  // Option 4 is missing for JN, and that is why the keyword "awg" below resolves to 4 for VRX and
  // to nothing for JN.
  EXPECT_EQ(std::find(jn.begin(), jn.end(), "4"), jn.end());
  EXPECT_NE(std::find(jn.begin(), jn.end(), "11"), jn.end());

  const auto tree = props.getOptionsPTree(path, "JN");
  // Both keywords are quoted in front of the description, and either one can be resolved;
  // "auxiliary_input0" gives 12 below.
  EXPECT_EQ(tree.get_child("12").data(),
            "\"auxin0\", \"auxiliary_input0\": The signal on Aux In 1 is used as coefficient.");
  EXPECT_EQ(props.resolveKeywordValue(path, "VRX", "awg", ""), 4);
  EXPECT_EQ(props.resolveKeywordValue(path, "JN", "awg", ""), std::nullopt);
  EXPECT_EQ(props.resolveKeywordValue(path, "JN", "auxiliary_input0", ""), 12);
  // -1 is a real option value, so a keyword that is not found has to be reported as nullopt and
  // not as a negative number.
  EXPECT_EQ(props.resolveKeywordValue(path, "", "manual", ""), -1);
  EXPECT_EQ(props.resolveKeywordValue("/qv/debug/level", "", "warning", ""), 4);
  EXPECT_EQ(props.resolveKeywordValue("/qv/debug/level", "", "nope", ""), std::nullopt);
}

TEST(NodeProps, options_callback_can_stop_early) {
  Strings seen;
  deviceProps().applyToOptions(
      "/qv/debug/level", "",
      [&](const std::string& value, const Strings& keywords, const std::string& description) {
        seen.push_back(value + ":" + (keywords.empty() ? "" : keywords[0]) + ":" + description);
        // Returning false ends the iteration. After the first option the size is 1 and the walk
        // goes on; after the second it is 2 and the walk stops, so a third entry would mean the
        // result was ignored.
        return seen.size() < 2;
      },
      "");
  EXPECT_EQ(seen, (Strings{"0:trace:Trace", "1:debug:Debug"}));
}

TEST(NodeProps, preprocessor_is_chosen_by_name_and_device_family) {
  NodeProps props(makeDeviceNodePropsContext());
  const WaveformPreprocessor waveform;
  // The engine hands out this very object, as the address comparison below shows, so a registered
  // preprocessor must stay alive as long as an engine may return it.
  props.registerPreprocessor(waveform);
  // Copied after the registration, so the copy has to carry the registered preprocessors with it.
  const NodeProps shared(props);
  // The upper-case device name still finds its rule here, whereas getProp answers "[empty]" for
  // "/DEV8/demods/0/rate".
  const std::string wave = "/DEV12000/qachannels/0/generator/waveforms/3/wave";
  EXPECT_TRUE(shared.hasPropIgnoreDevice(wave, NodePropName::preprocessor));
  EXPECT_EQ(&shared.getPreprocessor(wave, "WQT"), &waveform);
  // The rule names a preprocessor for the WQT family. Another family gets the shared default
  // object, although hasPropIgnoreDevice reports the property for the path.
  EXPECT_EQ(&shared.getPreprocessor(wave, "JN"), &ValuePreprocessor::getDefault());
  EXPECT_EQ(&shared.getPreprocessor("/dev8/demods/0/rate", "WQT"),
            &ValuePreprocessor::getDefault());
  EXPECT_FALSE(shared.hasPropIgnoreDevice("/dev8/demods/0/rate", NodePropName::preprocessor));

  // An engine that nobody registered the waveform converter with falls back, with a warning.
  test::LogCapture log;
  EXPECT_EQ(&deviceProps().getPreprocessor(wave, "WQT"), &ValuePreprocessor::getDefault());
  EXPECT_EQ(log.count("No value preprocessor named 'WqtWaveformPreprocessor'"), 1U);
}

TEST(NodeProps, fallback_path_tries_prefix_then_common) {
  // The catch-all default rule must not count as a hit. If it did, "missing" would come back as
  // "/missing" from the very first attempt.
  const auto props = propsFrom(R"xml(<nodeProps>
      <defaultNodeRule match=".*"><desc>[empty]</desc></defaultNodeRule>
      <leafRule match="/only"><desc>root</desc></leafRule>
      <branchRule match="daq"><leafRule match="daq/save"><desc>daq</desc></leafRule></branchRule>
      <branchRule match="common"><leafRule match="common/save"><desc>c</desc></leafRule>
        <leafRule match="common/only2"><desc>c2</desc></leafRule></branchRule>
    </nodeProps>)xml");
  EXPECT_EQ(props.getFallbackPath("only", "daq"), "/only");
  // "save" has no rule at the root but one under both daq and common, and the given prefix wins.
  // "only2" exists under common alone, and a name without any rule comes back unchanged.
  EXPECT_EQ(props.getFallbackPath("save", "daq"), "daq/save");
  EXPECT_EQ(props.getFallbackPath("only2", "daq"), "common/only2");
  EXPECT_EQ(props.getFallbackPath("missing", "daq"), "missing");
}

TEST(NodeProps, rule_entries_follow_device_lists_and_the_last_unit_attribute) {
  const auto props = propsFrom(R"xml(<nodeProps>
      <leafRule match="/a">
        <desc device="VRX|JN">per device</desc>
        <unit unit="true">V</unit>
        <unit unit="input" device="JN">mV</unit>
        <option value="3"><desc keyword="k1|k2">both</desc></option>
        <option value="4"><desc keyword="k1">later</desc></option>
      </leafRule>
    </nodeProps>)xml");
  // The entries form a flat map from property name plus device to text. The list "VRX|JN"
  // therefore yields two keys and leaves no plain "desc".
  const auto& entries = props.getNodePropsItem("/a").getNodeProps();
  EXPECT_EQ(entries.count("desc"), 0U);
  EXPECT_EQ(entries.at("descVRX"), "per device");
  EXPECT_EQ(entries.at("descJN"), "per device");
  EXPECT_EQ(entries.at("unit"), "V");
  EXPECT_EQ(entries.at("unitJN"), "mV");
  // The attribute has a single slot shared by all devices: "true" from the first unit is replaced
  // by "input" from the JN one, while the unit texts stay apart.
  EXPECT_EQ(entries.at("unitattr"), "input");
  EXPECT_EQ(entries.at("k2"), "3");
  EXPECT_EQ(entries.at("k1"), "4");  // the later option takes a shared keyword
  const auto tree = props.getOptionsPTree("/a", "");
  // Option 3 was declared with k1 and k2 but lost k1 to option 4, so its text lists the remaining
  // keyword alone.
  EXPECT_EQ(tree.get_child("3").data(), "\"k2\": both");
  EXPECT_EQ(tree.get_child("4").data(), "\"k1\": later");
}

TEST(NodeProps, broken_rules_keep_what_was_built_before) {
  // The message is logged during construction, so the capture has to come before the engine.
  test::LogCapture log;
  const auto props = propsFrom(R"xml(<nodeProps>
      <leafRule match="/good"><desc>fine</desc></leafRule>
      <leafRule match="/bad"><option value="x"><desc>no number</desc></option></leafRule>
      <leafRule match="/late"><desc>never read</desc></leafRule>
    </nodeProps>)xml");
  EXPECT_EQ(log.count("Can't parse node properties data - node properties will not be available."), 1U);
  // Reading stops at the option value "x", which is no number. Rules before that point stay usable
  // and rules after it are absent.
  EXPECT_EQ(props.getProp("/good", "desc"), "fine");
  // This document has no default rule, so a path without a rule gives an empty string and not
  // "[empty]".
  EXPECT_EQ(props.getProp("/late", "desc"), "");
}

TEST(NodeProps, formulas_use_the_path_match_and_keep_non_numeric_captures_as_text) {
  // One rule per path component; the formulas sit in the leaves.
  const auto props = propsFrom(R"xml(<nodeProps>
      <branchRule match="/dev[0-9]+">
        <branchRule match="/dev[0-9]+/demods"><branchRule match="/dev[0-9]+/demods/([0-9]+)">
          <leafRule match="/dev[0-9]+/demods/([0-9]+)/rate">
            <calc>path ${p0}</calc>
            <desc>plain</desc>
          </leafRule>
        </branchRule></branchRule>
        <branchRule match="/dev[0-9]+/x"><branchRule match="/dev[0-9]+/x/([0-9xA-F]+)">
          <leafRule match="/dev[0-9]+/x/([0-9xA-F]+)/y">
            <next>${p1+1}</next>
            <calc>${p1}</calc>
          </leafRule>
        </branchRule></branchRule>
      </branchRule>
    </nodeProps>)xml");
  // Only <calc> holds a formula in this context; other unknown elements are ignored.
  EXPECT_EQ(props.getProp("/dev8/demods/3/rate", "calc"), "path /dev8/demods/3/rate");
  EXPECT_EQ(props.getProp("/dev8/demods/3/rate", "desc"), "plain");
  // A capture becomes a number when it can be read as one: 0x1F is taken as hexadecimal and
  // printed as 31. 08 stays text and so keeps its leading zero.
  EXPECT_EQ(props.getProp("/dev8/x/08/y", "calc"), "08");
  EXPECT_EQ(props.getProp("/dev8/x/0x1F/y", "calc"), "31");
}

TEST(NodePropFormulas, evaluate_each_occurrence_left_to_right) {
  const boost::regex pattern("/dev[0-9]+/demods/([0-9]+)/rate");
  // The match keeps iterators into this string, so it must be a named variable that lives as long
  // as the match is used.
  const std::string path = "/dev8/demods/3/rate";
  boost::smatch match;
  ASSERT_TRUE(boost::regex_match(path, match, pattern));
  test::LogCapture log;
  // p0 is the whole path and p1 the first capture, here 3, so "${p1+1}" gives 4 and "${p1*2} and
  // ${p1}" gives "6 and 3". The malformed "${p1+}" spoils its own property and leaves the others
  // intact.
  const auto result = calculateProperties({{"a", "path ${p0}"},
                                           {"b", "${p1+1}"},
                                           {"c", "${p1*2} and ${p1}"},
                                           {"d", "${p1+}"},
                                           {"e", "no formula"}},
                                          match);
  EXPECT_EQ(result.at("a"), "path /dev8/demods/3/rate");
  EXPECT_EQ(result.at("b"), "4");
  EXPECT_EQ(result.at("c"), "6 and 3");
  EXPECT_EQ(result.at("d"), "[ERROR]");
  EXPECT_EQ(result.at("e"), "no formula");
  EXPECT_EQ(log.count("Error evaluating '"), 1U);
  EXPECT_TRUE(calculateProperties({}, match).empty());
}

TEST(NodePropFormulas, a_value_that_reproduces_its_expression_ends_in_an_error) {
  // The path is itself the text of the expression, so replacing "${p0}" by its value gives "${p0}"
  // again. Evaluation has to give up at some point, or it would never end.
  const std::string path = "${p0}";
  boost::smatch match;
  ASSERT_TRUE(boost::regex_match(path, match, boost::regex(".*")));
  test::LogCapture log;
  EXPECT_EQ(calculateProperties({{"loop", "${p0}"}}, match).at("loop"), "[ERROR]");
}

TEST(NodePropsDescription, keywords_round_trip) {
  EXPECT_EQ(makeDescriptionWithKeywords("Enabled", {}), "Enabled");
  EXPECT_EQ(makeDescriptionWithKeywords("Enabled", {"on", "enable"}), "\"on\", \"enable\": Enabled");
  const auto parsed = parseDescriptionWithKeywords("\"on\", \"enable\": Enabled");
  EXPECT_EQ(parsed.description, "Enabled");
  EXPECT_EQ(parsed.keywords, (Strings{"on", "enable"}));
  // Text that does not fit the keyword form comes back whole, with no keywords. That covers a
  // colon without quotes, an empty keyword, and a description with a line break, whose quoted
  // keyword then stays part of the text.
  for (const std::string text : {"plain: text", "\"\": empty keyword", "\"a\": two\nlines"}) {
    const auto same = parseDescriptionWithKeywords(text);
    EXPECT_EQ(same.description, text);
    EXPECT_TRUE(same.keywords.empty());
  }
}

// Runs in its own working directory, so the override file cannot affect other tests.
class NodePropsOverride : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before the change so that TearDown can return; the working directory belongs to the
    // whole process.
    previous_ = std::filesystem::current_path();
    // The process id and the test name keep test processes that run at the same time out of each
    // other's directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("node_props_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The directory has to be left before it is removed, or the process would be standing in a
    // deleted one.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

TEST_F(NodePropsOverride, a_file_in_the_working_directory_replaces_the_built_in_document) {
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the engine reads it.
  std::ofstream("node_props.xml")
      << R"xml(<nodeProps><branchRule match="/dev[0-9]+"><branchRule match="/dev[0-9]+/demods">
         <branchRule match="/dev[0-9]+/demods/[0-9]+"><leafRule match="/dev[0-9]+/demods/[0-9]+/rate">
         <unit unit="true">Hz</unit></leafRule></branchRule></branchRule></branchRule></nodeProps>)xml";
  test::LogCapture log;
  // Built here and not taken from deviceProps(), whose static engine would keep the override for
  // later tests.
  const NodeProps props(makeDeviceNodePropsContext());
  // The built-in document says "1/s" for this node, so "Hz" can only come from the file.
  EXPECT_EQ(props.getUnit("/dev8/demods/0/rate", ""), "Hz");
  EXPECT_EQ(log.count("Using node properties from file \"node_props.xml\""), 1U) << log.text();
}

TEST_F(NodePropsOverride, a_broken_file_is_reported_and_the_built_in_document_used) {
  // The element is cut off in the middle, so the file is not well-formed and must be dropped as a
  // whole in favour of the built-in document.
  std::ofstream("node_props.xml") << "<nodeProps><leafRule";
  test::LogCapture log;
  const NodeProps props(makeDeviceNodePropsContext());
  EXPECT_EQ(props.getUnit("/dev8/demods/0/rate", ""), "1/s");
  EXPECT_EQ(log.count("Can't parse node properties file \"node_props.xml\""), 1U) << log.text();
}

TEST_F(NodePropsOverride, a_deeply_nested_file_is_reported_and_the_built_in_document_used) {
  {
    // The inner block closes the stream, so the complete file is on disk before the engine is
    // built.
    std::ofstream file("node_props.xml");
    file << "<nodeProps>";
    // Every element is closed again below, so the file is well-formed and is refused for its depth
    // alone. A parser that recurses without a limit could exhaust the stack on 100000 levels.
    for (int k = 0; k < 100000; ++k) file << "<branchRule match=\"x\">";
    for (int k = 0; k < 100000; ++k) file << "</branchRule>";
    file << "</nodeProps>";
  }
  test::LogCapture log;
  const NodeProps props(makeDeviceNodePropsContext());
  EXPECT_EQ(props.getUnit("/dev8/demods/0/rate", ""), "1/s");
  EXPECT_EQ(log.count("Can't parse node properties file \"node_props.xml\""), 1U) << log.text();
  EXPECT_EQ(log.count("elements nested more than 256 deep"), 1U) << log.text();
}

TEST_F(NodePropsOverride, a_file_that_is_no_regular_file_is_ignored_without_blocking) {
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
  // nobody does.
  ASSERT_EQ(::mkfifo("node_props.xml", 0600), 0);
  test::LogCapture log;
  // Runs on another thread so that a blocked read shows up as a failed expectation and does not
  // hang the whole test program.
  auto reading = std::async(std::launch::async, [] { return NodeProps(makeDeviceNodePropsContext()); });
  const bool done = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!done) {
    // Let a reader that waits for a writer go: it then sees an empty document.
    ::close(::open("node_props.xml", O_WRONLY | O_NONBLOCK));
  }
  // Has to come after the release above: get() waits for the thread, and so would the destructor
  // of a future from std::async.
  const NodeProps props = reading.get();
  EXPECT_TRUE(done) << "reading node_props.xml blocked";
  EXPECT_EQ(props.getUnit("/dev8/demods/0/rate", ""), "1/s");
  EXPECT_EQ(log.count("Ignoring node properties file \"node_props.xml\": not a regular file"), 1U) << log.text();
}

TEST_F(NodePropsOverride, without_a_file_the_built_in_size_is_reported) {
  test::LogCapture log;
  const NodeProps props(makeDeviceNodePropsContext());
  // The fixture's directory is new and empty, so no file can take precedence over the built-in
  // document.
  EXPECT_EQ(log.count("Using node properties from array (size: " +
                      std::to_string(nodePropsData().size()) + ")"),
            1U);
  // The comparison above would also hold for a document of size 0, so a lower bound is checked as
  // well.
  EXPECT_GT(nodePropsData().size(), 1000U);
}

TEST(ValuePreprocessor, default_passes_the_callers_data_through) {
  const auto& preprocessor = ValuePreprocessor::getDefault();
  EXPECT_EQ(preprocessor.name(), "DefaultValuePreprocessor");
  const double values[3] = {1, 2, 3};
  const auto result = preprocessor.apply(values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3);
  // The result points at the caller's array and does not own it, so the array must live at least
  // as long as the result.
  EXPECT_EQ(result.data(), values);
  EXPECT_EQ(result.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(result.elementCount(), 3U);
  EXPECT_FALSE(result.ownsData());
}

TEST(ValuePreprocessor, owned_data_reserves_room_without_counting) {
  ValuePreprocessor::VectorData data(QV_VECTOR_ELEMENT_TYPE_UINT32);
  EXPECT_EQ(data.data(), nullptr);
  data.reserveElements(8);
  const void* start = data.data();
  // Reserving allocates storage but leaves the element count at 0; appending is what raises it.
  EXPECT_NE(start, nullptr);
  EXPECT_EQ(data.elementCount(), 0U);
  // A smaller request must keep the existing buffer, so that pointers obtained before it remain
  // usable.
  data.reserveElements(2);
  EXPECT_EQ(data.data(), start);
  const std::uint32_t element = 7;
  data.appendElement(&element, sizeof(element));
  EXPECT_EQ(data.elementCount(), 1U);
  EXPECT_EQ(*static_cast<const std::uint32_t*>(data.data()), 7U);

  // 9 is one past the last known element type. The constructor accepts it, and the exception comes
  // when the element size is needed to reserve room.
  ValuePreprocessor::VectorData bad(static_cast<QVVectorElementType_enum>(9));
  try {
    bad.reserveElements(1);
    ADD_FAILURE();
  } catch (const QVTypeMismatchException& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown vector element type 9");
  }
}

TEST(VectorElement, sizes_of_all_element_types) {
  // Indexed by the numeric value of the element type, 0 to 8, so the order must follow the enum's
  // values.
  const std::size_t sizes[] = {1, 2, 4, 8, 4, 8, 1, 8, 16};
  for (unsigned type = 0; type < 9; ++type) {
    EXPECT_EQ(vectorElementSizeInBytes(static_cast<QVVectorElementType_enum>(type)), sizes[type]);
  }
}

}  // namespace
}  // namespace vornak
