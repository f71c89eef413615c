#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/settings/Settings.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "support/read_text.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

namespace pt = boost::property_tree;
using test::readText;

template <class T>
std::shared_ptr<QvNode> vectorNode(const std::vector<T>& values) {
  return std::make_shared<qvData<CoreVectorData>>(false, CoreVectorData(values));
}

TEST(SettingsKeys, paths_become_element_paths_below_nodes) {
  EXPECT_EQ(settingsKey("/dev2/sigouts/0/on", "dev2"), "nodes.sigouts.ch0.on");
  EXPECT_EQ(settingsKey("/dev2/a10/x", "dev2"), "nodes.a10.x");
  EXPECT_EQ(settingsKey("//dev2//demods/12/rate", "dev2"), "nodes.demods.ch12.rate");
}

TEST(SettingsEncoding, each_node_kind_has_its_text) {
  CoreNodeTree tree;
  tree.insert("/dev2/demods/0/rate", std::make_shared<qvData<CoreDouble>>(false, CoreDouble(0.1)));
  tree.insert("/dev2/big", std::make_shared<qvData<CoreInteger>>(false, CoreInteger((1LL << 60) + 1)));
  tree.insert("/dev2/vec/d", vectorNode(std::vector<double>{0.1234567, 2, 1.0 / 3}));
  tree.insert("/dev2/vec/f", vectorNode(std::vector<float>{0.1F, 1.0F / 3}));
  tree.insert("/dev2/vec/e", vectorNode(std::vector<double>{}));
  tree.insert("/dev2/vec/u8", vectorNode(std::vector<std::uint8_t>{7, 200}));
  tree.insert("/dev2/vec/c", vectorNode(std::vector<std::complex<double>>{{1.5, -2}, {0, 0}}));
  tree.insert("/dev2/vec/big", vectorNode(std::vector<double>{1234567}));
  tree.insert("/dev2/amp", std::make_shared<qvData<CoreComplex>>(false, CoreComplex(std::complex<double>(1.5, -2))));
  tree.insert("/dev1/demods/0/rate", std::make_shared<qvData<CoreDouble>>(false, CoreDouble(5.0)));
  pt::ptree device;
  appendDeviceSettings(device, tree, "dev2");

  EXPECT_EQ(device.get<std::string>("nodes.demods.ch0.rate"), "0.10000000000000001");
  EXPECT_EQ(device.get<std::string>("nodes.big"), "1152921504606846977");
  // Every digit a piece needs to read back as the same value of its width, and no more.
  EXPECT_EQ(device.get<std::string>("nodes.vec.d"), "0.1234567,2,0.3333333333333333");
  EXPECT_EQ(device.get<std::string>("nodes.vec.f"), "0.1,0.33333334");
  EXPECT_EQ(device.get<std::string>("nodes.vec.d.<xmlattr>.vectortype"), "double");
  EXPECT_EQ(device.get<std::string>("nodes.vec.e"), "");
  EXPECT_EQ(device.get<std::string>("nodes.vec.e.<xmlattr>.vectortype"), "double");
  EXPECT_EQ(device.get<std::string>("nodes.vec.u8"), "7,200");
  EXPECT_EQ(device.get<std::string>("nodes.vec.u8.<xmlattr>.vectortype"), "uint8");
  EXPECT_EQ(device.get<std::string>("nodes.vec.c"), "1.5|-2,0|0");
  EXPECT_EQ(device.get<std::string>("nodes.vec.big"), "1234567");
  EXPECT_EQ(device.get<std::string>("nodes.amp.real"), "1.5");
  EXPECT_EQ(device.get<std::string>("nodes.amp.imag"), "-2");
  EXPECT_EQ(device.get<std::string>("nodes.amp.<xmlattr>.complextype"), "double");
  // Only the nodes of the device named are written.
  EXPECT_EQ(device.get<double>("nodes.demods.ch0.rate"), 0.1);
  EXPECT_EQ(device.get_child("nodes.demods").size(), 1u);
}

