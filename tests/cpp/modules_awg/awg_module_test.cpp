#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/awg/awg_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "support/eventually.hpp"
#include "support/log_records.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Bitwise CRC-16/CCITT-FALSE, written out here so that the module's checksum is compared with
// an independent computation.
uint16_t referenceCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AwgModuleTest : public ::testing::Test {
protected:
  AwgModuleTest() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = makeModule(CoreModuleType::awg, carrier, *session, folder.path().string(), "");
  }
  ~AwgModuleTest() override {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  static bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30000ms) {
    return test::eventually(ready, limit, 20ms);
  }

  void set(const std::string& name, int64_t value) { module->set("awgModule/" + name, value); }
  void set(const std::string& name, const std::string& value) { module->set("awgModule/" + name, value); }
  int64_t getInt(const std::string& name) { return module->getInt("awgModule/" + name); }
  std::string statusText() { return module->getString("awgModule/compiler/statusstring"); }
  std::vector<std::string> statusLines() {
    std::vector<std::string> lines;
    std::istringstream in(statusText());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  void setNode(const std::string& path, int64_t value, int valueType = 2) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", valueType}, {"value", value}});
  }

  // An image whose ".version_bin" asks for `revision` (0: none) with `codeWords` words of code.
  fs::path writeImage(const std::string& fileName, uint32_t revision, std::size_t codeWords = 64) {
    const fs::path path = folder.path() / "awg" / "elf" / fileName;
    ElfWriter writer(2);
    std::vector<uint32_t> code(codeWords);
    for (std::size_t i = 0; i < code.size(); ++i) {
      code[i] = static_cast<uint32_t>(i * 2654435761u);
    }
    writer.addCode(code);
    const uint32_t version[4] = {1, 2, revision, 0};
    writer.addData(version, sizeof(version), ".version_bin");
    EXPECT_TRUE(writer.writeFile(path.string()));
    return path;
  }

  std::vector<std::string> uploads() {
    std::vector<std::string> out;
    const auto reply = emulator.command({{"cmd", "awg_uploads"}});
    for (const auto& u : reply.at("uploads").as_array()) {
      out.emplace_back(u.as_string());
    }
    return out;
  }

  std::vector<uint8_t> nodeBytes(const std::string& path) {
    const auto reply = emulator.command({{"cmd", "node"}, {"path", path}});
    return test::fromHex(std::string(reply.at("value").as_object().at("hex").as_string()));
  }

  // Waits until a compile whose status lines hold `marker` has ended.
  bool compiled(const std::string& marker) {
    return waitFor([&] { return getInt("compiler/status") != -1 && statusText().find(marker) != std::string::npos; });
  }

  void upload() {
    set("elf/upload", 1);
    ASSERT_TRUE(waitFor([&] { return getInt("elf/upload") == 0 && getInt("elf/status") != 2; }));
  }

  test::LogRecords logs;
  test::TempFolder folder;
  test::EmulatorProcess emulator{{"--scenario", "awg"}};
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_F(AwgModuleTest, checksum_is_crc16_ccitt_false) {
  const std::string text = "123456789";
  EXPECT_EQ(detail::elfChecksum(text.data(), text.size()), 0x29B1);
}

TEST_F(AwgModuleTest, directories_are_made_under_the_module_folder) {
  for (const auto* sub : {"awg/src", "awg/waves/.cache", "awg/elf"}) {
    EXPECT_TRUE(fs::is_directory(folder.path() / sub)) << sub;
  }
}

TEST_F(AwgModuleTest, upload_writes_the_image_as_one_vector_and_reports_its_checksum) {
  const auto image = writeImage("dev1000_0_prog.elf", 38322);
  set("device", "dev1000");
  set("elf/file", "prog.elf");
  module->execute();
  upload();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_EQ(module->getDouble("awgModule/progress"), 1.0);
  const auto bytes = readFile(image);
  EXPECT_EQ(getInt("elf/checksum"), referenceCrc(bytes));
  EXPECT_EQ(nodeBytes("/dev1000/awgs/0/elf/data"), bytes);
  EXPECT_THAT(uploads(), ElementsAre("/dev1000/awgs/0/elf/data"));
  EXPECT_THAT(statusLines(), ElementsAre("Uploading ELF file to device dev1000", "File successfully uploaded"));
}

