/*
 * Checks how a device's type is resolved from two text nodes, and how the lazy wrapper puts that
 * read off until it is needed. FakeSession takes the place of the server: a test fills its node
 * table, runs the lookup against it, then examines the resulting type, the recorded paths and the
 * logged text. Where messages matter, the log capture is created before the lookup so that it
 * catches them.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/types/device_type_lookup.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

// A server session that answers string nodes from a table and counts its reads.
class FakeSession : public NodeStringReader {
public:
  std::string getString(const std::string& path) override {
    // The path is recorded before the failure check, so a read that throws still shows up in the
    // list.
    reads.push_back(path);
    // With failures set to 1, the first read throws and the second one answers from the table.
    if (failures > 0) {
      --failures;
      throw std::runtime_error("time-out");
    }
    // A path that was not set up makes at() throw std::out_of_range, so a lookup of an unexpected
    // node cannot pass unnoticed.
    return nodes.at(path);
  }
  void setDevice(const std::string& device, const std::string& model, const std::string& options) {
    nodes["/" + device + "/features/devtype"] = model;
    nodes["/" + device + "/features/options"] = options;
  }

  std::map<std::string, std::string> nodes;
  std::vector<std::string> reads;
  int failures = 0;
};

std::string text(DeviceOption option, DeviceFamily family = DeviceFamily::JN) {
  return toString(option, family);
}

constexpr const char* upgrade = ". Consider upgrading to a newer Kestro version.";

TEST(DeviceTypeLookup, reads_model_then_options_of_the_device) {
  FakeSession session;
  session.setDevice("dev3001", "JNLI", "");
  test::LogCapture log;
  const DeviceType type = getDeviceType(session, "dev3001");
  EXPECT_EQ(type.code(), DeviceTypeCode::JNLI);
  EXPECT_EQ(type.family(), DeviceFamily::JN);
  EXPECT_TRUE(type.options().empty());
  // Comparing the whole list fixes the order, model before options, and rules out a third read.
  EXPECT_EQ(session.reads,
            (std::vector<std::string>{"/dev3001/features/devtype", "/dev3001/features/options"}));
  EXPECT_EQ(log.count("Unrecognized"), 0U);
}

TEST(DeviceTypeLookup, empty_device_name_reads_nothing) {
  FakeSession session;
  EXPECT_EQ(getDeviceType(session, "").code(), DeviceTypeCode::none);
  EXPECT_TRUE(session.reads.empty());
}

TEST(DeviceTypeLookup, warns_once_about_unrecognised_options_and_keeps_the_known_ones) {
  struct Case {
    std::string options;
    std::size_t known;
    std::string listed;  // empty: no warning expected
  };
  const std::string ia = text(DeviceOption::ImpedanceAnalysis);
  const std::string pid = text(DeviceOption::PidControl);
  // An empty line between two options counts as an unrecognised option with an empty name, so
  // nothing stands between the colon and the upgrade hint. A repeated option is known once and its
  // second mention is listed: ia twice gives size 1 and a warning naming ia.
  const std::vector<Case> cases{
      {ia + "\n" + "ZZTOP\n" + pid, 2, "ZZTOP"},
      {ia + "\n\n" + pid, 2, ": " + std::string(upgrade)},
      {ia + "\n" + ia, 1, ia},
      {ia + "\n" + pid, 2, ""},
  };
  for (const auto& c : cases) {
    FakeSession session;
    session.setDevice("dev3001", "JNIA", c.options);
    test::LogCapture log;
    const DeviceType type = getDeviceType(session, "dev3001");
    EXPECT_EQ(type.options().size(), c.known) << c.options;
    if (c.listed.empty()) {
      EXPECT_EQ(log.count("Unrecognized option(s)"), 0U) << c.options;
    } else {
      EXPECT_EQ(log.count("Unrecognized option(s) for device dev3001: "), 1U) << log.text();
      // A listed text that starts with a colon already ends in the upgrade hint; the others get it
      // appended here, which also proves that the name is the last one in the list.
      EXPECT_EQ(log.count(c.listed.front() == ':' ? c.listed : c.listed + upgrade), 1U)
          << log.text();
    }
  }
}

TEST(DeviceTypeLookup, kt5_devices_list_the_general_text_of_kt5_options_as_unrecognised) {
  FakeSession session;
  const std::string general = text(DeviceOption::MultiFrequency, DeviceFamily::JN);
  session.setDevice("dev1001", "KT5LI", general + "\nBOGUS");
  test::LogCapture log;
  const DeviceType type = getDeviceType(session, "dev1001");
  EXPECT_TRUE(type.hasOption(DeviceOption::MultiFrequency));
  // The general text sets the option and is listed as well. BOGUS comes first although the node
  // names it last, so the list does not follow the node's order.
  EXPECT_EQ(log.count(": BOGUS, " + general + upgrade), 1U) << log.text();
}

TEST(DeviceTypeLookup, unknown_and_empty_models_are_logged_not_thrown) {
  FakeSession session;
  session.setDevice("dev3001", "JNXY", text(DeviceOption::PidControl));
  session.setDevice("dev3002", "", "");
  test::LogCapture log;
  const DeviceType unknown = getDeviceType(session, "dev3001");
  EXPECT_EQ(unknown.code(), DeviceTypeCode::unknown);
  EXPECT_EQ(unknown.family(), DeviceFamily::JN);
  // An unknown model does not stop the lookup: the family is still taken from JNXY and the options
  // are still read.
  EXPECT_TRUE(unknown.hasOption(DeviceOption::PidControl));
  EXPECT_EQ(log.count(std::string("The type of device dev3001 ('JNXY') is unknown to Kestro") +
                      upgrade),
            1U);
  EXPECT_EQ(getDeviceType(session, "dev3002").code(), DeviceTypeCode::none);
  EXPECT_EQ(log.count("Unexpected empty device type received from the data server."), 1U);
}

TEST(LazyDeviceType, reads_on_first_use_only_and_retries_after_a_failure) {
  FakeSession session;
  session.setDevice("dev2001", "VRXLI", "");
  // The single failure hits the first get(). The wrapper must not remember it, because the second
  // get() has to read again and succeed.
  session.failures = 1;
  const LazyDeviceType lazy(session, "dev2001");
  EXPECT_TRUE(session.reads.empty());
  EXPECT_THROW(lazy.get(), std::runtime_error);
  EXPECT_EQ(lazy.get().code(), DeviceTypeCode::VRXLI);
  const auto readsAfterResolve = session.reads.size();
  EXPECT_EQ(lazy.get().code(), DeviceTypeCode::VRXLI);
  // The test does not care how many reads the resolving took, only that a further get() adds none.
  EXPECT_EQ(session.reads.size(), readsAfterResolve);

  // Built from a ready type, the wrapper has no session and get() returns that type at once.
  const LazyDeviceType known{DeviceType(DeviceFamily::WQT)};
  EXPECT_EQ(known.get().code(), DeviceTypeCode::WQT);
}

}  // namespace
}  // namespace vornak
