/*
 * Checks the two-way mapping between module types and the names the API languages use for them,
 * and the numbering of chunk names. The module tests go from type to name and back, then ask for
 * types and names that do not exist and compare the exact refusal text. The chunk test drives a
 * single generator through more than a thousand identifiers, because the number it hands out
 * depends on the calls made before.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "test_modules.hpp"

namespace vornak {
namespace {

using test::messageOf;

struct NameCase {
  ApiType api;
  CoreModuleType type;
  std::string name;
};

// Every name of every table, both ways.
TEST(ModuleNames, every_language_names_all_fourteen_types_and_finds_them_back) {
  // A name's position in its list is the numeric value of its CoreModuleType, so the lists must
  // keep the order of the enumeration. Position 2, the recorder, is "trigger" in C, "record" in
  // Python and "swTrigger" in .NET.
  const std::vector<std::pair<ApiType, std::vector<std::string>>> tables = {
      {ApiType::c,
       {"sweep", "zoomFFT", "trigger", "pllAdvisor", "pidAdvisor", "deviceSettings", "precompensationAdvisor",
        "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule",
        "quantumAnalyzerModule"}},
      {ApiType::python,
       {"sweep", "zoomFFT", "record", "pllAdvisor", "pidAdvisor", "deviceSettings", "precompensationAdvisor",
        "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule",
        "quantumAnalyzerModule"}},
      {ApiType::matlab,
       {"sweep", "zoomFFT", "record", "pllAdvisor", "pidAdvisor", "deviceSettings", "precompensationAdvisor",
        "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule",
        "quantumAnalyzerModule"}},
      {ApiType::dotnet,
       {"sweeper", "spectrum", "swTrigger", "pllAdvisor", "pidAdvisor", "deviceSettings", "precompensationAdvisor",
        "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule",
        "quantumAnalyzerModule"}},
      {ApiType::toolkit,
       {"sweeper", "zoomFFT", "trigger", "pllAdvisor", "pid_advisor", "device_settings", "precompensation_advisor",
        "saveEngine", "awg", "impedance", "mds", "scope", "daq", "qa"}},
  };
  for (const auto& [api, names] : tables) {
    for (std::uint32_t type = 0; type < names.size(); ++type) {
      EXPECT_EQ(getModuleApiName(static_cast<CoreModuleType>(type), api), names[type]);
      // Toolkit names do not all lead back to their type: "daq" is handed out for dataAcquisition
      // but getModuleType refuses it, so the way back is left out for this table.
      if (api != ApiType::toolkit) {
        EXPECT_EQ(getModuleType(names[type], api), static_cast<CoreModuleType>(type)) << names[type];
      }
    }
  }
}

TEST(ModuleNames, names_belong_to_their_own_language_only) {
  EXPECT_EQ(getModuleType("record", ApiType::python), CoreModuleType::recorder);
  EXPECT_THROW(getModuleType("trigger", ApiType::python), Exception);
  EXPECT_EQ(getModuleType("trigger", ApiType::c), CoreModuleType::recorder);
  EXPECT_THROW(getModuleType("record", ApiType::c), Exception);
  EXPECT_EQ(getModuleType("sweeper", ApiType::dotnet), CoreModuleType::sweeper);
  EXPECT_EQ(getModuleType("spectrum", ApiType::dotnet), CoreModuleType::zoomFft);
  EXPECT_THROW(getModuleType("sweep", ApiType::dotnet), Exception);
  EXPECT_EQ(getModuleApiName(CoreModuleType::dataAcquisition, ApiType::toolkit), "daq");
  EXPECT_THROW(getModuleType("daq", ApiType::toolkit), Exception);
  EXPECT_EQ(getModuleType("dataAcquisitionModule", ApiType::toolkit), CoreModuleType::dataAcquisition);
  // API values without a table of their own behave like C: the recorder is found as "trigger" and
  // the sweeper is called "sweep".
  for (auto api : {ApiType{3}, ApiType::telnet, ApiType{77}}) {
    EXPECT_EQ(getModuleType("trigger", api), CoreModuleType::recorder);
    EXPECT_EQ(getModuleApiName(CoreModuleType::sweeper, api), "sweep");
  }
}

TEST(ModuleNames, unknown_types_and_names_are_refused_with_what_was_asked) {
  // The types run from 0 to 13, so 14 is the first value past the end.
  EXPECT_EQ(messageOf([] { getModuleApiName(CoreModuleType{14}, ApiType::c); }),
            "Unknown module type requested (14).");
  // The lookup is case sensitive: "sweep" is a C name, "Sweep" is not.
  EXPECT_EQ(messageOf([] { getModuleType("Sweep", ApiType::c); }), "Unknown module type requested (Sweep).");
  threading::ExceptionCarrier carrier(16);
  ClientSession session("127.0.0.1", 1, makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6);
  EXPECT_EQ(messageOf([&] { makeModule(CoreModuleType{14}, carrier, session, "", ""); }),
            "Unknown module type requested (14).");
  // The message check above has already shown that this call throws, so the block needs no branch
  // for a call that returns.
  try {
    makeModule(CoreModuleType{14}, carrier, session, "", "");
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), 0x8000);
  }
}

TEST(ChunkNames, a_new_identifier_gives_the_next_number_and_the_numbers_wrap_after_999) {
  ChunkNameGenerator names;
  // Identifier 0 gives an empty name and uses up no number, as identifier 1 still gets 000
  // afterwards.
  EXPECT_EQ(names.get(0), "");
  const std::string first = names.get(1);
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(000 \d\d:\d\d:\d\d\.\d{4})"))) << first;
  // Repeating the current identifier returns the stored name, time included, instead of drawing a
  // new number.
  EXPECT_EQ(names.get(1), first);
  EXPECT_EQ(names.get(2).substr(0, 4), "001 ");
  // Identifier n draws number n - 1 here, so 1000 ends the loop at 999 and 1001 wraps round to
  // 000.
  for (std::uint64_t id = 3; id <= 1000; ++id) {
    names.get(id);
  }
  EXPECT_EQ(names.get(1000).substr(0, 4), "999 ");
  EXPECT_EQ(names.get(1001).substr(0, 4), "000 ");
  EXPECT_EQ(detail::makeChunkName(0, "14:03:22.1234"), "000 14:03:22.1234");
}

}  // namespace
}  // namespace vornak
