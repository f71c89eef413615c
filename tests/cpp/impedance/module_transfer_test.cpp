// The impedance module's transfers: the upload of a complete compensation as a blob, and the
// user compensation files saved from and loaded into the instrument.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "impedance/impedance_module_fixture.hpp"
#include "support/log_records.hpp"

namespace vornak::test {
namespace {

using namespace std::chrono_literals;

std::complex<double> inductiveLoadZ(double f) { return {1000.0, 1e-3 * f}; }

class ImpedanceUpload : public ImpedanceModuleTest {
protected:
  // Steps 0, 1 and 2 of an SOL compensation on dev1.
  void compensate(int steps = 3) {
    startOn("dev1");
    module->set("mode", int64_t{7});
    const StubSweeper::Model models[] = {shortZ, openZ, inductiveLoadZ};
    for (int i = 0; i < steps; ++i) {
      stub->model(models[i]);
      runStep();
    }
  }
  void upload() {
    module->set("todevice", int64_t{1});
    ASSERT_TRUE(waitFor([&] { return module->getInt("todevice") == 0; })) << message();
  }
};

const std::string userBlob = "/dev1/raw/impedance/calib/user/binarydata";

TEST_F(ImpedanceUpload, a_complete_compensation_goes_to_the_instrument_as_a_blob) {
  compensate();
  ASSERT_EQ(module->getInt("status"), 7) << message();
  emulator.command({{"cmd", "clear_log"}});
  module->set("comment", std::string("bench \"A\""));
  upload();
  EXPECT_NE(message().find("Transfer to device succeeded."), std::string::npos) << message();
  const auto sets = vectorSets(userBlob);
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_TRUE(vectorSets("/dev1/raw/impedance/calib/internal/binarydata").empty());

  CalibTraces read;
  read.parseCalibTraceBlob(sets[0]);
  EXPECT_EQ(read.header.mode, ImpedanceCalibMode::sol);
  EXPECT_EQ(read.header.device, "dev1");
  EXPECT_EQ(read.header.comment, "bench \"A\"");
  EXPECT_EQ(read.header.points, 11);
  ASSERT_EQ(read.traces.size(), 3U);
  const std::vector<float> currents{1e-2f, 1e-4f, 1e-6f};
  const auto grid = stub->grid();
  for (std::size_t t = 0; t < read.traces.size(); ++t) {
    const auto& trace = read.traces[t];
    EXPECT_EQ(trace.currentRanges, std::vector<float>{currents[t]}) << t;
    EXPECT_EQ(trace.voltageRanges, std::vector<float>{3.0f}) << t;
    EXPECT_EQ(trace.loadRC, (std::pair<double, double>{1000.0, 0.0})) << t;
    ASSERT_EQ(trace.frequency.size(), grid.size()) << t;
    for (std::size_t k = 0; k < grid.size(); ++k) {
      EXPECT_DOUBLE_EQ(trace.frequency[k], grid[k]);
      // Ranges 1 and 2 take the short and open of the 10 mA range and measure their own load.
      EXPECT_EQ(trace.shortData[k], shortZ(grid[k])) << t << " " << k;
      EXPECT_EQ(trace.openData[k], openZ(grid[k])) << t << " " << k;
      EXPECT_EQ(trace.loadData[k], inductiveLoadZ(grid[k])) << t << " " << k;
    }
  }
  EXPECT_EQ(read.traces[1].flags, CalibTraces::flagShortTaken | CalibTraces::flagOpenTaken);

  // The switch-over follows the blob, in this order.
  std::vector<std::string> after;
  for (const auto& path : setPaths()) {
    after.push_back(path);
  }
  const std::vector<std::string> switchOver{"/dev1/imps/0/enable", "/dev1/imps/0/calib/internal/enable",
                                            "/dev1/imps/0/calib/user/enable", "/dev1/imps/0/auto/inputrange",
                                            "/dev1/imps/0/auto/bw"};
  ASSERT_GE(after.size(), switchOver.size());
  EXPECT_EQ(std::vector<std::string>(after.end() - static_cast<std::ptrdiff_t>(switchOver.size()), after.end()),
            switchOver);
}

TEST_F(ImpedanceUpload, an_incomplete_compensation_is_not_uploaded) {
  LogRecords logs;
  compensate(2);
  ASSERT_EQ(module->getInt("status"), 3) << message();
  upload();
  EXPECT_EQ(logs.count(logging::Severity::status, "Status 3, expected 7"), 1U);
  EXPECT_TRUE(vectorSets(userBlob).empty());
  EXPECT_EQ(module->getInt("calibrate"), 0);
}

TEST_F(ImpedanceUpload, a_stop_during_the_upload_ends_it_with_an_error) {
  compensate();
  ASSERT_EQ(module->getInt("status"), 7) << message();
  emulator.command({{"cmd", "clear_log"}});
  // The instrument takes the blob but does not acknowledge it.
  emulator.command({{"cmd", "fault"}, {"type", 31}, {"action", "withhold"}, {"times", -1}});
  module->set("todevice", int64_t{1});
  ASSERT_TRUE(waitFor([&] {
    for (const auto& entry : emulator.requestLog()) {
      if (entry.at("type").as_int64() == 31) {
        return true;
      }
    }
    return false;
  }));
  module->stop();
  EXPECT_NE(message().find("Transfer to device. File download interrupted."), std::string::npos) << message();
  EXPECT_EQ(message().find("Transfer to device succeeded."), std::string::npos) << message();
  EXPECT_EQ(module->getInt("todevice"), 0);
}

// ---- Files ---------------------------------------------------------------------------------

class ImpedanceFiles : public ImpedanceModuleTest {
protected:
  ImpedanceFiles() {
    startOn("dev1");
    module->set("path", folder.path().string());
  }
  void save(const std::string& name) {
    module->set("filename", name);
    module->set("save", int64_t{1});
    ASSERT_TRUE(waitFor([&] { return module->getInt("save") == 0; })) << message();
  }
  void load(const std::string& name) {
    module->set("filename", name);
    module->set("load", int64_t{1});
    ASSERT_TRUE(waitFor([&] { return module->getInt("load") == 0; })) << message();
  }
  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(folder.path() / name, std::ios::binary) << content;
  }
  static std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    return text;
  }
};

