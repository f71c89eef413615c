#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "device/common/device_family.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "device/common/hw_time_constant.hpp"
#include "device/common/tokenize_path.hpp"
#include "device/types/device_option.hpp"
#include "device/types/device_type.hpp"
#include "foundation/Exception.hpp"

namespace vornak {
namespace {

using F = DeviceFamily;

TEST(DeviceFamily, texts_map_to_families_by_prefix_with_exact_accessory_names) {
  const std::vector<std::pair<std::string, F>> cases{
      {"", F::none},          {"none", F::none},      {"None", F::unknown},
      {"DEFAULT", F::KT5},    {"KT5", F::KT5},        {"KT5IS", F::KT5},
      {"VRXLI", F::VRX},      {"JNIA", F::JN},        {"PBAWG8", F::PBAWG},
      {"WQTQA4", F::WQT},     {"WQTPPC", F::WQT},     {"WQTACC2", F::WQT},
      {"WQTACC", F::WQTACC},  {"WQTPPC2", F::WQTACC}, {"WQTPPC4", F::WQTACC},
      {"CRNV", F::CRNV},      {"RIRAZA", F::RIRAZA},  {"YTGLI", F::YTG},
      {"QUENRA", F::QUENRA},  {"K", F::unknown},      {"kt5", F::unknown},
      {" KT5", F::unknown},   {"ZZZ", F::unknown},
  };
  for (const auto& [text, family] : cases) {
    EXPECT_EQ(toDeviceFamily(text), family) << "'" << text << "'";
  }
}

TEST(DeviceFamily, numbers_keep_single_bits_only) {
  EXPECT_EQ(toDeviceFamily(0U), F::none);
  EXPECT_EQ(toDeviceFamily(512U), F::QUENRA);
  EXPECT_EQ(toDeviceFamily(3U), F::unknown);
  EXPECT_EQ(toDeviceFamily(1024U), F::unknown);
  EXPECT_EQ(toDeviceFamily(2048U), F::unknown);
}

TEST(DeviceFamily, prints_names_and_expands_masks) {
  EXPECT_EQ(toString(F::none), "");
  EXPECT_EQ(toString(F::WQTACC), "WQTACC");
  EXPECT_EQ(toString(F::KT5 | F::VRX), "unknown");
  EXPECT_EQ(toStrings({F::JN, F::YTG}), (std::vector<std::string>{"JN", "YTG"}));
  EXPECT_EQ(expand(F::KT5 | F::VRX | F::WQT), (std::vector<F>{F::KT5, F::VRX, F::WQT}));
  EXPECT_EQ(expand(F::unknown | F::KT5), (std::vector<F>{F::KT5, F::unknown}));
  EXPECT_EQ(expand(static_cast<F>(2048) | F::VRX), (std::vector<F>{F::VRX, F::unknown}));
  EXPECT_EQ(expand(F::JN), (std::vector<F>{F::JN}));
}

TEST(DeviceFamily, serial_ranges_meet_without_overlap) {
  using Predicate = bool (*)(unsigned);
  const std::vector<Predicate> predicates{isKt5Serial,  isVrxSerial, isJnSerial,
                                          isPbawgSerial, isCrnvSerial, isWqtSerial,
                                          isWqtaccSerial, isYtgSerial, isVolkSerial};
  // One owner (index into predicates) or none (-1) for each probe.
  const std::vector<std::pair<unsigned, int>> probes{
      {0, 0},      {1999, 0},   {2000, 1},  {2999, 1},  {3000, 2},  {7999, 2},
      {8000, 3},   {9999, 3},   {10000, 4}, {11999, 4}, {12000, 5}, {13999, 5},
      {14000, -1}, {15000, -1}, {15999, -1}, {16000, 6}, {17999, 6}, {18000, 0},
      {19999, 0},  {20000, 1},  {21999, 1}, {22000, 7}, {23999, 7}, {24000, 8},
      {25999, 8},  {26000, -1}, {4294967295U, -1},
  };
  for (const auto& [serial, owner] : probes) {
    for (int i = 0; i < static_cast<int>(predicates.size()); ++i) {
      EXPECT_EQ(predicates[i](serial), i == owner) << serial << " predicate " << i;
    }
  }
}

TEST(DeviceSerial, parses_dev_prefix_in_any_case_and_bare_numbers) {
  const std::vector<std::pair<std::string, unsigned>> cases{
      {"DEV1234", 1234}, {"dev1234", 1234}, {"1234", 1234}, {"Dev0042", 42},
      {"0007", 7},       {"DEV4294967295", 4294967295U},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(DeviceSerial(text).number(), number) << text;
  }
  const DeviceSerial serial("dEv7");
  EXPECT_EQ(serial.toString(), "DEV7");
  EXPECT_EQ(serial.toStringLowerCase(), "dev7");
  std::ostringstream printed;
  printed << serial;
  EXPECT_EQ(printed.str(), "DEV7");
}

TEST(DeviceSerial, rejects_malformed_text_naming_the_whole_text) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"DEV", "Invalid device serial supplied ('DEV')."},
      {"dev12a", "Invalid device serial supplied ('dev12a')."},
      {"12a", "Invalid device serial supplied ('12a')."},
      {"de", "Invalid device serial supplied ('de')."},
      {" dev1", "Invalid device serial supplied (' dev1')."},
      {"+12", "Invalid device serial supplied ('+12')."},
      {"", "Empty device serial supplied."},
  };
  for (const auto& [text, message] : cases) {
    try {
      DeviceSerial serial(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    }
  }
  EXPECT_THROW(DeviceSerial("DEV4294967296"), boost::bad_lexical_cast);
}

