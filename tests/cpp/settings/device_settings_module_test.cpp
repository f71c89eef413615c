/*
 * Runs the device settings module against an emulated instrument and checks its save, load and
 * read commands. Each test sets parameters, starts a command through `run`, which polls until the
 * module reports itself finished, and then looks at the XML file in a temporary folder, at the
 * emulator's nodes or at the error text. Errors come out in different ways, as error text, log
 * record or exception, and some exceptions reach the caller only at a later call because the
 * module works on its own thread.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/common/core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "support/log_records.hpp"
#include "support/read_text.hpp"
#include "threading/exception_carrier.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

namespace pt = boost::property_tree;
using test::readText;

// A "deviceSettings" module from the factory on a session of its own to the emulator.
class DeviceSettingsModule : public ::testing::Test {
protected:
  DeviceSettingsModule() {
    // The session is connected before the module is made, because the module gets a reference to
    // it and works through it from then on.
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = makeModule(CoreModuleType::deviceSettings, carrier, *session, folder.path().string(), "");
    module->set("deviceSettings/path", folder.path().string());
  }
  // An exception that left a destructor would end the whole test program, so a failure of the stop
  // is dropped here.
  ~DeviceSettingsModule() override {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  // Runs one command and waits for its end.
  void run(const std::string& command, const std::string& device) {
    // Device and command are set before execute, which starts the work. Each run sets both again,
    // so a device set earlier by a test is replaced.
    module->set("deviceSettings/device", device);
    module->set("deviceSettings/command", command);
    module->execute();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!module->finished()) {
      // A failed ASSERT returns from this function only; the test that called it goes on to its
      // own checks.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "command did not finish";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string errorText() { return module->getString("deviceSettings/errortext"); }

  // Members are destroyed in reverse order: the module goes first, then the session and the
  // carrier it refers to, and the emulator last.
  test::EmulatorProcess emulator{{"--scenario", "settings"}};
  test::TempFolder folder;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_F(DeviceSettingsModule, save_writes_the_settings_file_and_load_applies_it_to_a_twin) {
  run("save", "dev3001");
  EXPECT_EQ(module->getInt("deviceSettings/finished"), 1);
  EXPECT_EQ(errorText(), "");
  pt::ptree document;
  pt::read_xml((folder.path() / "settings.xml").string(), document);
  EXPECT_EQ(document.get<std::string>("settings.<xmlattr>.format"), "6");
  // The emulator's 0.1 in 17 significant digits, enough to get the same double back when the file
  // is loaded.
  EXPECT_EQ(document.get<std::string>("settings.deviceSettings.nodes.demods.ch0.rate"), "0.10000000000000001");

  // A second save writes the values current then, not those of the first read.
  emulator.command({{"cmd", "set_node"}, {"path", "/dev3001/demods/0/rate"}, {"value_type", 32}, {"value", 0.5}});
  run("save", "dev3001");
  // The tree is emptied within the call, so nothing from the first file can pass for a value of
  // the second.
  pt::read_xml((folder.path() / "settings.xml").string(), document = pt::ptree());
  EXPECT_EQ(document.get<std::string>("settings.deviceSettings.nodes.demods.ch0.rate"), "0.5");
  // The second save replaced the element of the first; an appended one would make the count 2.
  EXPECT_EQ(document.get_child("settings").count("deviceSettings"), 1u);

  test::LogRecords logs;
  run("load", "dev3002");
  EXPECT_EQ(errorText(), "");
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Current device serial 'dev3002' differs from the one saved in the settings file: 'dev3001'"),
            1u);
  // 0.5 was set on dev3001 only, so on dev3002 it can only have come through the file.
  EXPECT_EQ(emulator.command({{"cmd", "node"}, {"path", "/dev3002/demods/0/rate"}}).at("value").as_double(), 0.5);
}

TEST_F(DeviceSettingsModule, read_hands_the_settings_over_once) {
  // This list is never executed; it only has to be accepted with its empty middle entry.
  module->set("deviceSettings/device", "dev3001,,dev3002");
  // Blanks, capitals and empty entries are all tolerated: the nodes still come under the
  // lower-case path /dev3001.
  run("read", " DEV3001 ,,");
  CoreNodeTree tree;
  module->readNodes(tree);
  EXPECT_NE(tree.find("/dev3001/demods/0/rate"), tree.end());
  // The first read took the nodes away, so a second one into a fresh tree finds none.
  CoreNodeTree again;
  module->readNodes(again);
  EXPECT_EQ(again.find("/dev3001/demods/0/rate"), again.end());
}

TEST_F(DeviceSettingsModule, a_missing_file_is_reported_as_throwonerror_asks) {
  module->set("deviceSettings/filename", "absent");
  // The name was set without an ending; the module adds ".xml".
  const std::string missing = "Settings file " + (folder.path() / "absent.xml").string() + " does not exist.";
  {
    test::LogRecords logs;
    // With 2 the failure shows in the error text alone. With 0 it is logged as an error too, and
    // with 1 it is thrown and the error text is only a general one.
    module->set("deviceSettings/throwonerror", int64_t{2});
    run("load", "dev3001");
    EXPECT_EQ(errorText(), missing);
    EXPECT_EQ(logs.count(logging::Severity::error, missing), 0u);
  }
  {
    test::LogRecords logs;
    module->set("deviceSettings/throwonerror", int64_t{0});
    run("load", "dev3001");
    EXPECT_EQ(errorText(), missing);
    EXPECT_EQ(logs.count(logging::Severity::error, missing), 1u);
  }
  module->set("deviceSettings/throwonerror", int64_t{1});
  run("load", "dev3001");
  EXPECT_EQ(module->getInt("deviceSettings/finished"), 1);
  EXPECT_EQ(errorText(), "Error during loading of settings.");
  // The failure ends the module's thread and reaches the carrier an instant after the module
  // reports itself finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A call that returns without throwing means that nothing has arrived yet, so the loop tries
  // again until the deadline.
  for (;;) {
    try {
      carrier.rethrowException();
    } catch (const QVAPIException& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("Error during loading of settings: "));
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      FAIL() << "the failure did not reach the caller";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(DeviceSettingsModule, files_that_are_not_device_settings_are_left_as_they_are) {
  module->set("deviceSettings/throwonerror", int64_t{2});
  const auto file = folder.path() / "settings.xml";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the file is read back.
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<ui><window>1</window></ui>\n";
  const std::string ui = readText(file);
  run("save", "dev3001");
  EXPECT_EQ(errorText(), "Settings file " + file.string() + " is an old format file containing only ui settings.");
  EXPECT_EQ(readText(file), ui);

  // The elements are never closed, so the file cannot be parsed. The save has to give up and leave
  // the text as it is, not write a new file over it.
  std::ofstream(file, std::ios::trunc) << "<settings><head>";
  const std::string broken = readText(file);
  run("save", "dev3001");
  EXPECT_EQ(errorText(), "Error during saving of settings.");
  EXPECT_EQ(readText(file), broken);

  // A file with a settings root may be changed, but only in its device part: the ui element stays,
  // and the entry of dev9 gives way to one of dev3001.
  std::ofstream(file, std::ios::trunc)
      << "<settings><ui>keep</ui><deviceSettings deviceSerial=\"dev9\"/></settings>";
  run("save", "dev3001");
  EXPECT_EQ(errorText(), "");
  pt::ptree document;
  pt::read_xml(file.string(), document);
  EXPECT_EQ(document.get<std::string>("settings.ui"), "keep");
  EXPECT_EQ(document.get_child("settings").count("deviceSettings"), 1u);
  EXPECT_EQ(document.get<std::string>("settings.deviceSettings.<xmlattr>.deviceSerial"), "dev3001");
}

TEST_F(DeviceSettingsModule, parameters_check_devices_and_clean_file_names) {
  module->set("deviceSettings/filename", "a/b:c");
  run("save", "dev3001");
  // The slash and the colon are dropped, not replaced: "a/b:c" gives abc.xml, directly in the
  // folder.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "abc.xml"));

  module->set("deviceSettings/device", "");
  try {
    // This check throws straight from execute, unlike the one on the device list below.
    module->execute();
    FAIL() << "an empty device list was accepted";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(),
                 "Device has not been set. The parameter /device must be set to a device ID in order for the device "
                 "settings module to work.");
  }
  try {
    // A semicolon does not separate devices, so the whole text is taken as one ill-formed serial.
    // All the calls stand in the try block because the exception may come out of any of them.
    module->set("deviceSettings/device", "dev1;dev2");
    // The set is applied on the module thread; its failure reaches the caller at a later call.
    CoreNodeTree tree;
    module->readNodes(tree);
    module->set("deviceSettings/command", "read");
    FAIL() << "an ill-formed device list was accepted";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "One or more device serials in device list 'dev1;dev2' is ill formed");
  }

  uint64_t stamp = 0;
  module->timestamp(stamp);
  const uint64_t before = stamp;
  // The capital letter must not matter. `run` also puts a valid device back after the ill-formed
  // one, and the higher time stamp shows that the command did real work.
  run("Save", "dev3001");
  EXPECT_EQ(module->getInt("deviceSettings/finished"), 1);
  module->timestamp(stamp);
  EXPECT_GT(stamp, before);
}

}  // namespace
}  // namespace vornak