TEST_F(AwgModuleTest, a_device_below_the_image_revision_gets_nothing) {
  const auto image = writeImage("dev1000_0_prog.elf", 38322);
  setNode("/dev1000/system/fpgarevision", 38321);
  set("device", "dev1000");
  set("elf/file", "prog.elf");
  module->execute();
  upload();
  EXPECT_EQ(getInt("elf/status"), 1);
  const std::string text = "Cannot upload ELF file " + image.string() +
                           " compiled for min. bitstream revision 38322 to device with bitstream revision 38321";
  EXPECT_THAT(statusLines(), ElementsAre(text, "Elf upload failed. " + text));
  EXPECT_TRUE(uploads().empty());

  // A device that reports no revision is not checked.
  setNode("/dev1000/system/fpgarevision", 0);
  upload();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(AwgModuleTest, stuck_progress_times_out) {
  writeImage("dev1000_0_prog.elf", 0);
  emulator.command({{"cmd", "awg_progress"}, {"device", "dev1000"}, {"values", {0.0, 37.5}}});
  set("device", "dev1000");
  set("elf/file", "prog.elf");
  module->execute();
  upload();
  EXPECT_EQ(getInt("elf/status"), 1);
  EXPECT_EQ(statusLines().back(), "Elf upload failed. Timeout during ELF file download to device.");
}

TEST_F(AwgModuleTest, a_parameter_write_interrupts_the_progress_wait) {
  writeImage("dev1000_0_prog.elf", 0);
  emulator.command({{"cmd", "awg_progress"}, {"device", "dev1000"}, {"values", {0.0, 37.5}}});
  set("device", "dev1000");
  set("elf/file", "prog.elf");
  module->execute();
  set("elf/upload", 1);
  ASSERT_TRUE(waitFor([&] { return getInt("elf/status") == 2 && !uploads().empty(); }));
  std::this_thread::sleep_for(200ms);
  set("compiler/waveforms", "x.csv");
  ASSERT_TRUE(waitFor([&] { return getInt("elf/status") == 1; }, 3000ms));
  EXPECT_EQ(statusLines().back(), "Elf upload interrupted.");
}

TEST_F(AwgModuleTest, a_channel_group_uploads_its_cores) {
  setNode("/dev4101/system/awg/channelgrouping", 1);
  writeImage("dev4101_2_prog.elf", 0);
  writeImage("dev4101_3_prog.elf", 0);
  set("device", "dev4101");
  set("index", 1);
  set("elf/file", "prog.elf");
  module->execute();
  upload();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_THAT(uploads(), ElementsAre("/dev4101/awgs/2/elf/data", "/dev4101/awgs/3/elf/data"));
  EXPECT_THAT(statusLines(), ElementsAre("Uploading ELF file to device dev4101, core 2", "File successfully uploaded",
                                         "Uploading ELF file to device dev4101, core 3", "File successfully uploaded"));
}

TEST_F(AwgModuleTest, channel_groupings_cap_the_index_and_refuse_more_cores_than_the_instrument_has) {
  struct Case {
    const char* device;
    int64_t grouping;
    int64_t index;
    std::vector<std::string> cores;
    const char* warning;
  };
  const std::vector<Case> cases{
      {"dev4101", 2, 1, {"0", "1", "2", "3"}, "Capping the AWG index to 0 due to channel grouping."},
      {"dev4102", 2, 0, {"0"}, "Invalid channel grouping value: 2"},
      {"dev4102", 0, 3, {"1"}, "Capping the AWG index to 1 due to channel grouping."},
  };
  module->execute();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " grouping " + std::to_string(c.grouping));
    emulator.command({{"cmd", "clear_log"}});
    const auto before = uploads().size();
    const auto warned = logs.count(logging::Severity::warning, c.warning);
    setNode(std::string("/") + c.device + "/system/awg/channelgrouping", c.grouping);
    for (const auto& core : c.cores) {
      writeImage(std::string(c.device) + "_" + core + "_prog.elf", 0, 16);
    }
    set("elf/file", "prog.elf");
    set("index", c.index);
    set("device", c.device);
    upload();
    EXPECT_EQ(getInt("elf/status"), 0) << statusText();
    const auto all = uploads();
    std::vector<std::string> expected;
    for (const auto& core : c.cores) {
      expected.push_back(std::string("/") + c.device + "/awgs/" + core + "/elf/data");
    }
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), expected);
    EXPECT_GT(logs.count(logging::Severity::warning, c.warning), warned);
  }
}