TEST(DeviceSerial, compares_by_number_not_text) {
  EXPECT_EQ(DeviceSerial(5), DeviceSerial("DEV5"));
  EXPECT_LT(DeviceSerial(5), DeviceSerial(40));
  DeviceSerial a(1);
  DeviceSerial b("DEV2");
  (void)b.toString();
  a.swap(b);
  EXPECT_EQ(a.number(), 2U);
  EXPECT_EQ(b.toString(), "DEV1");
}

TEST(DeviceSerial, stream_extraction_keeps_target_on_failure) {
  DeviceSerial serial(9);
  std::istringstream good("dev31 rest");
  good >> serial;
  EXPECT_EQ(serial.number(), 31U);
  std::istringstream bad("devX");
  EXPECT_THROW(bad >> serial, Exception);
  EXPECT_EQ(serial.number(), 31U);
}

TEST(DeviceSerial, comes_from_the_first_path_component) {
  EXPECT_EQ(DeviceSerial::fromPath("/dev1234/sigouts/0/on").number(), 1234U);
  EXPECT_EQ(DeviceSerial::fromPath("dev1234").number(), 1234U);
  EXPECT_EQ(DeviceSerial::fromPath("/DEV8").number(), 8U);
  for (std::string_view path : {"", "//"}) {
    try {
      DeviceSerial::fromPath(path);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Can't extract device serial from path " + std::string(path));
    }
  }
  EXPECT_THROW(DeviceSerial::fromPath("/qv/about"), Exception);
}

TEST(TokenizePath, yields_non_empty_components_in_order) {
  std::vector<std::string> tokens;
  const std::string_view path = "/dev1234//demods/0/";
  for (const auto& token : tokenizePath(path)) {
    tokens.push_back(token.str());
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"dev1234", "demods", "0"}));
  const std::string slashes = "///";
  EXPECT_TRUE(tokenizePath(slashes).empty());
}

TEST(DeviceInterface, parses_single_names_case_insensitively) {
  const std::vector<std::pair<std::string, DeviceInterface>> cases{
      {"usb", DeviceInterface::USB},       {" PCIe ", DeviceInterface::PCIe},
      {"1GBE", DeviceInterface::GbE1},     {"", DeviceInterface::none},
      {"none", DeviceInterface::none},     {"USB,PCIe", DeviceInterface::unknown},
      {"   ", DeviceInterface::unknown},   {"wifi", DeviceInterface::unknown},
  };
  for (const auto& [text, interface] : cases) {
    EXPECT_EQ(toDeviceInterface(text), interface) << "'" << text << "'";
  }
}

