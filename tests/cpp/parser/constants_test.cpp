/*
 * Checks the constants that a static scope defines for each device type: their values, their
 * absence on other devices and the side effects of looking them up. Each test builds a Predefined,
 * which runs init for one device and collects the warnings the scope reports. Names are then
 * looked up directly, or through a GlobalResources laid over the static scope, where reads climb
 * to the same constants. Lookups are not neutral: they can add a warning or set
 * usedDeviceSampleRate, so the order of lookups and checks matters.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/scope/StaticResources.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

struct Predefined {
  // NaN as the sample rate means that none is configured; the scope then falls back to the
  // device's own clock where there is one.
  explicit Predefined(AwgDeviceType type, double sampleRate = std::nan("")) {
    AWGCompilerConfig config;
    config.deviceType = type;
    config.sampleRate = sampleRate;
    // The callback holds this, so it writes to the object it was built in. Keep a Predefined in
    // place while its scope is in use, because a copy would share the scope but not receive the
    // warnings.
    scope = std::make_shared<StaticResources>(
        [this](const std::string& text) { warnings.push_back(text); });
    scope->init(config, getDeviceConstants(type));
  }

  const Resources::Variable* find(const std::string& name) { return scope->getVariable(name); }

  // Declared before scope, so it is constructed first and is still alive when this object lets go
  // of the scope.
  std::vector<std::string> warnings;
  std::shared_ptr<StaticResources> scope;
};

TEST(MivoPredefinedConstants, device_types_get_their_own_codes_and_masks) {
  struct Case {
    AwgDeviceType type;
    const char* name;
    double value;
  };
  // One name can have different values: RLINK_DATA_RAW is 4096 on one device here and 0 on two
  // others, so a table that ignored the device would fail.
  const Case cases[] = {
      {AWG_DEVICE_MORSK_QC_SG, "RLINK_DATA_RAW", 4096},
      {AWG_DEVICE_MORSK_QC_SG, "QA_DATA_PROCESSED", 4100},
      {AWG_DEVICE_PALLUN, "RLINK_DATA_CRNV_DECODER", 1026},
      {AWG_DEVICE_TARVIK, "RLINK_DATA_RAW", 0},
      {AWG_DEVICE_TARVIK, "QA_INT_ALL", 1023},
      {AWG_DEVICE_MORSK_QA, "RLINK_DATA_RAW", 0},
      {AWG_DEVICE_MORSK_QA, "QA_INT_ALL", 65535},
      {AWG_DEVICE_MORSK_QA, "QA_GEN_15", 32768},
      {AWG_DEVICE_OSTREL, "AWG_RATE_220KHZ", 13},
      {AWG_DEVICE_MORSK_SG, "AWG_RATE_244KHZ", 13},
      {AWG_DEVICE_MORSK_SG, "AWG_TIME_TRIGGER", -2147483648.0},
      {AWG_DEVICE_MORSK_SG, "AWG_WAIT_TRIGGER", 536870912},
      {AWG_DEVICE_MORSK_SG, "AWG_USERREG_SWEEP_COUNT1", 36},
      {AWG_DEVICE_MORSK_SG, "M_PI", M_PI},
      {AWG_DEVICE_MORSK_SG, "M_SQRT1_2", M_SQRT1_2},
      {AWG_DEVICE_MORSK_SG, "M_2_SQRTPI", M_2_SQRTPI},
  };
  for (const Case& c : cases) {
    Predefined predefined(c.type);
    const auto* record = predefined.find(c.name);
    // Stops the test on a missing name, since the next lines dereference the record.
    ASSERT_NE(record, nullptr) << c.type << " " << c.name;
    EXPECT_EQ(record->value.toDouble(), c.value) << c.type << " " << c.name;
    EXPECT_EQ(record->type, VAR_TYPE_CONST);
    EXPECT_EQ(record->subType, VAR_SUB_TYPE_NONE);
  }
}

TEST(MivoPredefinedConstants, absent_names_per_device_type) {
  struct Case {
    AwgDeviceType type;
    const char* name;
  };
  const Case cases[] = {
      {AWG_DEVICE_MORSK_QA, "AWG_CHAN1"},       {AWG_DEVICE_MORSK_QA, "AWG_OSC_PHASE_START"},
      {AWG_DEVICE_PALLUN, "AWG_INTEGRATION_ARM"}, {AWG_DEVICE_MORSK_SG, "QA_DATA_RAW"},
      {AWG_DEVICE_MORSK_SG, "AWG_RLINK_TRIGGER"}, {AWG_DEVICE_OSTREL, "RLINK_DATA_RAW"},
  };
  for (const Case& c : cases) {
    Predefined predefined(c.type);
    EXPECT_EQ(predefined.find(c.name), nullptr) << c.type << " " << c.name;
    // An absent name gives null and nothing else. AWG_INTEGRATION_ARM is absent on one device and
    // deprecated on another; only the second case may warn.
    EXPECT_TRUE(predefined.warnings.empty());
  }
}

TEST(MivoPredefinedConstants, device_sample_rate_is_configured_else_the_device_clock) {
  EXPECT_EQ(Predefined(AWG_DEVICE_MORSK_SG).find("DEVICE_SAMPLE_RATE")->value.toDouble(), 2.0e9);
  EXPECT_EQ(Predefined(AWG_DEVICE_OSTREL).find("DEVICE_SAMPLE_RATE")->value.toDouble(), 1.8e9);
  EXPECT_EQ(Predefined(AWG_DEVICE_PALLUN, 1.2e9).find("DEVICE_SAMPLE_RATE")->value.toDouble(),
            1.2e9);
  EXPECT_EQ(Predefined(AWG_DEVICE_MORSK_SG, 1.0e9).find("DEVICE_SAMPLE_RATE")->value.toDouble(),
            1.0e9);

  Predefined pallun(AWG_DEVICE_PALLUN);
  EXPECT_FALSE(pallun.scope->usedDeviceSampleRate);
  // With no configured rate this device has no such constant, yet asking for it sets the flag. The
  // flag records the request, not its success, so it has to be checked before and after the
  // lookup.
  EXPECT_EQ(pallun.find("DEVICE_SAMPLE_RATE"), nullptr);
  EXPECT_TRUE(pallun.scope->usedDeviceSampleRate);

  // Reads through a scope below reach the same flag.
  Predefined sg(AWG_DEVICE_MORSK_SG);
  auto global = std::make_shared<GlobalResources>(sg.scope);
  auto child = global->createSubScope("if-body");
  EXPECT_EQ(child->readConst("DEVICE_SAMPLE_RATE", eOUT).value.toDouble(), 2.0e9);
  EXPECT_TRUE(sg.scope->usedDeviceSampleRate);
}

TEST(MivoPredefinedConstants, deprecated_constants_warn_on_every_use) {
  Predefined ostrel(AWG_DEVICE_OSTREL);
  auto global = std::make_shared<GlobalResources>(ostrel.scope);
  // Three reads must give three equal entries in warnings; a scope that warned once per name would
  // leave one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(global->readConst("AWG_INTEGRATION_ARM", eOUT).value.toDouble(), 67043328.0);
  }
  EXPECT_EQ(ostrel.warnings,
            std::vector<std::string>(
                3, "constant 'AWG_INTEGRATION_ARM' is deprecated, please use 'startQA' function"));
}

TEST(MivoPredefinedConstants, booleans_carry_the_bool_sub_kind) {
  Predefined predefined(AWG_DEVICE_MORSK_SG);
  EXPECT_EQ(predefined.find("true")->subType, VAR_SUB_TYPE_BOOL);
  EXPECT_EQ(predefined.find("true")->value.toDouble(), 1.0);
  EXPECT_EQ(predefined.find("false")->subType, VAR_SUB_TYPE_BOOL);
  // The booleans come last.
  EXPECT_EQ(predefined.scope->variables.back().name, "false");
}

TEST(MivoPredefinedConstants, a_second_init_fails_on_its_first_name) {
  Predefined predefined(AWG_DEVICE_MORSK_SG);
  AWGCompilerConfig config;
  config.deviceType = AWG_DEVICE_MORSK_SG;
  // The constructor has already run init, so this is a second call on a filled scope. It throws
  // instead of overwriting the names, even for the same device.
  EXPECT_THROW(predefined.scope->init(config, getDeviceConstants(AWG_DEVICE_MORSK_SG)),
               ResourcesException);
}

}  // namespace
}  // namespace vornak