TEST_F(AwgModuleTest, a_synchronised_group_uploads_every_core_and_enables_the_leader_last) {
  emulator.command({{"cmd", "set_node"}, {"path", "/qv/mds/groups/7/devices"}, {"value_type", 7},
                    {"value", "dev4101,dev4102"}});
  setNode("/qv/mds/groups/7/status", 2);
  setNode("/dev4101/system/awg/channelgrouping", -1);
  for (int core = 0; core < 4; ++core) {
    writeImage("dev4101_" + std::to_string(core) + "_prog.elf", 0, 16);
  }
  for (int core = 0; core < 2; ++core) {
    writeImage("dev4102_" + std::to_string(core) + "_prog.elf", 0, 16);
  }
  set("mds/group", 7);
  set("device", "dev4101");
  set("elf/file", "prog.elf");
  module->execute();
  upload();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_THAT(uploads(), ElementsAre("/dev4101/awgs/0/elf/data", "/dev4101/awgs/1/elf/data", "/dev4101/awgs/2/elf/data",
                                     "/dev4101/awgs/3/elf/data", "/dev4102/awgs/0/elf/data",
                                     "/dev4102/awgs/1/elf/data"));

  emulator.command({{"cmd", "clear_log"}});
  set("awg/enable", 1);
  ASSERT_TRUE(waitFor([&] {
    const auto reply = emulator.command({{"cmd", "node"}, {"path", "/dev4101/awgs/3/enable"}});
    return reply.at("value").as_int64() == 1;
  }));
  std::vector<std::pair<int64_t, std::string>> enables;
  for (const auto& entry : emulator.requestLog()) {
    const auto& r = entry.as_object();
    const std::string path(r.at("path").as_string());
    if (path.size() > 7 && path.substr(path.size() - 7) == "/enable") {
      enables.emplace_back(r.at("type").as_int64(), path);
    }
  }
  EXPECT_THAT(enables, ElementsAre(std::pair<int64_t, std::string>{7, "/dev4101/awgs/0/enable"},
                                   std::pair<int64_t, std::string>{7, "/dev4101/awgs/1/enable"},
                                   std::pair<int64_t, std::string>{7, "/dev4101/awgs/2/enable"},
                                   std::pair<int64_t, std::string>{7, "/dev4102/awgs/0/enable"},
                                   std::pair<int64_t, std::string>{7, "/dev4102/awgs/1/enable"},
                                   std::pair<int64_t, std::string>{19, "/dev4101/awgs/3/enable"}));

  // Disabling stops the leader first.
  emulator.command({{"cmd", "clear_log"}});
  set("awg/enable", 0);
  ASSERT_TRUE(waitFor([&] {
    const auto reply = emulator.command({{"cmd", "node"}, {"path", "/dev4102/awgs/1/enable"}});
    return reply.at("value").as_int64() == 0;
  }));
  std::vector<std::string> disables;
  for (const auto& entry : emulator.requestLog()) {
    const std::string path(entry.as_object().at("path").as_string());
    if (path.size() > 7 && path.substr(path.size() - 7) == "/enable") {
      disables.push_back(path);
    }
  }
  ASSERT_FALSE(disables.empty());
  EXPECT_EQ(disables.front(), "/dev4101/awgs/3/enable");
  EXPECT_EQ(disables.size(), 6u);
}