TEST(DeviceInterface, prints_set_bits_and_classifies_values) {
  const std::vector<std::pair<unsigned, std::string>> texts{
      {0, "none"}, {3, "USB,1GbE"}, {11, "USB,1GbE,PCIe"}, {4, ""},
      {5, "USB"},  {16, "unknown"}, {12, "PCIe,unknown"},  {13, "USB,PCIe,unknown"},
  };
  for (const auto& [value, text] : texts) {
    EXPECT_EQ(toString(static_cast<DeviceInterface>(value)), text) << value;
  }
  auto i = [](unsigned v) { return static_cast<DeviceInterface>(v); };
  EXPECT_FALSE(isValid(i(3)));
  EXPECT_TRUE(isValidCombination(i(3)));
  EXPECT_FALSE(isValid(i(4)) || isValidCombination(i(4)));
  EXPECT_FALSE(isValid(i(16)) || isValidCombination(i(16)));
  EXPECT_FALSE(isValidCombination(i(12)));
  EXPECT_TRUE(contains(i(9), i(8)));
  EXPECT_FALSE(contains(i(9), i(2)));
}

TEST(HwTimeConstant, encodes_time_constants_per_family) {
  struct Case {
    F family;
    double tc;
    unsigned eps;
    double tcOfEps;
  };
  const std::vector<Case> cases{
      {F::KT5, 1.0, 583, 0.99981},       {F::KT5, 1e-3, 0x2008E, 1.0019e-3},
      {F::JN, 0.1, 2505, 0.100016},      {F::VRX, 1e-6, 0x2464A, 0.999999e-6},
      {F::VRX, 0.1, 764, 0.099941},      {F::WQT, 10e-3, 2291, 9.9985e-3},
  };
  for (const auto& c : cases) {
    const HwTimeConstant model(c.family);
    EXPECT_EQ(model.tc2eps(c.tc), c.eps) << toString(c.family) << " " << c.tc;
    EXPECT_NEAR(model.eps2tc(c.eps), c.tcOfEps, c.tcOfEps * 1e-4);
  }
}

TEST(HwTimeConstant, clamps_to_the_model_range) {
  const HwTimeConstant model(F::KT5);
  const unsigned longest = model.tc2eps(1e9);
  EXPECT_EQ(longest, 1U);  // fine scale, mantissa 1
  EXPECT_EQ(model.tc2eps(1e12), longest);
  EXPECT_EQ(model.tc2eps(1e-12), model.tc2eps(1e-9));
  EXPECT_TRUE(model.isEqual(1.0, 1.0001));
  EXPECT_FALSE(model.isEqual(1.0, 2.0));
  EXPECT_TRUE(std::isinf(model.eps2tc(0)));
}

TEST(HwTimeConstant, picks_the_nearer_neighbour_around_the_scale_switch) {
  const HwTimeConstant model(F::JN);
  // Just below the switch the coarse mantissa would be 1; the fine value 4097 or the coarse
  // mantissa 2 is used, whichever is nearer.
  const double switchTc = model.eps2tc(4097);
  const unsigned eps = model.tc2eps(switchTc * 0.99);
  EXPECT_TRUE(eps == 4097 || eps == (0x20000 | 2)) << eps;
  const double t = switchTc * 0.99;
  const double other = model.eps2tc(eps == 4097 ? (0x20000 | 2) : 4097);
  EXPECT_LE(std::abs(model.eps2tc(eps) - t), std::abs(other - t));
}

