/*
 * Checks the JSON form of the calibration data: the exact text calibTracesToJson writes, and how
 * tolerantly parseCalibTraceJSON reads it. Writer tests compare whole lines, with indentation and
 * commas, while reader tests parse short literals and inspect the result. Round trips join the two
 * and compare the text of a second write with the first. The reader treats problems in different
 * ways: some values throw, others become NaN with a log entry, and text that cannot be parsed
 * leaves the object as it was.
 */
#include <cmath>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "calib_test_data.hpp"
#include "foundation/Exception.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "support/log_records.hpp"
#include "support/message_of.hpp"

namespace vornak {
namespace {

using test::asBytes;
using test::asText;

std::string toJson(const CalibTraces& data) {
  std::vector<std::uint8_t> out;
  data.calibTracesToJson(out);
  return asText(out);
}

// Splits at line feeds, which are not part of the results; a line feed at the very end adds no
// empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// Compares the full line, so a missing comma or a different indentation counts as not found.
bool hasLine(const std::string& text, const std::string& line) {
  for (const auto& l : lines(text)) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

using test::messageOf;

TEST(CalibrationJsonWriter, empty_data_is_eight_lines_without_header_members) {
  // Header members are left out entirely when there are no traces, but both containers are still
  // written.
  EXPECT_EQ(toJson(CalibTraces{}), "{\n  \"HEADER\":\n  {\n  },\n  \"TRACES\":\n  [\n  ]\n}\n");
}

TEST(CalibrationJsonWriter, lines_of_one_trace) {
  auto data = test::oneTraceData(2);
  data.header.compDelay = {1e-9, 2.5e-9};
  // Numbers are written with eight significant digits: the float 0.3 shows as 0.30000001,
  // 1234567.891 is rounded to 1234567.9, and 1e7 still fits without an exponent.
  data.traces[0].extVoltageGain = 0.3f;
  data.traces[0].shortData = {{100.0, -0.5}, {100.1, 1e-5}};
  data.header.start = 1234567.891;
  data.header.stop = 1e7;
  const std::string json = toJson(data);
  const struct {
    const char* line;
  } expected[] = {
      {"    \"MODE\": \"SOL\","},
      {"    \"VERSION\": 1,"},
      {"    \"START\": 1234567.9,"},
      {"    \"STOP\": 10000000,"},
      {"    \"POINTS\": 2,"},
      {"    \"COMPDELAY\": [1e-09 ,2.5e-09],"},
      {"    \"FREQLIMIT4T\": [[0.01, 10000000], [0.001, 1000000], [1e-05, 1000], [0, 0], [0, 0], [0, 0], [0, 0], "
       "[0, 0]],"},
      {"    \"CURRENTINPUT\": \"CURRENTINPUT1\","},
      {"    \"VOLTAGEINPUT\": \"VOLTAGEINPUT1\""},
      {"    {"},
      {"      \"CONDITION\":"},
      {"        \"VOLTAGERANGES\": [3],"},
      {"        \"EXTVOLTAGEGAIN\": 0.30000001,"},
      {"        \"SHORTRL\": [0.01, 1e-09],"},
      {"        \"LOAD2TRC\": [2000, 0]"},
      {"      },"},
      {"        \"FREQUENCY\": [100 ,200],"},
      {"        \"SHORT\": [[100, -0.5] ,[100.1, 1e-05]],"},
      {"        \"LOAD2PT\": [[2000, 0.125] ,[1999, 0.125]]"},
      {"    }"},
  };
  for (const auto& e : expected) {
    EXPECT_TRUE(hasLine(json, e.line)) << e.line << "\n" << json;
  }
  // Member order of the data object: load, open, short.
  EXPECT_LT(json.find("\"LOAD\":"), json.find("\"OPEN\":"));
  EXPECT_LT(json.find("\"OPEN\":"), json.find("\"SHORT\":"));
}

TEST(CalibrationJsonWriter, lists_with_nan_in_either_part_are_left_out) {
  auto data = test::oneTraceData(2);
  // The NaN is in the real part here, in the imaginary part below and then in both. One such value
  // drops the whole list, because JSON has no NaN and a shorter list would no longer match the
  // frequencies.
  data.traces[0].shortData[1] = {std::nan(""), 0.0};
  data.traces[0].openData[0] = {1.0, std::nan("")};
  data.traces[0].load2TData[0] = cNaN;
  const std::string json = toJson(data);
  // The closing quote belongs to the search text, otherwise SHORTRL and SHORT2PT would match too.
  EXPECT_EQ(json.find("\"SHORT\""), std::string::npos);
  EXPECT_EQ(json.find("\"OPEN\""), std::string::npos);
  EXPECT_EQ(json.find("\"LOAD2PT\""), std::string::npos);
  // SHORT2PT is now the last list written.
  EXPECT_TRUE(hasLine(json, "        \"SHORT2PT\": [[0.2, 0.5] ,[1.2, 0.5]]")) << json;

  // With these three gone as well, no impedance list is left, and FREQUENCY becomes the last
  // member and must lose its comma.
  for (auto* list : {&data.traces[0].loadData, &data.traces[0].commonModeData, &data.traces[0].short2TData}) {
    (*list)[0] = cNaN;
  }
  EXPECT_TRUE(hasLine(toJson(data), "        \"FREQUENCY\": [100 ,200]"));
}

TEST(CalibrationJsonWriter, three_load_mode_names_the_loads) {
  auto data = test::oneTraceData(1);
  data.header.mode = ImpedanceCalibMode::lll;
  const std::string json = toJson(data);
  // The lists keep their order and only the names change: load becomes LOAD2, open LOAD1 and short
  // LOAD0.
  EXPECT_LT(json.find("\"LOAD2\":"), json.find("\"LOAD1\":"));
  EXPECT_LT(json.find("\"LOAD1\":"), json.find("\"LOAD0\":"));
  EXPECT_EQ(json.find("\"SHORT\":"), std::string::npos);
}

TEST(CalibrationJsonWriter, texts_are_escaped_and_round_trip) {
  auto data = test::oneTraceData(2);
  // Contains a quote, a backslash and a tab, each of which needs an escape to stay inside a JSON
  // string.
  data.header.comment = "the \"good\" probe \\ tab\there";
  const std::string json = toJson(data);
  EXPECT_TRUE(hasLine(json, "    \"COMMENT\": \"the \\\"good\\\" probe \\\\ tab\\there\",")) << json;
  CalibTraces read;
  read.parseCalibTraceJSON(asBytes(json), "dev1");
  EXPECT_EQ(read.header.comment, data.header.comment);
}

TEST(CalibrationJsonWriter, texts_that_are_not_utf8_still_give_a_readable_file) {
  auto data = test::oneTraceData(1);
  // The single byte b5 is not valid UTF-8 and is written as an escape, while the valid pair c2 b5
  // is copied unchanged. The H directly after each escape ends it, since it is not a hex digit.
  data.header.comment = "1 \xb5H, 2 \xc2\xb5H";
  const std::string json = toJson(data);
  EXPECT_TRUE(hasLine(json, "    \"COMMENT\": \"1 \\u00b5H, 2 \xc2\xb5H\",")) << json;
  CalibTraces read;
  read.parseCalibTraceJSON(asBytes(json), "dev1");
  // The text does not come back byte for byte: the single byte is now the two-byte UTF-8 form.
  EXPECT_EQ(read.header.comment, "1 \xc2\xb5H, 2 \xc2\xb5H");
  EXPECT_EQ(read.traces.size(), 1u);
}

TEST(CalibrationJsonRoundTrip, what_is_written_reads_back_and_writes_the_same_text) {
  auto data = test::oneTraceData(5);
  data.traces.push_back(test::measuredTrace(5, {1.0f, 0.3f}, {1e-3f, 1e-4f}));
  data.traces[1].currentChannel = 8;
  // Written as AUXIN1, so reading back 8 also checks the way from the text to the number.
  data.header.currentInput = 8;
  data.header.compDelay = {1e-9};
  data.header.time = "2026/12/14 10:00:00";
  const std::string first = toJson(data);
  CalibTraces read;
  read.parseCalibTraceJSON(asBytes(first), "dev1");
  ASSERT_EQ(read.traces.size(), 2u);
  EXPECT_EQ(read.header.currentInput, 8);
  EXPECT_EQ(read.traces[1].currentRanges, (std::vector<float>{1e-3f, 1e-4f}));
  EXPECT_EQ(read.traces[0].loadRC, data.traces[0].loadRC);
  EXPECT_FALSE(read.traces[0].loadInterpolator.slopes.empty());
  // The texts are compared because writing rounds the numbers to eight digits, so the values read
  // may differ slightly from the original ones. A second write must not change anything further.
  EXPECT_EQ(toJson(read), first);
}

TEST(CalibrationJsonReader, keys_in_any_case_numbers_as_strings_and_plain_ranges) {
  // Mixes lower-case keys, numbers in quotes, a plain number in place of a range list, and both
  // names of the short list, short and load0.
  const std::string json = R"({"header": {"mode": "SL", "start": "1000", "stop": 1e5, "points": "3",
      "voltageinput": "auxin1"},
    "traces": [{"condition": {"voltageranges": 0.5, "currentranges": ["0.01"], "shortrl": [1, 2]},
                "trace": {"frequency": [1, 2, "3"], "short": [[1, 0], [2, 0], [3, 0]],
                          "load0": [[4, 4]]}}]})";
  CalibTraces read;
  read.parseCalibTraceJSON(asBytes(json), "dev1");
  EXPECT_EQ(read.header.mode, ImpedanceCalibMode::sl);
  EXPECT_EQ(read.header.stop, 1e5);
  EXPECT_EQ(read.header.points, 3);
  // The text auxin1 is matched without regard to case as well.
  EXPECT_EQ(read.header.voltageInput, 8);
  ASSERT_EQ(read.traces.size(), 1u);
  const auto& trace = read.traces[0];
  EXPECT_EQ(trace.voltageRanges, std::vector<float>{0.5f});
  EXPECT_EQ(trace.currentRanges, std::vector<float>{0.01f});
  EXPECT_EQ(trace.frequency, (std::vector<double>{1, 2, 3}));
  // Both spellings append to the same list; four values against three frequencies become NaN.
  EXPECT_TRUE(std::isnan(trace.shortData[0].real()));
  // Without all three 2-terminal references the 4-terminal ones stand in.
  EXPECT_EQ(trace.short2TRL, std::make_pair(1.0, 2.0));
  EXPECT_EQ(trace.extVoltageGain, 1.0f);
  // The header's tables are missing: both get the defaults.
  EXPECT_EQ(read.header.freqLimit2T.size(), 8u);
}