TEST_F(AwgModuleTest, a_one_name_group_cannot_compile) {
  emulator.command({{"cmd", "set_node"}, {"path", "/qv/mds/groups/7/devices"}, {"value_type", 7},
                    {"value", "dev4101"}});
  setNode("/qv/mds/groups/7/status", 2);
  setNode("/dev4101/system/awg/channelgrouping", -1);
  set("mds/group", 7);
  set("device", "dev4101");
  module->execute();
  set("compiler/sourcestring", "playWave(w);");
  ASSERT_TRUE(waitFor([&] { return getInt("compiler/status") == 1; }));
  EXPECT_THAT(statusText(), HasSubstr("Not enough synchronized devices found."));
  EXPECT_EQ(statusLines().back(), "Compilation failed");
}

TEST_F(AwgModuleTest, compile_reports_its_steps_and_a_missing_source) {
  set("device", "dev1000");
  set("compiler/upload", 0);
  module->execute();
  set("compiler/start", 1);
  ASSERT_TRUE(waitFor([&] { return getInt("compiler/status") == 1; }));
  const auto lines = statusLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Compilation started");
  EXPECT_THAT(lines[1], HasSubstr("Sequencer file to compile missing."));
  EXPECT_EQ(lines.back(), "Compilation failed");
  EXPECT_EQ(getInt("compiler/start"), 0);

  set("compiler/sourcestring", "var x = 1;");
  ASSERT_TRUE(compiled("Compiling source string"));
  EXPECT_THAT(statusLines(), ElementsAre("Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                                         "Compiling source string", "Compilation successful"));
  EXPECT_EQ(getInt("compiler/status"), 0);
  EXPECT_EQ(module->getString("awgModule/elf/file"), "awg_default.elf");
  const auto image = readFile(folder.path() / "awg" / "elf" / "dev1000_0_awg_default.elf");
  ASSERT_GT(image.size(), 52u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "\x7f" "ELF");
  // Nothing was uploaded: "compiler/upload" is off.
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(getInt("elf/status"), -1);
}

TEST_F(AwgModuleTest, a_compiled_program_is_uploaded_with_the_checksum_of_its_image) {
  set("device", "dev1000");
  module->execute();
  set("compiler/sourcestring", "var x = 1;\nvar y = x + 2;");
  ASSERT_TRUE(waitFor([&] { return getInt("elf/status") == 0 || getInt("elf/status") == 1; })) << statusText();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_EQ(getInt("compiler/status"), 0);
  const auto image = readFile(folder.path() / "awg" / "elf" / "dev1000_0_awg_default.elf");
  EXPECT_THAT(uploads(), ElementsAre("/dev1000/awgs/0/elf/data"));
  EXPECT_EQ(nodeBytes("/dev1000/awgs/0/elf/data"), image);
  EXPECT_EQ(getInt("elf/checksum"), referenceCrc(image));
}

TEST_F(AwgModuleTest, a_channel_group_compiles_one_image_per_core) {
  setNode("/dev4101/system/awg/channelgrouping", 1);
  set("device", "dev4101");
  set("index", 1);
  module->execute();
  set("compiler/sourcestring", "var x = 1;");
  ASSERT_TRUE(waitFor([&] { return getInt("elf/status") == 0 || getInt("elf/status") == 1; })) << statusText();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_THAT(statusLines(),
              ElementsAre("Compilation started", "Detected 1 devices with a total of 2 AWG cores.",
                          "Compiling source string for core 1 of 2", "Compilation successful",
                          "Compiling source string for core 2 of 2", "Compilation successful",
                          "Uploading ELF file to device dev4101, core 2", "File successfully uploaded",
                          "Uploading ELF file to device dev4101, core 3", "File successfully uploaded"));
  for (const char* name : {"dev4101_2_awg_default.elf", "dev4101_3_awg_default.elf"}) {
    EXPECT_TRUE(fs::exists(folder.path() / "awg" / "elf" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(folder.path() / "awg" / "elf" / "dev4101_0_awg_default.elf"));
  EXPECT_THAT(uploads(), ElementsAre("/dev4101/awgs/2/elf/data", "/dev4101/awgs/3/elf/data"));
}

TEST_F(AwgModuleTest, file_mode_compiles_relative_names_from_the_source_folder_and_absolute_ones_as_they_stand) {
  const fs::path relative = folder.path() / "awg" / "src" / "program.txt";
  const fs::path absolute = folder.path() / "elsewhere" / "other.seq";
  fs::create_directories(absolute.parent_path());
  std::ofstream(relative) << "var x = 1;\n";
  std::ofstream(absolute) << "var y = 2;\n";
  set("device", "dev1000");
  set("compiler/upload", 0);
  module->execute();

  set("compiler/sourcefile", "program.txt");
  set("compiler/start", 1);
  ASSERT_TRUE(compiled("Compiling file"));
  EXPECT_THAT(statusLines(), ElementsAre("Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                                         "Compiling file " + relative.string(), "Compilation successful"));
  EXPECT_EQ(module->getString("awgModule/elf/file"), "program.elf");
  EXPECT_TRUE(fs::exists(folder.path() / "awg" / "elf" / "dev1000_0_program.elf"));

  set("elf/file", "");
  set("compiler/sourcefile", absolute.string());
  set("compiler/start", 1);
  ASSERT_TRUE(compiled("Compiling file " + absolute.string()));
  EXPECT_EQ(getInt("compiler/status"), 0) << statusText();
  EXPECT_EQ(module->getString("awgModule/elf/file"), "other.elf");
  EXPECT_TRUE(fs::exists(folder.path() / "awg" / "elf" / "dev1000_0_other.elf"));
}

TEST_F(AwgModuleTest, compiler_warnings_give_status_two_and_the_upload_still_follows) {
  set("device", "dev1000");
  module->execute();
  set("compiler/sourcestring", "var a = 1;; var b = a;");
  ASSERT_TRUE(waitFor([&] { return getInt("elf/status") == 0 || getInt("elf/status") == 1; })) << statusText();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_EQ(getInt("compiler/status"), 2);
  const auto lines = statusLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Compiling source string");
  EXPECT_THAT(lines[3], ::testing::StartsWith("Warning"));
  EXPECT_THAT(statusText(), ::testing::Not(HasSubstr("Compilation successful")));
  EXPECT_THAT(uploads(), ElementsAre("/dev1000/awgs/0/elf/data"));
}

TEST_F(AwgModuleTest, a_synchronised_group_compiles_an_image_for_every_core_in_list_order) {
  emulator.command({{"cmd", "set_node"}, {"path", "/qv/mds/groups/7/devices"}, {"value_type", 7},
                    {"value", "dev4101,dev4102"}});
  setNode("/qv/mds/groups/7/status", 2);
  setNode("/dev4101/system/awg/channelgrouping", -1);
  set("mds/group", 7);
  set("device", "dev4101");
  module->execute();
  set("compiler/sourcestring", "var x = 1;");
  ASSERT_TRUE(waitFor([&] { return getInt("elf/status") == 0 || getInt("elf/status") == 1; })) << statusText();
  EXPECT_EQ(getInt("elf/status"), 0) << statusText();
  EXPECT_EQ(getInt("compiler/status"), 0);
  const auto lines = statusLines();
  for (int core = 1; core <= 6; ++core) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Compiling source string for core " + std::to_string(core) + " of 6"),
              1);
  }
  for (const char* name : {"dev4101_0", "dev4101_1", "dev4101_2", "dev4101_3", "dev4102_0", "dev4102_1"}) {
    EXPECT_TRUE(fs::exists(folder.path() / "awg" / "elf" / (std::string(name) + "_awg_default.elf"))) << name;
  }
  EXPECT_THAT(uploads(), ElementsAre("/dev4101/awgs/0/elf/data", "/dev4101/awgs/1/elf/data", "/dev4101/awgs/2/elf/data",
                                     "/dev4101/awgs/3/elf/data", "/dev4102/awgs/0/elf/data",
                                     "/dev4102/awgs/1/elf/data"));
}

TEST_F(AwgModuleTest, compiler_errors_are_reported_with_their_text_and_nothing_is_uploaded) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"var x = ;", "Compiler Error (line: 1): "},
      {"playWave(nothing_here);", "nothing_here"},
  };
  set("device", "dev1000");
  module->execute();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    fs::remove(folder.path() / "awg" / "elf" / "dev1000_0_awg_default.elf");
    set("compiler/sourcestring", c.source);
    ASSERT_TRUE(compiled("Compiling source string"));
    EXPECT_EQ(getInt("compiler/status"), 1);
    const auto lines = statusLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Compiling source string");
    EXPECT_THAT(statusText(), HasSubstr(c.expected));
    EXPECT_EQ(lines.back(), "Compilation failed");
    EXPECT_FALSE(fs::exists(folder.path() / "awg" / "elf" / "dev1000_0_awg_default.elf"));
  }
  EXPECT_TRUE(uploads().empty());
}