TEST(HwTimeConstant, rejects_families_without_filter_model) {
  EXPECT_EQ(HwTimeConstant(F::PBAWG).tc2eps(0.1), HwTimeConstant(F::VRX).tc2eps(0.1));
  for (F family : {F::none, F::CRNV, F::RIRAZA, F::WQTACC, F::YTG, F::QUENRA, F::unknown,
                   F::KT5 | F::VRX}) {
    try {
      HwTimeConstant model(family);
      ADD_FAILURE() << toString(family);
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown device family.");
    }
  }
}

TEST(DeviceOption, texts_round_trip_and_kt5_has_its_own_texts) {
  std::set<std::string> texts;
  for (unsigned value = 0; value <= 27; ++value) {
    const auto option = static_cast<DeviceOption>(value);
    for (F family : {F::JN, F::KT5}) {
      const std::string text = toString(option, family);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(toDeviceOption(text), option) << text;
      texts.insert(text);
    }
  }
  EXPECT_EQ(texts.size(), 30U);
  EXPECT_NE(toString(DeviceOption::JnCore, F::KT5), toString(DeviceOption::JnCore, F::VRX));
  EXPECT_EQ(toString(static_cast<DeviceOption>(28), F::JN), "");
}

TEST(DeviceOption, rejects_empty_unknown_and_wrong_case_texts) {
  const std::string lower = [] {
    std::string t = toString(DeviceOption::ImpedanceAnalysis, F::JN);
    for (auto& c : t) c = static_cast<char>(std::tolower(c));
    return t;
  }();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Empty device option string."},
      {"NOPE", "Unknown device option 'NOPE'."},
      {lower, "Unknown device option '" + lower + "'."},
  };
  for (const auto& [text, message] : cases) {
    try {
      toDeviceOption(text);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(DeviceOption, options_text_splits_into_lines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitDeviceOptions(""), V{});
  EXPECT_EQ(splitDeviceOptions(" \n\t\n "), V{});
  EXPECT_EQ(splitDeviceOptions("AB\n"), V{"AB"});
  EXPECT_EQ(splitDeviceOptions("AB\n\nCD"), (V{"AB", "", "CD"}));
  EXPECT_EQ(splitDeviceOptions("AB\r\nCD"), (V{"AB\r", "CD"}));
}

TEST(DeviceOptionSet, keeps_known_options_once_in_text_order) {
  const std::string imped = toString(DeviceOption::ImpedanceAnalysis, F::JN);
  const std::string box = toString(DeviceOption::BoxcarAverager, F::JN);
  const auto set = toDeviceOptions({"", "NOPE", imped, box, imped}, F::JN);
  EXPECT_EQ(set.size(), 2U);
  EXPECT_TRUE(set.contains(DeviceOption::ImpedanceAnalysis));
  EXPECT_EQ(toString(set, F::JN, "|"), box < imped ? box + "|" + imped : imped + "|" + box);
  EXPECT_EQ(toString(DeviceOptionSet(F::JN), F::JN, ","), "");
  EXPECT_EQ(toString(DeviceOptionSet({DeviceOption::SyncLink}, F::JN), F::JN, ","),
            toString(DeviceOption::SyncLink, F::JN));
}

TEST(DeviceOptionSet, lists_the_kt5_text_in_a_kt5_set) {
  const std::string general = toString(DeviceOption::JnCore, F::JN);
  const std::string kt5 = toString(DeviceOption::JnCore, F::KT5);
  EXPECT_EQ(toDeviceOption(general), DeviceOption::JnCore);
  EXPECT_EQ(toDeviceOption(kt5), DeviceOption::JnCore);
  EXPECT_EQ(toString(toDeviceOptions({general}, F::KT5), F::KT5, ","), kt5);
  EXPECT_EQ(toString(toDeviceOptions({kt5}, F::JN), F::JN, ","), general);
  EXPECT_TRUE(DeviceOptionSet({DeviceOption::JnCore}, F::KT5) ==
              DeviceOptionSet({DeviceOption::JnCore}, F::JN));
}

TEST(DeviceTypeCode, texts_and_codes_match_the_model_table) {
  const std::vector<std::string> models{
      "KT5",    "KT5LI",  "KT5IS",  "VRX",     "VRXLI",   "VRXAWG", "VRXQA",  "VRXIA",
      "JN",     "JNLI",   "JNIA",   "PBAWG",   "PBAWG4",  "PBAWG8", "WQT",    "WQTQA2",
      "WQTQA4", "WQTSG4", "WQTSG8", "WQTQC",   "WQTLI",   "CRNV",   "WQTACC", "WQTPPC2",
      "WQTPPC4", "YTG",   "YTGLI",  "RIRAZA",  "QUENRA"};
  const std::vector<F> families{
      F::KT5, F::KT5, F::KT5, F::VRX, F::VRX, F::VRX, F::VRX, F::VRX, F::JN, F::JN,
      F::JN, F::PBAWG, F::PBAWG, F::PBAWG, F::WQT, F::WQT, F::WQT, F::WQT, F::WQT, F::WQT,
      F::WQT, F::CRNV, F::WQTACC, F::WQTACC, F::WQTACC, F::YTG, F::YTG, F::RIRAZA, F::QUENRA};
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto code = static_cast<DeviceTypeCode>(i + 1);
    EXPECT_EQ(toString(code), models[i]);
    EXPECT_EQ(toDeviceTypeCode(models[i]), code);
    EXPECT_EQ(DeviceType(models[i], std::vector<std::string>{}).family(), families[i]) << models[i];
  }
  EXPECT_EQ(toDeviceTypeCode(""), DeviceTypeCode::none);
  EXPECT_EQ(toDeviceTypeCode("none"), DeviceTypeCode::none);
  EXPECT_EQ(toDeviceTypeCode("unknown"), DeviceTypeCode::unknown);
  EXPECT_EQ(toDeviceTypeCode("vrxli"), DeviceTypeCode::unknown);
  EXPECT_EQ(toString(DeviceTypeCode::none), "");
  EXPECT_EQ(toString(static_cast<DeviceTypeCode>(31)), "unknown");
  const auto& all = allDevices();
  ASSERT_EQ(all.size(), 29U);
  EXPECT_EQ(*all.begin(), DeviceTypeCode::KT5);
  EXPECT_EQ(*all.rbegin(), DeviceTypeCode::QUENRA);
}

