/*
 * Fills the outermost scope with the constants a program can use without declaring them, chosen by
 * device type. The tables hold plain name and value pairs; init declares the ones that fit the
 * configured device, then adds the values that must be computed from the configuration or device
 * constants. Lookups then pass through getVariable, which notes use of the device sample rate and
 * warns about deprecated names. The scope holds no constants until init has run, and init is meant
 * for one run per object, since declaring a name again is refused.
 */
#include "qvAWG/qvAWGCompilerLib/scope/StaticResources.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

// One table row. The value is a double so that rate codes, 32-bit masks and mathematical constants
// fit the same type.
struct PredefinedConstant {
  const char* name;
  double value;
};

// Names and values as programs have always seen them; blocks that depend on the device type
// are chosen in init.
const PredefinedConstant block1[] = {
    {"AWG_RATE_1800MHZ", 0},
    {"AWG_RATE_900MHZ", 1},
    {"AWG_RATE_450MHZ", 2},
    {"AWG_RATE_225MHZ", 3},
    {"AWG_RATE_112MHZ", 4},
    {"AWG_RATE_56MHZ", 5},
    {"AWG_RATE_28MHZ", 6},
    {"AWG_RATE_14MHZ", 7},
    {"AWG_RATE_7MHZ", 8},
    {"AWG_RATE_3P5MHZ", 9},
    {"AWG_RATE_1P8MHZ", 10},
    {"AWG_RATE_880KHZ", 11},
    {"AWG_RATE_440KHZ", 12},
    {"AWG_RATE_220KHZ", 13},
    {"AWG_MONITOR_TRIGGER", 32},
    {"AWG_INTEGRATION_TRIGGER", 16},
    {"AWG_INTEGRATION_ARM", 67043328},
};
// The value is the number of times the top rate is halved, as in the other rate tables: code 3 is
// 2400 / 8 = 300 MHz, code 13 is 2400 / 8192, about 0.293 MHz. Names carry rounded rates, with P
// for the decimal point.
const PredefinedConstant block2[] = {
    {"AWG_RATE_2400MHZ", 0},
    {"AWG_RATE_1200MHZ", 1},
    {"AWG_RATE_600MHZ", 2},
    {"AWG_RATE_300MHZ", 3},
    {"AWG_RATE_150MHZ", 4},
    {"AWG_RATE_75MHZ", 5},
    {"AWG_RATE_37P5MHZ", 6},
    {"AWG_RATE_18P75MHZ", 7},
    {"AWG_RATE_9P4MHZ", 8},
    {"AWG_RATE_4P5MHZ", 9},
    {"AWG_RATE_2P34MHZ", 10},
    {"AWG_RATE_1P2MHZ", 11},
    {"AWG_RATE_586KHZ", 12},
    {"AWG_RATE_293KHZ", 13},
};
// Same codes 0 to 13, but counted down from 2000 MHz, so one code means a different rate on each
// device family: code 1 is 1000 MHz here and 900 MHz in block1.
const PredefinedConstant block3[] = {
    {"AWG_RATE_2000MHZ", 0},
    {"AWG_RATE_1000MHZ", 1},
    {"AWG_RATE_500MHZ", 2},
    {"AWG_RATE_250MHZ", 3},
    {"AWG_RATE_125MHZ", 4},
    {"AWG_RATE_62P5MHZ", 5},
    {"AWG_RATE_31P25MHZ", 6},
    {"AWG_RATE_15P63MHZ", 7},
    {"AWG_RATE_7P81MHZ", 8},
    {"AWG_RATE_3P9MHZ", 9},
    {"AWG_RATE_1P95MHZ", 10},
    {"AWG_RATE_976KHZ", 11},
    {"AWG_RATE_488KHZ", 12},
    {"AWG_RATE_244KHZ", 13},
};
// QA_INT_n is the single bit 1 << n, so values can be combined with a bitwise or. QA_INT_ALL must
// cover all ten bits: 1023 = 2^10 - 1.
const PredefinedConstant block4[] = {
    {"QA_INT_0", 1},
    {"QA_INT_1", 2},
    {"QA_INT_2", 4},
    {"QA_INT_3", 8},
    {"QA_INT_4", 16},
    {"QA_INT_5", 32},
    {"QA_INT_6", 64},
    {"QA_INT_7", 128},
    {"QA_INT_8", 256},
    {"QA_INT_9", 512},
    {"QA_INT_ALL", 1023},
    {"QA_INT_NONE", 0},
    {"RLINK_DATA_RAW", 0},
};
// The sixteen-bit variant of block4, with ALL equal to 2^16 - 1 = 65535. It repeats names from
// block4, so the two must never be defined for the same device.
const PredefinedConstant block5[] = {
    {"QA_INT_0", 1},
    {"QA_INT_1", 2},
    {"QA_INT_2", 4},
    {"QA_INT_3", 8},
    {"QA_INT_4", 16},
    {"QA_INT_5", 32},
    {"QA_INT_6", 64},
    {"QA_INT_7", 128},
    {"QA_INT_8", 256},
    {"QA_INT_9", 512},
    {"QA_INT_10", 1024},
    {"QA_INT_11", 2048},
    {"QA_INT_12", 4096},
    {"QA_INT_13", 8192},
    {"QA_INT_14", 16384},
    {"QA_INT_15", 32768},
    {"QA_INT_ALL", 65535},
    {"QA_INT_NONE", 0},
    {"QA_GEN_0", 1},
    {"QA_GEN_1", 2},
    {"QA_GEN_2", 4},
    {"QA_GEN_3", 8},
    {"QA_GEN_4", 16},
    {"QA_GEN_5", 32},
    {"QA_GEN_6", 64},
    {"QA_GEN_7", 128},
    {"QA_GEN_8", 256},
    {"QA_GEN_9", 512},
    {"QA_GEN_10", 1024},
    {"QA_GEN_11", 2048},
    {"QA_GEN_12", 4096},
    {"QA_GEN_13", 8192},
    {"QA_GEN_14", 16384},
    {"QA_GEN_15", 32768},
    {"QA_GEN_ALL", 65535},
    {"QA_GEN_NONE", 0},
    {"RLINK_DATA_RAW", 0},
};
// Bit positions 0 to 31. Where block10 has the same name without _INDEX, its value is 1 shifted by
// the position given here, so both tables must change together.
const PredefinedConstant block9[] = {
    {"AWG_ANA_TRIGGER1_INDEX", 0},
    {"AWG_ANA_TRIGGER2_INDEX", 1},
    {"AWG_DIG_TRIGGER1_INDEX", 2},
    {"AWG_DIG_TRIGGER2_INDEX", 3},
    {"AWG_DEMOD_TRIGGER1_INDEX", 4},
    {"AWG_DEMOD_TRIGGER2_INDEX", 5},
    {"AWG_DEMOD_TRIGGER3_INDEX", 6},
    {"AWG_DEMOD_TRIGGER4_INDEX", 7},
    {"AWG_DEMOD_TRIGGER5_INDEX", 8},
    {"AWG_DEMOD_TRIGGER6_INDEX", 9},
    {"AWG_DEMOD_TRIGGER7_INDEX", 10},
    {"AWG_DEMOD_TRIGGER8_INDEX", 11},
    {"AWG_DEMODRATEMAX_TRIGGER1_INDEX", 12},
    {"AWG_DEMODRATE_TRIGGER1_INDEX", 13},
    {"AWG_DEMODRATE_TRIGGER2_INDEX", 14},
    {"AWG_DEMODRATE_TRIGGER3_INDEX", 15},
    {"AWG_DEMODRATE_TRIGGER4_INDEX", 16},
    {"AWG_DEMODRATE_TRIGGER5_INDEX", 17},
    {"AWG_DEMODRATE_TRIGGER6_INDEX", 18},
    {"AWG_DEMODRATE_TRIGGER7_INDEX", 19},
    {"AWG_DEMODRATE_TRIGGER8_INDEX", 20},
    {"AWG_MDS_RE_TRIGGER_INDEX", 21},
    {"AWG_MDS_FE_TRIGGER_INDEX", 22},
    {"AWG_MDS_LVL1_TRIGGER_INDEX", 23},
    {"AWG_MDS_LVL0_TRIGGER_INDEX", 24},
    {"AWG_RLINK_TRIGGER_INDEX", 25},
    {"AWG_CNT_TRIGGER0_INDEX", 26},
    {"AWG_CNT_TRIGGER1_INDEX", 27},
    {"AWG_MAP_TRIGGER_INDEX", 28},
    {"AWG_WAIT_TRIGGER_INDEX", 29},
    {"AWG_TS_TRIGGER_INDEX", 30},
    {"AWG_TIME_TRIGGER_INDEX", 31},
};
// Masks matching the positions in block9: AWG_DEMOD_TRIGGER1_INDEX is 4, so AWG_DEMOD_TRIGGER1 is
// 1 << 4 = 16. The numbered AWG_TRIGGER names alias the lowest eight bits, so AWG_TRIGGER5 is that
// same 16. Bit 31 is written as -2147483648, its value as a signed 32-bit integer.
const PredefinedConstant block10[] = {
    {"AWG_TRIGGER1", 1},
    {"AWG_TRIGGER2", 2},
    {"AWG_TRIGGER3", 4},
    {"AWG_TRIGGER4", 8},
    {"AWG_TRIGGER5", 16},
    {"AWG_TRIGGER6", 32},
    {"AWG_TRIGGER7", 64},
    {"AWG_TRIGGER8", 128},
    {"AWG_ANA_TRIGGER1", 1},
    {"AWG_ANA_TRIGGER2", 2},
    {"AWG_DIG_TRIGGER1", 4},
    {"AWG_DIG_TRIGGER2", 8},
    {"AWG_DEMOD_TRIGGER1", 16},
    {"AWG_DEMOD_TRIGGER2", 32},
    {"AWG_DEMOD_TRIGGER3", 64},
    {"AWG_DEMOD_TRIGGER4", 128},
    {"AWG_DEMOD_TRIGGER5", 256},
    {"AWG_DEMOD_TRIGGER6", 512},
    {"AWG_DEMOD_TRIGGER7", 1024},
    {"AWG_DEMOD_TRIGGER8", 2048},
    {"AWG_DEMODRATEMAX_TRIGGER1", 4096},
    {"AWG_DEMODRATE_TRIGGER1", 8192},
    {"AWG_DEMODRATE_TRIGGER2", 16384},
    {"AWG_DEMODRATE_TRIGGER3", 32768},
    {"AWG_DEMODRATE_TRIGGER4", 65536},
    {"AWG_DEMODRATE_TRIGGER5", 131072},
    {"AWG_DEMODRATE_TRIGGER6", 262144},
    {"AWG_DEMODRATE_TRIGGER7", 524288},
    {"AWG_DEMODRATE_TRIGGER8", 1048576},
    {"AWG_MDS_RE_TRIGGER", 2097152},
    {"AWG_MDS_FE_TRIGGER", 4194304},
    {"AWG_MDS_LVL1_TRIGGER", 8388608},
    {"AWG_MDS_LVL0_TRIGGER", 16777216},
    {"AWG_MAP_TRIGGER", 268435456},
    {"AWG_WAIT_TRIGGER", 536870912},
    {"AWG_TS_TRIGGER", 1073741824},
    {"AWG_TIME_TRIGGER", -2147483648},
};
const PredefinedConstant block11[] = {
    {"AWG_CHAN1", 1},
    {"AWG_CHAN2", 2},
    {"AWG_MARKER1", 1},
    {"AWG_MARKER2", 2},
};
// The bit position is 2 * (channel - 1) + (output - 1): channel 2, output 1 gives bit 2, value 4.
// The SUPPRESS and ENABLE names share the same bits, so the value alone does not tell which was
// written.
const PredefinedConstant block12[] = {
    {"AWG_SUPPRESS_CHAN1_SIGOUT1", 1},
    {"AWG_SUPPRESS_CHAN1_SIGOUT2", 2},
    {"AWG_SUPPRESS_CHAN2_SIGOUT1", 4},
    {"AWG_SUPPRESS_CHAN2_SIGOUT2", 8},
    {"AWG_ENABLE_CHAN1_SIGOUT1", 1},
    {"AWG_ENABLE_CHAN1_SIGOUT2", 2},
    {"AWG_ENABLE_CHAN2_SIGOUT1", 4},
    {"AWG_ENABLE_CHAN2_SIGOUT2", 8},
};
const PredefinedConstant block13[] = {
    {"AWG_OSC_PHASE_START", 1},
    {"AWG_OSC_PHASE_MIDDLE", 0},
    {"AWG_USERREG_SWEEP_COUNT0", 35},
    {"AWG_USERREG_SWEEP_COUNT1", 36},
};
// Same names and values as the math.h macros. M_2_PI is 2 divided by pi, about 0.637, not twice
// pi.
const PredefinedConstant block14[] = {
    {"M_E", 2.718281828459045},
    {"M_LOG2E", 1.4426950408889634},
    {"M_LOG10E", 0.4342944819032518},
    {"M_LN2", 0.6931471805599453},
    {"M_LN10", 2.302585092994046},
    {"M_PI", 3.141592653589793},
    {"M_PI_2", 1.5707963267948966},
    {"M_PI_4", 0.7853981633974483},
    {"M_1_PI", 0.3183098861837907},
    {"M_2_PI", 0.6366197723675814},
    {"M_2_SQRTPI", 1.1283791670955126},
    {"M_SQRT2", 1.4142135623730951},
    {"M_SQRT1_2", 0.7071067811865476},
};