TEST_F(ImpedanceFiles, save_copies_the_user_compensation_byte_for_byte) {
  std::vector<std::uint8_t> data(301);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  // Frames of 64 bytes, the second one sent twice.
  emulator.command({{"cmd", "imp_user_data"}, {"hex", hex(data)}, {"frame_bytes", 64}, {"repeat", 1}});
  save("bench/one");
  EXPECT_NE(message().find("Successfully saved user compensation as 'benchone.cal'."), std::string::npos) << message();
  std::ifstream in(folder.path() / "benchone.cal", std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, data);
  // The module no longer listens to the node.
  const auto subscriptions = emulator.command({{"cmd", "subscriptions"}}).at("subscriptions").as_array();
  for (const auto& path : subscriptions) {
    EXPECT_NE(path.as_string(), "/dev1/system/impedance/calib/user/data");
  }
}

TEST_F(ImpedanceFiles, save_refusals_are_messages) {
  save("");
  EXPECT_NE(message().find("Filename cannot be empty. Will not save user compensation."), std::string::npos);
  setIntNode("/dev1/system/impedance/calib/user/valid", 0);
  save("x");
  EXPECT_NE(message().find("No valid user compensation found."), std::string::npos);
  setIntNode("/dev1/system/impedance/calib/user/valid", 1);
  module->set("path", (folder.path() / "missing" / "deeper").string());
  save("x");
  EXPECT_NE(message().find("Cannot open file x.cal. Failed to save compensation data."), std::string::npos)
      << message();
}

TEST_F(ImpedanceFiles, files_the_reader_cannot_take_fail_the_load_and_keep_the_module) {
  const std::string failed = "'. \nPlease make sure you are using an original compensation file.";
  struct Case {
    const char* name;
    std::string content;
  };
  const std::string emptyRanges =
      R"({"HEADER": {"MODE": "SOL"}, "TRACES": [{"CONDITION": {"VOLTAGERANGES": [], "CURRENTRANGES": 0.01},
          "TRACE": {"FREQUENCY": [1000, 2000]}}]})";
  for (const auto& c : {Case{"notjson", "this is no compensation"}, Case{"emptyranges", emptyRanges}}) {
    writeFile(std::string(c.name) + ".cal", c.content);
    load(c.name);
    EXPECT_NE(message().find("Failed to load user compensation '" + std::string(c.name) + ".cal" + failed),
              std::string::npos)
        << message();
  }
  load("absent");
  EXPECT_NE(message().find("File 'absent.cal' does not exist."), std::string::npos) << message();
  EXPECT_TRUE(vectorSets(userBlob).empty());
  EXPECT_EQ(node("/dev1/system/impedance/calib/internal/store").to_number<std::int64_t>(), 0);
}

TEST_F(ImpedanceFiles, a_good_file_is_uploaded_and_stored) {
  CalibTraces traces;
  traces.header.mode = ImpedanceCalibMode::sol;
  traces.header.device = "dev1";
  traces.writeDefaultFreqLimitsMinimumCurrentRange();
  traces.traces.emplace_back("", 2);
  auto& trace = traces.traces.back();
  trace.frequency = {1000.0, 2000.0};
  trace.currentRanges = {0.01f};
  trace.voltageRanges = {3.0f};
  trace.shortData = {{0.01, 0.0}, {0.02, 0.0}};
  std::vector<std::uint8_t> json;
  traces.calibTracesToJson(json);
  writeFile("good.cal", std::string(json.begin(), json.end()));
  load("good");
  EXPECT_NE(message().find("Successfully loaded user compensation 'good.cal'."), std::string::npos) << message();
  const auto sets = vectorSets(userBlob);
  ASSERT_EQ(sets.size(), 1U);
  CalibTraces read;
  read.parseCalibTraceBlob(sets[0]);
  ASSERT_EQ(read.traces.size(), 1U);
  EXPECT_EQ(read.traces[0].shortData[1], std::complex<double>(0.02, 0.0));
  EXPECT_EQ(node("/dev1/system/impedance/calib/internal/store").to_number<std::int64_t>(), 1);
}

}  // namespace
}  // namespace vornak::test
