/*
 * Turns a device type name into the delays, bandwidths, rates and selection maps of one instrument
 * family's PID loop. The figures stand in constant records, each built on the first call of its
 * accessor and then shared. familyOf picks a record by name, and setDeviceType copies it into the
 * caller's object, so changing that object leaves the records untouched.
 */
#include "modules/pid-advisor/device_params.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"

namespace vornak::detail {

namespace {

// The records below fill this by position, so the member order matters: two swapped doubles would
// still compile. A new member also needs its own copy line in setDeviceType to reach DeviceParams.
struct Family {
  double auxInDelay, auxInBandwidth, auxOutDelay, auxOutBandwidth, inputPathDelay, demodDelay, outputPathDelay,
      oscillatorDelay, dLimitBandwidth, pidRate, maxFrequency;
  bool phaseInverted;
  std::map<long long, PidInputSignalType_enum> inputs;
  std::map<long long, PidOutputSignalType_enum> outputs;
};

const auto& kDemodAuxArithmeticInputs = neverDestroyed<std::map<long long, PidInputSignalType_enum>>({
    {0, PID_INPUT_DEMOD},  {1, PID_INPUT_DEMOD},  {2, PID_INPUT_DEMOD},
    {3, PID_INPUT_DEMOD},  {4, PID_INPUT_AUXIN},  {5, PID_INPUT_AUXOUT},
    {6, PID_INPUT_ARITHMETIC_CARTESIAN}, {7, PID_INPUT_ARITHMETIC_POLAR}});

const Family& vrx() {
  static const Family f{1e-6, 1e5, 1.1e-6, 7e6, 2e-7, 1.2e-6, 2e-7, 1.6e-7, 1.4e7, 14062500.0, 6e8, true,
                        kDemodAuxArithmeticInputs,
                        {{0, PID_OUTPUT_SIGOUT_AMPLITUDE},
                         {1, PID_OUTPUT_SIGOUT_AMPLITUDE},
                         {2, PID_OUTPUT_OSCILLATOR_FREQUENCY},
                         {3, PID_OUTPUT_DEMOD_PHASE},
                         {5, PID_OUTPUT_AUXOUT_OFFSET},
                         {7, PID_OUTPUT_SIGOUT_OFFSET},
                         {11, PID_OUTPUT_SIGOUT_AMPLITUDE}}};
  return f;
}

const Family& jn() {
  static const Family f{8e-7, 5e6, 4e-6, 1.2e5, 2.5e-7, 8.5e-7, 5e-7, 3.1e-7, 4.28e6, 15e6 / 7, 5e6, true,
                        kDemodAuxArithmeticInputs,
                        {{0, PID_OUTPUT_SIGOUT_AMPLITUDE},
                         {2, PID_OUTPUT_OSCILLATOR_FREQUENCY},
                         {3, PID_OUTPUT_DEMOD_PHASE},
                         {5, PID_OUTPUT_AUXOUT_OFFSET},
                         {7, PID_OUTPUT_SIGOUT_OFFSET}}};
  return f;
}

// The one record with phaseInverted false. It offers a single input, 3, and a single output, 0,
// which here is the oscillator frequency and not an amplitude as in the other three records.
const Family& kt5Pll() {
  static const Family f{4.89e-6, 1e5, 1.1e-6, 2e5, 1.01e-7, 1.533e-6, 2e-6, 2e-7, 1e6, 35e6 / 19, 5e7, false,
                        {{3, PID_INPUT_DEMOD}},
                        {{0, PID_OUTPUT_OSCILLATOR_FREQUENCY}}};
  return f;
}

// The selection numbers are per family: output 3 is the aux offset here, but the demodulator phase
// in vrx() and jn().
const Family& kt5() {
  static const Family f{1e-6, 1e5, 1.1e-6, 2e5, 2e-7, 4.8e-6, 2e-6, 3e-7, 1e6, 426000.0, 5e7, true,
                        {{0, PID_INPUT_DEMOD},
                         {1, PID_INPUT_DEMOD},
                         {2, PID_INPUT_DEMOD},
                         {3, PID_INPUT_DEMOD},
                         {4, PID_INPUT_AUXIN},
                         {5, PID_INPUT_AUXOUT},
                         {6, PID_INPUT_MODULATION_INDEX},
                         {7, PID_INPUT_DUAL_FREQUENCY_TRACKING},
                         {8, PID_INPUT_DEMOD_X_DIFFERENCE},
                         {9, PID_INPUT_DEMOD_Z_DIFFERENCE},
                         {10, PID_INPUT_OSCILLATOR_FREQUENCY}},
                        {{0, PID_OUTPUT_SIGOUT_AMPLITUDE},
                         {1, PID_OUTPUT_SIGOUT_AMPLITUDE},
                         {2, PID_OUTPUT_OSCILLATOR_FREQUENCY},
                         {3, PID_OUTPUT_AUXOUT_OFFSET},
                         {4, PID_OUTPUT_DIO}}};
  return f;
}

// VRX and JN must match in upper case, while the KT5 names and DEFAULT match in either case. A
// name outside these gives null, which the caller has to check.
const Family* familyOf(const std::string& type) {
  if (boost::algorithm::starts_with(type, "VRX")) {
    return &vrx();
  }
  if (boost::algorithm::starts_with(type, "JN")) {
    return &jn();
  }
  // Must come before the KT5 prefix test, which would also accept this name. Only the whole name
  // counts: "KT5PLL2" falls through to kt5().
  if (boost::algorithm::iequals(type, "KT5PLL")) {
    return &kt5Pll();
  }
  if (boost::algorithm::istarts_with(type, "KT5") || boost::algorithm::iequals(type, "DEFAULT")) {
    return &kt5();
  }
  return nullptr;
}

}  // namespace

// The name is stored and the maps are cleared before the lookup, so after a throw deviceType holds
// the unknown name and the numeric fields keep their former values.
void DeviceParams::setDeviceType(const std::string& type) {
  deviceType = type;
  inputSignalTypes.clear();
  outputSignalTypes.clear();
  const Family* f = familyOf(type);
  if (f == nullptr) {
    logging::error() << "Device has unknown device type '" << type << "'.";
    QV_THROW(QVAPIException("Unknown device type."));
  }
  auxInDelay = f->auxInDelay;
  auxInBandwidth = f->auxInBandwidth;
  auxOutDelay = f->auxOutDelay;
  auxOutBandwidth = f->auxOutBandwidth;
  inputPathDelay = f->inputPathDelay;
  demodDelay = f->demodDelay;
  outputPathDelay = f->outputPathDelay;
  oscillatorDelay = f->oscillatorDelay;
  dLimitBandwidth = f->dLimitBandwidth;
  pidRate = f->pidRate;
  maxFrequency = f->maxFrequency;
  phaseInverted = f->phaseInverted;
  inputSignalTypes = f->inputs;
  outputSignalTypes = f->outputs;
}

}  // namespace vornak::detail
