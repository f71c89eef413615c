/*
 * Moves settings between the PID advisor and the instrument's nodes, in both directions. Reading
 * refreshes the selections and time constants held in `params` and restarts the module when one
 * differs from the last pass. Writing first checks the numbers, the recorded failures and the loop
 * as it is set now, and only then sets the first node. Both directions choose between the PLL and
 * the PID nodes through isPll(), while the device type is read once and then kept in
 * `deviceTypeName`.
 */
#include <cmath>

#include <boost/algorithm/string/predicate.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/pid-advisor/pid_advisor.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

// The match ignores case and looks at the prefix only, so the "KT5PLL" that getDeviceParams()
// makes up passes as well, while an empty name does not.
bool isKt5(const std::string& deviceTypeName) { return boost::algorithm::istarts_with(deviceTypeName, "kt5"); }

}  // namespace

const detail::DeviceParams& PidAdvisor::getDeviceParams() {
  // A kept name answers without looking at the device or at isPll() again, so `deviceTypeName` has
  // to be cleared before another family's parameters can be loaded.
  if (!deviceTypeName.empty()) {
    return deviceParams;
  }
  const Pather pather("device", device_->getString());
  const auto bytes = session().getByte(NodePath(pather.str("/$device$/features/devtype")));
  std::string type(bytes.begin(), bytes.end());
  // The kept type depends on the chosen unit as well as on the device: one KT5 gives its own type
  // for a PID and "KT5PLL" for a PLL.
  if (boost::algorithm::istarts_with(type, "KT5") && isPll()) {
    type = "KT5PLL";
  }
  deviceParams.setDeviceType(type);
  // Only a type the families know is kept; an unknown one is asked for again next time.
  deviceTypeName = type;
  return deviceParams;
}

void PidAdvisor::readDeviceNodes() {
  const std::string device = device_->getString();
  if (device.empty()) {
    return;
  }
  bool changed = false;
  try {
    if (isPll()) {
      Pather pather("device", device);
      pather.arg("pll", std::to_string(index_->getInt()));
      // A PLL's selections are not read but fixed at input 3 and output 0. The comparison has to
      // come before the assignments below, or a switch from other selections would go unnoticed.
      changed = params.pidInput != 3 || params.pidOutput != 0;
      const bool automatic = session().getInt(NodePath(pather.str("/$device$/plls/$pll$/autotimeconstant"))) != 0;
      changed = changed || automatic != params.pllAutoTimeConstant;
      params.pllAutoTimeConstant = automatic;
      params.pidInput = 3;
      params.pidOutput = 0;
      if (changed) {
        params.guessRestart = true;
        restart();
      }
      return;
    }
    Pather pather("device", device);
    pather.arg("pid", std::to_string(index_->getInt()));
    const double minTc = session().getDouble(NodePath(pather.str("/$device$/system/properties/mintimeconstant")));
    changed = minTc != params.minTimeConstant;
    const long long in = session().getInt(NodePath(pather.str("/$device$/pids/$pid$/input")));
    changed = changed || in != params.pidInput;
    const long long out = session().getInt(NodePath(pather.str("/$device$/pids/$pid$/output")));
    changed = changed || out != params.pidOutput;
    // The channel comparison uses the selections of the previous pass; a changed selection
    // is compared on the next one.
    const auto kind = deviceParams.outputSignalTypes.find(params.pidOutput);
    const bool phaseOutput = kind != deviceParams.outputSignalTypes.end() && kind->second == detail::PID_OUTPUT_DEMOD_PHASE;
    // PidModel uses this flag only for a phase output with input 3, where equal channels turn the
    // sign around. In other cases the two channel reads are skipped and the earlier result is
    // carried along.
    bool same = params.inputOutputSameChannel;
    if (phaseOutput && params.pidInput == 3) {
      const long long oc = session().getInt(NodePath(pather.str("/$device$/pids/$pid$/outputchannel")));
      const long long ic = session().getInt(NodePath(pather.str("/$device$/pids/$pid$/inputchannel")));
      same = ic == oc;
      changed = changed || same != params.inputOutputSameChannel;
    }
    if (params.pllAutoTimeConstant) {
      changed = true;
    }
    // The new values are stored only after the last read has succeeded. A read that throws leaves
    // all four as they were, so a difference remains for the next pass to find.
    params.inputOutputSameChannel = same;
    params.pidInput = in;
    params.pidOutput = out;
    params.minTimeConstant = minTc;
    if (changed) {
      params.guessRestart = true;
      restart();
    }
  } catch (const Exception&) {
    if (!session().isConnected()) {
      return;  // the next pass ends the run, as the framework ends every module's
    }
    // With the session still connected, a failed read is only logged and the previous selections
    // stay in use.
    logging::warning() << "Could not access device in PID advisor.";
    if (changed) {
      restart();
    }
  }
}