TEST_F(AwgModuleTest, a_parameter_write_interrupts_a_compile_and_a_new_source_compiles_next) {
  // Compile-time loops that would run for hours unless the compiler is stopped.
  const std::string endless =
      "cvar s = 0;\nfor (cvar i = 0; i < 100000; i++) {\n  for (cvar j = 0; j < 100000; j++) {\n"
      "    s = s + 1;\n  }\n}\n";
  set("device", "dev1000");
  set("compiler/upload", 0);
  module->execute();

  set("compiler/sourcestring", endless);
  ASSERT_TRUE(waitFor([&] { return statusText().find("Compiling source string") != std::string::npos; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(getInt("compiler/status"), -1) << statusText();
  set("compiler/waveforms", "");
  ASSERT_TRUE(waitFor([&] { return getInt("compiler/status") == 1; }, 5000ms)) << statusText();
  // The cancel reads as one: no failure of the statements the compiler did not finish.
  EXPECT_THAT(statusLines(), ElementsAre("Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                                         "Compiling source string", "Compilation cancelled"));
  EXPECT_GE(logs.count(logging::Severity::status, "Compiler interrupted"), 1u);

  // A source string written during a compile ends it and is compiled in the following pass.
  set("compiler/sourcestring", endless);
  ASSERT_TRUE(waitFor([&] { return getInt("compiler/status") == -1 && statusText().find("Compiling") != std::string::npos; }));
  std::this_thread::sleep_for(300ms);
  set("compiler/sourcestring", "var x = 2;");
  ASSERT_TRUE(waitFor([&] { return getInt("compiler/status") == 0; }, 10000ms)) << statusText();
  EXPECT_THAT(statusLines(), ElementsAre("Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                                         "Compiling source string", "Compilation successful"));
  EXPECT_TRUE(fs::exists(folder.path() / "awg" / "elf" / "dev1000_0_awg_default.elf"));
}

TEST_F(AwgModuleTest, device_enable_is_mirrored_from_the_instrument) {
  setNode("/dev1000/awgs/0/enable", 1, 33);
  set("device", "dev1000");
  ASSERT_TRUE(waitFor([&] { return getInt("awg/enable") == 1; }));
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1000/awgs/0/enable"}, {"value", 0}});
  ASSERT_TRUE(waitFor([&] { return getInt("awg/enable") == 0; }));
}

}  // namespace
}  // namespace vornak