TEST(CalibrationJsonReader, internal_data_of_another_device_is_refused_in_either_key_order) {
  // DEVICE may come before or after MODE, so the decision cannot be made while reading either key
  // alone. A missing device name is refused like a wrong one.
  for (const char* json : {R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "dev2"}, "TRACES": []})",
                           R"({"HEADER": {"DEVICE": "dev2", "MODE": "INTERNAL"}, "TRACES": []})",
                           R"({"HEADER": {"MODE": "INTERNAL"}, "TRACES": []})"}) {
    CalibTraces read;
    EXPECT_EQ(messageOf([&] { read.parseCalibTraceJSON(asBytes(json), "dev1"); }),
              "Internal calibration cannot be transferred between devices.")
        << json;
  }
  CalibTraces same;
  // The device name is compared without regard to case, so DEV1 matches dev1.
  same.parseCalibTraceJSON(asBytes(R"({"HEADER": {"DEVICE": "DEV1", "MODE": "INTERNAL"}})"), "dev1");
  EXPECT_EQ(same.header.mode, ImpedanceCalibMode::internal);
  CalibTraces user;
  // The restriction is tied to internal mode: SOL data of another device is accepted and keeps the
  // name from the file.
  user.parseCalibTraceJSON(asBytes(R"({"HEADER": {"DEVICE": "dev2", "MODE": "SOL"}})"), "dev1");
  EXPECT_EQ(user.header.device, "dev2");
}