// The array is taken by reference so its length is deduced, and a row added to a table needs no
// count updated. A name already in the scope makes addConst refuse, which ends the setup midway.
template <std::size_t N>
void define(Resources& scope, const PredefinedConstant (&block)[N]) {
  for (const auto& constant : block) {
    scope.addConst(constant.name, constant.value, VAR_SUB_TYPE_NONE);
  }
}

// Matches by equality with each listed type; an empty list matches nothing.
bool isOneOf(AwgDeviceType type, std::initializer_list<AwgDeviceType> types) {
  for (AwgDeviceType candidate : types) {
    if (type == candidate) {
      return true;
    }
  }
  return false;
}

const std::int32_t MSG_DEPRECATED_CONSTANT = 50;

}  // namespace

// The empty parent makes this the end of the lookup chain.
StaticResources::StaticResources(WarningCallback warningCallback)
    : Resources("static", std::weak_ptr<Resources>()),
      warningCallback_(std::move(warningCallback)) {}

// Branches that share a name must stay mutually exclusive. RLINK_DATA_RAW, for example, comes from
// block4, block5 or the computed group below, and no device type reaches two of them. A type
// matching none of the three rate branches gets no AWG_RATE names.
void StaticResources::init(const AWGCompilerConfig& config, const DeviceConstants& constants) {
  const AwgDeviceType type = config.deviceType;
  if (isOneOf(type, {AWG_DEVICE_OSTREL, AWG_DEVICE_TARVIK})) {
    define(*this, block1);
  }
  if (type == AWG_DEVICE_PALLUN) {
    define(*this, block2);
  }
  if (isOneOf(type, {AWG_DEVICE_MORSK_QA, AWG_DEVICE_MORSK_SG, AWG_DEVICE_MORSK_QC_SG})) {
    define(*this, block3);
  }
  if (type == AWG_DEVICE_TARVIK) {
    define(*this, block4);
  }
  if (type == AWG_DEVICE_MORSK_QA) {
    define(*this, block5);
  }
  if (isOneOf(type, {AWG_DEVICE_PALLUN, AWG_DEVICE_MORSK_SG, AWG_DEVICE_MORSK_QC_SG})) {
    // Only the low eight bits of the shift count. A shift of 14 gives base 16384, so the names
    // below become 16384, 16385 and 16386, and the two QA_DATA names 16387 and 16388. The offsets
    // stay exact in a double up to a shift of 52.
    const double base = std::ldexp(1.0, static_cast<int>(constants.rlinkDataShift & 0xFFu));
    addConst("RLINK_DATA_RAW", base, VAR_SUB_TYPE_NONE);
    addConst("RLINK_DATA_CRNV_REGISTER", base + 1, VAR_SUB_TYPE_NONE);
    addConst("RLINK_DATA_CRNV_DECODER", base + 2, VAR_SUB_TYPE_NONE);
    if (type == AWG_DEVICE_MORSK_QC_SG) {
      addConst("QA_DATA_RAW", base + 3, VAR_SUB_TYPE_NONE);
      addConst("QA_DATA_PROCESSED", base + 4, VAR_SUB_TYPE_NONE);
    }
  }
  // The configured rate wins; only the one type whose rate is not fixed has none without it.
  if (!std::isnan(config.sampleRate)) {
    // NaN stands for "not configured"; any other value, zero included, is taken as the rate.
    addConst(CONST_DEVICE_SAMPLE_RATE, config.sampleRate, VAR_SUB_TYPE_NONE);
  } else if (type != AWG_DEVICE_PALLUN) {
    addConst(CONST_DEVICE_SAMPLE_RATE, constants.sampleClock, VAR_SUB_TYPE_NONE);
  }
  define(*this, block9);
  define(*this, block10);
  if (type != AWG_DEVICE_MORSK_QA) {
    define(*this, block11);
  }
  define(*this, block12);
  if (type != AWG_DEVICE_MORSK_QA) {
    define(*this, block13);
  }
  define(*this, block14);
  // The boolean subtype sets these apart from the plain numbers 1 and 0 of the tables.
  addConst("true", 1, VAR_SUB_TYPE_BOOL);
  addConst("false", 0, VAR_SUB_TYPE_BOOL);
}

// Looks the name up as the base class does, with two side effects. A deprecated name is reported
// on every successful lookup, not just the first, while a name the device does not define returns
// null without a warning.
Resources::Variable* StaticResources::getVariable(const std::string& name) {
  if (name == CONST_DEVICE_SAMPLE_RATE) {
    // Set before the lookup, so a request is recorded even when the constant was left undefined.
    // Nothing here clears it again.
    usedDeviceSampleRate = true;
  }
  Variable* found = Resources::getVariable(name);
  if (found != nullptr && (name == CONST_AWG_MONITOR_TRIGGER ||
                           name == CONST_AWG_INTEGRATION_TRIGGER ||
                           name == CONST_AWG_INTEGRATION_ARM)) {
    warningCallback_(ErrorMessages::format(ErrorMessage_t(MSG_DEPRECATED_CONSTANT), name,
                                           "'startQA' function"));
  }
  return found;
}

}  // namespace vornak