TEST(DeviceType, family_defaults_and_unknown_masks) {
  struct Case {
    F family;
    DeviceTypeCode code;
    F typeFamily;
    std::size_t options;
  };
  const std::vector<Case> cases{
      {F::none, DeviceTypeCode::none, F::none, 0},
      {F::KT5, DeviceTypeCode::KT5, F::KT5, 0},
      {F::WQT, DeviceTypeCode::WQT, F::WQT, 0},
      {F::QUENRA, DeviceTypeCode::QUENRA, F::QUENRA, 0},
      {F::RIRAZA, DeviceTypeCode::RIRAZA, F::RIRAZA, 1},
      {F::KT5 | F::VRX, DeviceTypeCode::unknown, F::unknown, 0},
      {F::unknown, DeviceTypeCode::unknown, F::unknown, 0},
  };
  for (const auto& c : cases) {
    const DeviceType type(c.family);
    EXPECT_EQ(type.code(), c.code) << toString(c.family);
    EXPECT_EQ(type.family(), c.typeFamily);
    EXPECT_EQ(type.options().size(), c.options);
  }
  EXPECT_TRUE(DeviceType(F::RIRAZA).hasOption(DeviceOption::MockOption));
}

TEST(DeviceType, generic_type_parses_options_in_the_family_of_the_name) {
  const std::string pid = toString(DeviceOption::PidControl, F::KT5);
  const std::string mf = toString(DeviceOption::MultiFrequency, F::KT5);
  const DeviceType li("KT5LI", std::vector<std::string>{pid, mf, "BOGUS"});
  EXPECT_EQ(li.code(), DeviceTypeCode::KT5LI);
  EXPECT_EQ(li.family(), F::KT5);
  EXPECT_EQ(li.options().size(), 2U);

  const DeviceType odd("KT5XY", pid + "\n" + mf);
  EXPECT_EQ(odd.code(), DeviceTypeCode::unknown);
  EXPECT_EQ(odd.family(), F::KT5);
  EXPECT_EQ(odd.options().size(), 2U);

  const DeviceType stranger("ABC", std::vector<std::string>{pid});
  EXPECT_EQ(stranger.code(), DeviceTypeCode::unknown);
  EXPECT_EQ(stranger.family(), F::unknown);

  const DeviceType empty("none", std::vector<std::string>{pid});
  EXPECT_EQ(empty.code(), DeviceTypeCode::none);
  EXPECT_TRUE(empty.options().empty());
}