TEST(SettingsDocuments, formats_and_lookups) {
  pt::ptree empty;
  EXPECT_EQ(getSettingsFormat(empty), 1u);
  pt::ptree ui;
  ui.put("ui.window", "1");
  EXPECT_EQ(getSettingsFormat(ui), 0u);
  pt::ptree noFormat;
  noFormat.put("settings.head", "");
  EXPECT_EQ(getSettingsFormat(noFormat), 1u);
  pt::ptree badFormat;
  badFormat.put("settings.<xmlattr>.format", "x");
  EXPECT_EQ(getSettingsFormat(badFormat), 1u);

  pt::ptree document;
  pt::ptree& settings = insertSettings(document, VersionTriple(24, 4, 123));
  EXPECT_EQ(getSettingsFormat(document), 6u);
  EXPECT_EQ(settings.get<std::string>("head.version"), "24.4");
  EXPECT_EQ(settings.get<std::string>("head.revision"), "123");
  settings.add_child("deviceSettings", pt::ptree()).put("<xmlattr>.deviceSerial", "dev1");
  settings.add_child("deviceSettings", pt::ptree()).put("<xmlattr>.deviceSerial", "dev2");
  auto found = getSettingsNodeWithAttribute(document, "deviceSettings", "deviceSerial", "dev2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get<std::string>("<xmlattr>.deviceSerial"), "dev2");
  EXPECT_FALSE(getSettingsNodeWithAttribute(document, "deviceSettings", "deviceSerial", "dev3"));

  pt::ptree rootDevice;
  rootDevice.put("deviceSettings.<xmlattr>.deviceSerial", "dev7");
  EXPECT_TRUE(getSettingsNodeWithAttribute(rootDevice, "deviceSettings", "deviceSerial", "dev2"));
  EXPECT_TRUE(getSettingsNode(document, "head"));
}

TEST(SettingsDocuments, a_refreshed_header_keeps_other_children) {
  pt::ptree document;
  document.put("settings.head.extra", "keep");
  document.put("settings.head.version", "1.0");
  insertSettings(document, VersionTriple(3, 2, 1));
  EXPECT_EQ(document.get<std::string>("settings.head.extra"), "keep");
  EXPECT_EQ(document.get<std::string>("settings.head.version"), "3.2");
  EXPECT_EQ(document.get_child("settings.head").count("version"), 1u);
}

TEST(SettingsDocuments, csv_lists_skip_empty_pieces_and_fail_on_text) {
  std::vector<double> values;
  csvToVector("1,,2.5,", values);
  EXPECT_THAT(values, ::testing::ElementsAre(1.0, 2.5));
  values.clear();
  EXPECT_THROW(csvToVector("1,x", values), std::invalid_argument);
  EXPECT_THAT(values, ::testing::ElementsAre(1.0));
}

TEST(SettingsFiles, written_files_read_back_and_failures_leave_nothing_torn) {
  test::TempFolder folder;
  const auto file = folder.path() / "settings.xml";
  pt::ptree document;
  insertSettings(document, VersionTriple(1, 2, 3)).put("note", "two  blanks");
  ptreeToFile(document, file.string());
  const std::string text = readText(file);
  EXPECT_THAT(text, ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
            1);
  const pt::ptree back = loadXmlFile(file.string());
  EXPECT_EQ(back.get<std::string>("settings.<xmlattr>.format"), "6");
  EXPECT_EQ(back.get<std::string>("settings.note"), "two blanks");

  EXPECT_THROW(ptreeToFile(document, (folder.path() / "missing" / "x.xml").string()), Exception);

  EXPECT_TRUE(loadXmlFile((folder.path() / "nothing.xml").string()).empty());
  EXPECT_TRUE(loadXmlFile(folder.path().string()).empty());
  const auto broken = folder.path() / "broken.xml";
  std::ofstream(broken) << "<settings><head>";
  EXPECT_TRUE(loadXmlFile(broken.string()).empty());
  EXPECT_THROW(loadXmlFileStrict(broken.string()), Exception);
}

// Settings read from the emulator's instruments.
class DeviceSettingsRead : public ::testing::Test {
protected:
  DeviceSettingsRead() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
  }

  test::EmulatorProcess emulator{{"--scenario", "settings"}};
  std::unique_ptr<ClientSession> session;
};

TEST_F(DeviceSettingsRead, a_device_element_holds_every_setting_with_its_value) {
  pt::ptree document;
  CoreNodeTree tree;
  appendDeviceElement(*session, document, tree, "dev3001");
  const auto& device = document.get_child("settings.deviceSettings");
  EXPECT_EQ(device.get<std::string>("<xmlattr>.deviceSerial"), "dev3001");
  EXPECT_EQ(device.get<std::string>("<xmlattr>.deviceType"), "JNLI");
  std::vector<std::string> options;
  for (const auto& [key, option] : device.get_child("options")) {
    options.push_back(key + "=" + option.data());
  }
  EXPECT_THAT(options, ::testing::ElementsAre("option=IMPED", "option=PIDCTL"));
  EXPECT_EQ(device.get<std::string>("nodes.demods.ch0.rate"), "0.10000000000000001");
  EXPECT_EQ(device.get<std::string>("nodes.demods.ch0.big"), "1152921504606846977");
  EXPECT_EQ(device.get<std::string>("nodes.system.name"), "nan");
  EXPECT_EQ(device.get<std::string>("nodes.sigouts.ch0.amplitude.real"), "1.5");
  EXPECT_EQ(device.get<std::string>("nodes.sigouts.ch0.amplitude.imag"), "-2");
  const std::vector<std::pair<std::string, std::string>> vectors{
      {"uint8", "7,200"},        {"uint16", "1,2,65535"},   {"uint32", "70000"},
      {"uint64", "1152921504606846977"}, {"float", "0.5,-1.25,0.33333334"},
      {"double", "0.1234567,2,0.3333333333333333"}, {"6", "hello"},
      {"complex_float", "1.5|-2,0|0,0.33333334|-0.1"},
      {"complex_double", "0.25|0.5,0.1|0.3333333333333333"}};
  for (std::size_t code = 0; code < vectors.size(); ++code) {
    const auto& element = device.get_child("nodes.vectors.ch" + std::to_string(code) + ".data");
    EXPECT_EQ(element.data(), vectors[code].second) << code;
    EXPECT_EQ(element.get<std::string>("<xmlattr>.vectortype"), vectors[code].first) << code;
  }
  // Streamed samples are no settings, and the other instruments' nodes stay out.
  EXPECT_FALSE(device.get_child_optional("nodes.demods.ch0.sample"));
  for (const auto& [path, node] : tree) {
    EXPECT_THAT(path, ::testing::StartsWith("/dev3001/"));
  }
  // A second read into the same tree keeps the nodes it already holds.
  const auto count = tree.size();
  readDeviceSettings(*session, tree, "dev3001");
  EXPECT_EQ(tree.size(), count);
}

}  // namespace
}  // namespace vornak
