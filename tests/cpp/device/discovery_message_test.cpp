/*
 * Pins the wire format of the discovery messages in both directions and the lenient way in which
 * incoming JSON is read. Most tests parse a short JSON text, construct a message, device or server
 * from the object, and check its getters or the text it writes back. The readers answer odd values
 * with a default or a converted number instead of an exception, and the expected values here spell
 * out which of the two applies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "device/discovery/discovery_json.hpp"
#include "device/discovery/discovery_message.hpp"

namespace vornak {
namespace {

boost::json::object parseObject(const std::string& text) {
  return boost::json::parse(text).as_object();
}

DiscoveredDevice deviceFrom(const std::string& fields) {
  return DiscoveredDevice(parseObject("{" + fields + "}"));
}

TEST(DiscoveryMessages, request_is_compact_json_in_key_order) {
  // The empty name between DEV1 and DEV2 is dropped, so three names go in and two are written.
  const DiscoveryRequest all(3, "host#1", {"DEV1", "", "DEV2"}, {"uid"});
  EXPECT_EQ(all.toJson(),
            R"({"request":"qv-discovery-request","version":"3","id":"host#1",)"
            R"("devices":["DEV1","DEV2"],"servers":["uid"]})");
  // A servers request leaves out the device list even though DEV1 was passed, but writes its
  // server list even when that is empty.
  const DiscoveryRequest servers(3, "x", DiscoveryType::servers, {"DEV1"}, {});
  EXPECT_EQ(servers.toJson(),
            R"({"request":"qv-discovery-request","version":"3","id":"x","servers":[]})");
  // The text has no field that names the request type, so the reader has to work it out from the
  // lists that are present.
  const DiscoveryRequest back(parseObject(servers.toJson()));
  EXPECT_TRUE(back.isValid());
  EXPECT_EQ(back.type(), DiscoveryType::servers);
  EXPECT_EQ(back.header().version(), 3U);
}

TEST(DiscoveryMessages, header_reads_versions_as_decimal_text) {
  // Only a JSON string counts as a version: the number 3 reads as 0. Text is read as far as it is
  // a whole number, so "3.9" gives 3 and " 12x" skips the blank and gives 12.
  const std::vector<std::pair<std::string, unsigned>> cases{
      {R"("3")", 3}, {"3", 0}, {R"("3.9")", 3}, {R"("abc")", 0}, {R"(" 12x")", 12}};
  for (const auto& [version, expected] : cases) {
    const DiscoveryHeader header(
        parseObject(R"({"request":"qv-discovery-answer","id":"a","version":)" + version + "}"));
    EXPECT_EQ(header.version(), expected) << version;
    // Validity does not depend on the version, as "abc" reads as 0 and still passes.
    EXPECT_TRUE(header.isValidForType(DiscoveryMessageType::answer));
  }
  // The message type is matched with its case, and an id that is a number reads as empty text.
  const DiscoveryHeader odd(parseObject(R"({"request":"QV-DISCOVERY-ANSWER","id":5,"origin":"o"})"));
  EXPECT_EQ(odd.messageType(), DiscoveryMessageType::unrecognized);
  EXPECT_EQ(odd.id(), "");
  EXPECT_EQ(odd.origin(), "o");
  const auto written = DiscoveryHeader(DiscoveryMessageType::identify, 3, "i").toJsonObject();
  // Optional header fields that were not set are left out of the written object.
  EXPECT_FALSE(written.contains("minDiscoveryVersion"));
  EXPECT_FALSE(written.contains("origin"));
}

TEST(DiscoveryMessages, device_reader_coerces_values) {
  struct Case {
    std::string json;
    bool available;
  };
  // A device is available only if the value is the number 1 or text that reads as 1, so "01" and
  // "+1" count while the JSON literal true does not.
  for (const auto& c : std::vector<Case>{{"1", true},
                                         {R"("1")", true},
                                         {R"("01")", true},
                                         {R"("+1")", true},
                                         {"true", false},
                                         {R"("2")", false},
                                         {R"("-1")", false},
                                         {R"("yes")", false},
                                         {R"("")", false},
                                         {"0", false}}) {
    EXPECT_EQ(deviceFrom(R"("available":)" + c.json).available(), c.available) << c.json;
  }
  // Text "-1" wraps to 4294967295 in the unsigned 32-bit flags. 4294967296 is one more than 32
  // bits can hold and ends up as 0, both as a number and as text. The 64-bit field takes its
  // largest value, with a plus sign in front.
  const auto device = deviceFrom(
      R"("serial":"DEV8","owner":"NONE","status":"free","statusFlags":"-1","firmwareRev":4294967296,)"
      R"("qvComVersion":"4294967296","interfaces":["USB","none","PCIe"],"lastRefresh":"+18446744073709551615")");
  EXPECT_EQ(device.owner(), "");
  EXPECT_EQ(device.status(), "Available");
  EXPECT_EQ(device.statusFlags(), 4294967295U);
  EXPECT_EQ(device.firmwareRev(), 0U);
  EXPECT_EQ(device.qvComVersion(), 0U);
  EXPECT_EQ(device.lastRefresh(), 18446744073709551615ULL);
  EXPECT_EQ(device.minServRev(), RawDeviceInfo::defaultMinServerVersion);
  // Only the lower-case word free is replaced by Available; Free is kept as it stands.
  EXPECT_EQ(deviceFrom(R"("status":"Free")").status(), "Free");
  // A minimum of 0 turns into the largest 32-bit value, unlike a missing field, which gets the
  // default checked above.
  EXPECT_EQ(deviceFrom(R"("minServRev":0)").minServRev(), 4294967295U);

  const auto json = boost::json::serialize(device.toJsonObject());
  // The entry none disappears from the interface list, whereas a device without a connected
  // interface is written with the word none.
  EXPECT_NE(json.find(R"("interfaces":["USB","PCIe"],"connected":"none")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("minServRev":4294967295)"), std::string::npos);
}

TEST(DiscoveryMessages, server_reader_truncates_ports_and_skips_empty_addresses) {
  // A number keeps its low 16 bits: 70000 - 65536 = 4464. Text that is too large gives 0 instead,
  // while text "-1" wraps to 65535.
  const std::vector<std::pair<std::string, unsigned>> ports{
      {"70000", 4464}, {R"("70000")", 0}, {R"("-1")", 65535}, {R"("8004")", 8004}};
  for (const auto& [port, expected] : ports) {
    EXPECT_EQ(DiscoveredServer(parseObject(R"({"port":)" + port + "}")).port(), expected) << port;
  }
  // The type is recognised as a data server in mixed case and written back unchanged. The empty
  // address is dropped, and the API version 0 does not appear in the JSON.
  const DiscoveredServer server("uid1", "DataServer", {"10.0.0.1", ""}, 8004, 0, "24.1", 7, {});
  EXPECT_TRUE(server.isDataServer());
  EXPECT_FALSE(server.isWebServer());
  EXPECT_EQ(boost::json::serialize(server.toJsonObject()),
            R"({"uid":"uid1","type":"DataServer","addresses":["10.0.0.1"],"port":8004,)"
            R"("serverVersion":"24.1","minClientRev":7,"devices":[]})");
}

TEST(DiscoveryMessages, answer_round_trips_and_skips_non_object_elements) {
  const DiscoveryRequest request(3, "id-1", {}, {});
  // Serial number 3100 comes back as DEV3100, and the line feeds around the options text are
  // trimmed, leaving only the one between A and B.
  const DiscoveredDevice device(DeviceSerial(3100), DeviceType("JNLI", std::vector<std::string>{}),
                                DeviceInterface::PCIe, DeviceInterface::none, true, "me", "ok", 2,
                                "\nA\nB\n\n", 5, 0, 9, 77);
  const DiscoveredServer server("u", "dataserver", {"1.2.3.4"}, 8004, 6, "v", 1, {device});
  const DiscoveryAnswer answer(request, {device}, {server});
  const DiscoveryAnswer back(parseObject(answer.toJson()));
  EXPECT_TRUE(back.isValid());
  ASSERT_EQ(back.devices().size(), 1U);
  EXPECT_EQ(back.devices()[0].serial(), "DEV3100");
  EXPECT_EQ(back.devices()[0].type(), "JNLI");
  EXPECT_EQ(back.devices()[0].options(), "A\nB");
  EXPECT_EQ(back.devices()[0].minServRev(), 4294967295U);  // 0 reads as "no minimum"
  ASSERT_EQ(back.servers().size(), 1U);
  EXPECT_EQ(back.servers()[0].apiVersion(), 6U);
  EXPECT_EQ(back.servers()[0].devices().size(), 1U);

  // The elements 1 and "x" are skipped without losing the object after them, and a servers value
  // that is an object instead of an array reads as an empty list.
  const DiscoveryAnswer mixed(parseObject(
      R"({"request":"qv-discovery-answer","version":"3","id":"i","devices":[1,"x",{"serial":"DEV1"}],)"
      R"("servers":{"uid":"u"}})"));
  ASSERT_EQ(mixed.devices().size(), 1U);
  EXPECT_TRUE(mixed.servers().empty());
  // Without a servers list the answer is not valid, although its devices list is there.
  EXPECT_FALSE(DiscoveryAnswer(parseObject(
                   R"({"request":"qv-discovery-answer","version":"3","id":"i","devices":[]})"))
                   .isValid());
}

TEST(DiscoveryMessages, identify_lists_non_empty_serials) {
  const DiscoveryIdentify identify(3, "i", {"DEV1", ""});
  EXPECT_EQ(identify.toJson(),
            R"({"request":"qv-discovery-identify","version":"3","id":"i","devices":["DEV1"]})");
  EXPECT_TRUE(DiscoveryIdentify(parseObject(identify.toJson())).isValid());
  // An identify message without a device is not valid.
  EXPECT_FALSE(DiscoveryIdentify(3, "i", {}).isValid());
}

TEST(DiscoveryMessages, devices_print_and_compare_by_serial) {
  auto device = deviceFrom(
      R"("serial":"DEV2","type":"VRXLI","address":"h","interfaces":["USB","1GbE"],"connected":"USB","available":1,"owner":"o","status":"s")");
  std::ostringstream text;
  device.print(text);
  EXPECT_EQ(text.str(), "VRXLI DEV2 (h,USB [ USB 1GbE],1,o,s)");
  // With available set to 1 the result is false even though USB is named as connected; a device
  // that has neither field gives true.
  EXPECT_FALSE(isConnected(device));
  EXPECT_TRUE(isConnected(deviceFrom(R"("serial":"DEV2")")));
  // Only the serial decides equality, so the differing type plays no part.
  EXPECT_EQ(device, deviceFrom(R"("serial":"DEV2","type":"other")"));
  EXPECT_LT(deviceFrom(R"("serial":"DEV1")"), deviceFrom(R"("serial":"DEV10")"));
  EXPECT_EQ(toDiscoveryString(DeviceInterface::none), "");
  EXPECT_EQ(toDiscoveryString(DeviceInterface::GbE1), "1GbE");

  const DiscoveredServer server("u", "webserver", {"a", "b"}, 80, 0, "v", 1,
                                {device, deviceFrom(R"("serial":"DEV3","type":"JN")")});
  std::ostringstream serverText;
  server.print(serverText);
  EXPECT_EQ(serverText.str(),
            "UID u, type webserver, port 80, API version 0, server version v, min client "
            "revision 1, 2 addresses, 2 visible devices [ VRXLI DEV2; JN DEV3 ]");
}

TEST(DiscoveryJson, line_feeds_inside_strings_are_escaped) {
  EXPECT_EQ(fixJsonFormat("no quotes\nhere"), "no quotes\nhere");
  // A line feed between two tokens is legal JSON and stays; one inside a quoted string is replaced
  // by a backslash and the letter n.
  EXPECT_EQ(fixJsonFormat("{\"a\":\"x\",\n\"b\":1}"), "{\"a\":\"x\",\n\"b\":1}");
  EXPECT_EQ(fixJsonFormat("{\"options\":\"A\nB\n\"}"), "{\"options\":\"A\\nB\\n\"}");
  // Given a match result that holds nothing, the formatter throws instead of returning some text.
  EXPECT_THROW(NewLineQuotingFormatter()(boost::smatch()), std::logic_error);
}

TEST(DiscoveryJson, lenient_readers_fall_back_to_defaults) {
  const auto object = parseObject(R"({"d":"2.5","n":"nan","i":3,"s":["a",1],"x":"abc"})");
  EXPECT_EQ(detail::getValue(object.at("d"), 0.0), 2.5);
  // NaN is not equal to itself, so this needs isnan instead of a comparison.
  EXPECT_TRUE(std::isnan(detail::getValue(object.at("n"), 0.0)));
  // The reader for doubles takes numbers from text only: the JSON integer 3 gives the default,
  // just as the unreadable abc does.
  EXPECT_EQ(detail::getValue(object.at("i"), -1.0), -1.0);
  EXPECT_EQ(detail::getValue(object.at("x"), -1.0), -1.0);
  // An element that is not a string becomes empty text and keeps its place in the list; a value
  // that is no array gives the whole default.
  EXPECT_EQ(getVectorFromJson(object, "s", {}), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(getVectorFromJson(object, "x", {"dflt"}), (std::vector<std::string>{"dflt"}));
  EXPECT_EQ(getValueFromJson<unsigned>(object, "missing", 7U), 7U);
}

}  // namespace
}  // namespace vornak