TEST(DeviceType, predicates_follow_codes_and_options) {
  const std::string ia = toString(DeviceOption::ImpedanceAnalysis, F::JN);
  const DeviceType jnia("JNIA", std::vector<std::string>{});
  const DeviceType jnliWithIa("JNLI", std::vector<std::string>{ia});
  EXPECT_TRUE(isIa(jnia) && isJnia(jnia));
  EXPECT_TRUE(isIa(jnliWithIa));
  EXPECT_FALSE(isJnia(jnliWithIa));
  EXPECT_TRUE(isIa(DeviceType("VRXIA", std::vector<std::string>{})));
  EXPECT_TRUE(isVrxqa(DeviceType("VRXQA", std::vector<std::string>{})));
  EXPECT_TRUE(isWqtqa(DeviceType("WQTQC", std::vector<std::string>{})));
  EXPECT_TRUE(isWqtqc(DeviceType("WQTQC", std::vector<std::string>{})));
  EXPECT_TRUE(isWqtsg(DeviceType("WQTSG8", std::vector<std::string>{})));
  EXPECT_TRUE(isWqtppc(DeviceType("WQTPPC2", std::vector<std::string>{})));
  EXPECT_TRUE(isWqtli(DeviceType("WQTLI", std::vector<std::string>{})));
  EXPECT_TRUE(isYtgli(DeviceType("YTGLI", std::vector<std::string>{})));
  EXPECT_FALSE(isDefined(DeviceType()));

  const std::string core = toString(DeviceOption::JnCore, F::JN);
  const std::string plus = toString(DeviceOption::JnPlus, F::JN);
  EXPECT_TRUE(hasJn(DeviceType("JNLI", std::vector<std::string>{plus})));
  EXPECT_FALSE(hasJn(DeviceType("JNLI", std::vector<std::string>{core})));
  EXPECT_TRUE(hasJn(DeviceType("VRXLI", std::vector<std::string>{core})));
  EXPECT_FALSE(hasJn(DeviceType("VRXLI", std::vector<std::string>{plus})));
}

TEST(DeviceType, belongs_to_masks_and_copies_independently) {
  const DeviceType none;
  EXPECT_TRUE(none.belongsTo(F::none));
  EXPECT_FALSE(none.belongsTo(F::KT5));
  const std::string pid = toString(DeviceOption::PidControl, F::VRX);
  auto source = std::make_unique<DeviceType>("VRXLI", std::vector<std::string>{pid});
  EXPECT_TRUE(source->belongsTo(F::KT5 | F::VRX));
  EXPECT_FALSE(source->belongsTo(F::JN));
  const DeviceType copy = *source;
  source.reset();
  EXPECT_EQ(copy.code(), DeviceTypeCode::VRXLI);
  EXPECT_EQ(copy.family(), F::VRX);
  EXPECT_TRUE(copy.hasOption(DeviceOption::PidControl));
  EXPECT_EQ(getOptionsAsString(copy, ","), pid);
  EXPECT_EQ(copy, DeviceType("VRXLI", std::vector<std::string>{}));
  std::ostringstream text;
  text << copy;
  EXPECT_EQ(text.str(), "VRXLI");
}

}  // namespace
}  // namespace vornak