bool PidAdvisor::toDevice() {
  // The reason is raised by the module's next call, not thrown here. Each use stands before the
  // first set call, so a refusal writes no node.
  const auto refuse = [this](const std::string& why) {
    reportToNextCall(std::make_exception_ptr(QVAPIException("The PID advisor writes nothing to the device: " + why)));
    return false;
  };
  // All six are tested even where the unit takes fewer: an unusable rate also stops a PLL or KT5
  // write, although neither branch sets that node.
  for (const auto& param : {p_, i_, d_, rate_, dLimitTimeConstant_, demodTimeConstant_}) {
    if (!isUsableNumber(param->getDouble())) {
      return refuse(param->localPath().substr(1) + " is not a finite number.");
    }
  }
  // The failure of a calculation stands until one succeeds, whatever responses came after it.
  if (const auto& failure = calculationFailure ? calculationFailure : modelFailure) {
    return refuse(*failure);
  }
  // The settings as they are now, whatever response was last computed from them.
  try {
    if (const auto why = judgeLoop()) {
      return refuse(*why);
    }
  } catch (const Exception& e) {
    // A loop that cannot be judged is refused like an unsound one, with the cause added to the
    // message.
    return refuse(std::string("its loop could not be judged: ") + e.what());
  }
  Pather pather("device", device_->getString());
  pather.arg("index", std::to_string(index_->getInt()));
  const auto at = [&pather](const char* pattern) { return NodePath(pather.str(pattern)); };
  try {
    auto& s = session();
    if (isPll()) {
      // Both automatic nodes are set to 0 before the gains and the time constant, so neither is
      // still on when those values arrive.
      s.setInt(at("/$device$/plls/$index$/autotimeconstant"), 0);
      s.setInt(at("/$device$/plls/$index$/autopid"), 0);
      s.setDouble(at("/$device$/plls/$index$/p"), p_->getDouble());
      s.setDouble(at("/$device$/plls/$index$/i"), i_->getDouble());
      s.setDouble(at("/$device$/plls/$index$/d"), d_->getDouble());
      s.setDouble(at("/$device$/plls/$index$/timeconstant"), demodTimeConstant_->getDouble());
      s.setInt(at("/$device$/plls/$index$/order"), demodOrder_->getInt());
      s.setInt(at("/$device$/plls/$index$/harmonic"), demodHarmonic_->getInt());
      return true;
    }
    const bool kt5 = isKt5(deviceTypeName);
    s.setDouble(at("/$device$/pids/$index$/p"), p_->getDouble());
    s.setDouble(at("/$device$/pids/$index$/i"), i_->getDouble());
    s.setDouble(at("/$device$/pids/$index$/d"), d_->getDouble());
    if (!kt5) {
      s.setDouble(at("/$device$/pids/$index$/rate"), rate_->getDouble());
      s.setDouble(at("/$device$/pids/$index$/dlimittimeconstant"), dLimitTimeConstant_->getDouble());
    }
    s.setInt(at("/$device$/pids/$index$/demod/order"), demodOrder_->getInt());
    s.setDouble(at("/$device$/pids/$index$/demod/timeconstant"), demodTimeConstant_->getDouble());
    s.setInt(at("/$device$/pids/$index$/demod/harmonic"), demodHarmonic_->getInt());
    // Source 4 is the device PidModel treats as a pure integrator. The limits span two bandwidths
    // to each side: with `bw` at 1000, a KT5 gets a range of 2000, other families get -2000 and
    // 2000.
    if (dutSource_->getInt() == 4) {
      s.setDouble(at("/$device$/pids/$index$/center"), dutFcenter_->getDouble());
      if (params.autoLimit != 0) {
        if (!(std::isfinite(bw) && bw > 0.0)) {
          // Limits of zero or not-a-number width would pin the PID's output.
          logging::warning() << "PID Advisor: no valid bandwidth computed, the PID limits are not written.";
        } else if (kt5) {
          s.setDouble(at("/$device$/pids/$index$/range"), 2.0 * bw);
        } else {
          s.setDouble(at("/$device$/pids/$index$/limitlower"), -2.0 * bw);
          s.setDouble(at("/$device$/pids/$index$/limitupper"), 2.0 * bw);
        }
      }
    }
    return true;
  } catch (const Exception&) {
    // A set that throws ends the sequence, and nothing here restores the nodes set before it.
    reportToNextCall(std::current_exception());
    return false;
  }
}

}  // namespace vornak