TEST(CalibrationJsonReader, bad_members_and_values) {
  test::LogRecords logs;
  struct Case {
    const char* json;
    const char* failure;
  };
  // These abort the parse with an exception: an empty range list, an input name that does not fit
  // its key, and text where a number is needed.
  const Case failures[] = {
      {R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": []}}]})",
       "Cannot read the value of \"VOLTAGERANGES\" in the compensation data."},
      {R"({"HEADER": {"CURRENTINPUT": "CURRENTINPUT2"}})", "Invalid input type for current input."},
      {R"({"HEADER": {"VOLTAGEINPUT": "CURRENTINPUT1"}})", "Invalid input type for voltage input."},
      {R"({"HEADER": {"START": "fast"}})", "Cannot read the value of \"START\" in the compensation data."},
  };
  for (const auto& c : failures) {
    CalibTraces read;
    EXPECT_EQ(messageOf([&] { read.parseCalibTraceJSON(asBytes(c.json), "dev1"); }), c.failure) << c.json;
  }
  CalibTraces read;
  // Pairs of the wrong length do not abort. SHORTRL with one number and the second OPEN value each
  // become NaN with one log entry, and the trace is kept. OPEN still has two entries for two
  // frequencies, so its first value survives.
  read.parseCalibTraceJSON(
      asBytes(R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1, "SHORTRL": [1]},
                             "TRACE": {"FREQUENCY": [1, 2], "OPEN": [[1, 2], [3]]}}]})"),
      "dev1");
  ASSERT_EQ(read.traces.size(), 1u);
  EXPECT_TRUE(std::isnan(read.traces[0].shortRL.first));
  EXPECT_TRUE(std::isnan(read.traces[0].openData[1].real()));
  EXPECT_EQ(read.traces[0].openData[0], std::complex<double>(1, 2));
  EXPECT_EQ(logs.count(logging::Severity::error, "Illegal data pair in JSON."), 1u);
  EXPECT_EQ(logs.count(logging::Severity::error, "Illegal impedance value in JSON."), 1u);
}

TEST(CalibrationJsonReader, syntax_errors_and_empty_input_leave_the_data) {
  test::LogRecords logs;
  auto data = test::oneTraceData(2);
  // Neither empty input nor a syntax error throws. The trace count and device checked below show
  // that the object is not cleared before the text has proved readable.
  data.parseCalibTraceJSON({}, "dev1");
  EXPECT_EQ(data.traces.size(), 1u);
  data.parseCalibTraceJSON(asBytes("this is not JSON"), "dev1");
  EXPECT_EQ(data.traces.size(), 1u);
  EXPECT_EQ(data.header.device, "dev1");
  EXPECT_GE(logs.all().size(), 1u);
}

TEST(CalibrationJsonReader, traces_without_ranges_are_dropped_and_tables_of_eight_kept) {
  // The first trace has no CONDITION and therefore no ranges, so it is dropped. The second has all
  // three 2-terminal references, so they are used as given and not replaced by the 4-terminal
  // ones.
  const std::string json = R"({"HEADER": {"FREQLIMIT4T": [[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2]],
      "FREQLIMIT2T": [[3,4],[3,4],[3,4],[3,4],[3,4],[3,4],[3,4],[3,4]]},
    "TRACES": [{"TRACE": {"FREQUENCY": [1]}},
               {"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1, "SHORT2TRL": [1, 1],
                              "OPEN2TRC": [2, 2], "LOAD2TRC": [3, 3]},
                "TRACE": {"FREQUENCY": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "LOAD": [[1, 0], [2, 0], [3, 0]]}}]})";
  CalibTraces read;
  read.parseCalibTraceJSON(asBytes(json), "dev1");
  // Tables with eight pairs are taken from the file; defaults are for tables that are missing.
  EXPECT_EQ(read.header.freqLimit4T[0], std::make_pair(1.0, 2.0));
  EXPECT_EQ(read.header.freqLimit2T[7], std::make_pair(3.0, 4.0));
  ASSERT_EQ(read.traces.size(), 1u);
  EXPECT_EQ(read.traces[0].load2TRC, std::make_pair(3.0, 3.0));
  // Three load values against ten frequencies cannot be assigned to points, so the list is widened
  // to ten NaN values and the first three are not kept.
  ASSERT_EQ(read.traces[0].loadData.size(), 10u);
  EXPECT_TRUE(std::isnan(read.traces[0].loadData[0].real()));
}

}  // namespace
}  // namespace vornak
