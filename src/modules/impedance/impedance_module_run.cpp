// The impedance module's run loop: the state machine that starts compensation steps, uploads,
// saves and loads, and the compensation step itself with its sweeps.

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"
#include "modules/impedance/calib_range_lists.hpp"
#include "modules/impedance/impedance_guards.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/impedance/trace_validation.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;

// Each action passes through a Requested and a Done state. transition() picks the Requested state
// from a parameter, run() does the work and moves on to Done or failed, and transition() then
// clears the parameter and returns to idle. A parameter still at 1 therefore means its action is
// waiting or running.
enum RunState : std::int32_t {
  idle = 0,
  internalRequested = 1,
  internalDone = 2,
  userRequested = 3,
  userDone = 4,
  uploadRequested = 5,
  uploadDone = 6,
  saveRequested = 7,
  saveDone = 8,
  loadRequested = 9,
  loadDone = 10,
  failed = 11,
};

// Takes a mask, not a bit index: a mode of 6 has the bits 2 and 4, since 6 & 2 = 2 and 6 & 4 = 4.
bool hasBit(ImpedanceCalibMode mode, std::uint32_t bit) { return (static_cast<std::uint32_t>(mode) & bit) != 0; }

// The first sweep wave of the node's last chunk, or none when the node holds no sweep result.
const CoreSweeperWave* firstWave(const CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  if (found == tree.end()) {
    return nullptr;
  }
  // The cast yields null when the node holds another data type, so a path that exists with other
  // content counts as no result.
  const auto* node = dynamic_cast<const qvData<CoreSweeperWave>*>(found->second.get());
  if (node == nullptr || node->empty() || node->back()->data.empty()) {
    return nullptr;
  }
  // Points into the tree, so the caller must keep the tree alive and unchanged while it uses the
  // wave.
  return &node->back()->data.front();
}

// Fills `list` over the points it holds from `value(k)`, stopping at the end of the shortest
// source.
template <class Value>
void fill(std::vector<std::complex<double>>& list, std::size_t available, Value value) {
  // The list is never grown. With 21 points in the list and 20 available, the last point keeps the
  // value it had before.
  const std::size_t n = std::min(list.size(), available);
  for (std::size_t k = 0; k < n; ++k) {
    list[k] = value(k);
  }
}

}  // namespace

// The sweeper runs as a child of this module and has to be started before calibrate() can execute
// sweeps on it.
void ImpedanceModule::pre() {
  addStartChild(std::static_pointer_cast<threading::Runnable>(sweeper_));
  setPriority(Priority::elevated);
}

// One pass of the module thread: take queued requests, mirror the instrument's settings, do the
// work of the current state, then let transition() publish the outcome and choose the next state.
// A compensation step runs entirely inside one pass, so the polling loop in
// measureCalibrationTrace() has to watch for a stop by itself.
void ImpedanceModule::run() {
  handleExternalRequests();
  try {
    transferAndHandleDeviceNodeChanges();
  } catch (const std::exception& e) {
    // An instrument that cannot be read now may answer in a later pass.
    logging::throttled(logging::Severity::warning, 10s)
        << "Impedance module: cannot read the impedance settings of " << device_ << ". " << e.what();
  }
  // Without a device no state is advanced, so a request set now stays pending. The sleep keeps the
  // loop from spinning.
  if (finished_ || device_.empty()) {
    std::this_thread::sleep_for(10ms);
    return;
  }
  // A failure of the instrument or of a file ends the action with a message, never the thread.
  try {
    switch (runState_) {
      case idle:
        std::this_thread::sleep_for(10ms);
        break;
      case internalRequested:
      case userRequested:
        compensationPass();
        break;
      case uploadRequested:
        runState_ = toDevice() ? uploadDone : failed;
        break;
      case saveRequested:
        // The state is set before the call so that an exception from the file work still leads
        // transition() to clear "save"; otherwise the same save would be tried again in the next
        // pass. Loading follows the same order.
        runState_ = saveDone;
        saveToFile();
        break;
      case loadRequested:
        runState_ = loadDone;
        loadFromFile();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    const std::string text = std::string("Calibration failed. ") + e.what();
    logging::error() << text;
    messages_.add(detail::ImpMessageType::Error, text);
    if (runState_ == internalRequested || runState_ == userRequested) {
      runState_ = failed;
    }
  }
  transition();
}

// Holds the module mutex throughout, because it reads and writes parameters and messages. In idle
// it accepts one request per pass, in the order calibrate, upload, save, load. If "calibrate" and
// "save" are both 1, the compensation runs first and the save is picked up once the state is idle
// again.
void ImpedanceModule::transition() {
  std::lock_guard lock(moduleMutex_);
  switch (runState_) {
    case idle:
      if (calibrateParam_->getInt() == 1) {
        messages_.clear();
        LoadValues loads;
        loads.mode = calibMode_;
        loads.highImpedanceLoad = highImpedanceLoad_;
        loads.currentInputAux = currentInputAux_;
        for (std::size_t i = 0; i < loads_.size(); ++i) {
          loads.r[i] = loads_[i].resistance;
          loads.c[i] = loads_[i].capacitance;
        }
        // Unusable loads end the request before any device setting is touched; the reasons are
        // collected in messages_.
        if (!validateLoadValues(loads, messages_)) {
          runState_ = failed;
        } else {
          progressParam_->set(progress_.load());
          runState_ = modeParam_->getInt() == 16 ? internalRequested : userRequested;
        }
      } else if (toDeviceParam_->getInt() == 1) {
        const long long expected = expectedStatusParam_->getInt();
        logging::status() << "Status " << calibStatus_ << ", expected " << expected;
        // The completed steps must match the expected ones exactly. With steps 0, 1 and 2 done the
        // status is 1 + 2 + 4 = 7; an expected value of 7 allows the upload, while a status of 3
        // or 15 refuses it.
        runState_ = calibStatus_ == static_cast<std::uint64_t>(expected) ? uploadRequested : failed;
      } else if (saveParam_->getInt() == 1) {
        runState_ = saveRequested;
      } else if (loadParam_->getInt() == 1) {
        runState_ = loadRequested;
      }
      break;
    case internalDone:
    case userDone:
      progressParam_->set(progress_.load());
      messages_.add(progress_.load());
      calibrateParam_->set(0LL);
      runState_ = idle;
      // Only a successful step sets its bit. compensationPass() cleared it beforehand, so a
      // repeated step that fails counts as not done. Finishing step 2 with steps 0 and 1 done
      // turns 3 into 7.
      calibStatus_ |= std::uint64_t{1} << step_;
      stepParam_->set(static_cast<long long>(getCalibNextStep()));
      break;
    case uploadDone:
      toDeviceParam_->set(0LL);
      runState_ = idle;
      break;
    case saveDone:
      saveParam_->set(0LL);
      runState_ = idle;
      break;
    case loadDone:
      loadParam_->set(0LL);
      runState_ = idle;
      break;
    case failed:
      // An interrupted step can leave a sweep running, so the sweeper is ended here. An exception
      // from it is swallowed because the parameters below must still be cleared: with "calibrate"
      // left at 1, the next idle pass would start the step again.
      try {
        sweeper_->finish();
      } catch (const std::exception& e) {
        logging::warning() << "Impedance module: could not finish the internal sweeper: " << e.what();
      }
      calibrateParam_->set(0LL);
      toDeviceParam_->set(0LL);
      runState_ = idle;
      break;
    default:
      break;
  }
  renderMessages(false);
  statusParam_->set(static_cast<long long>(calibStatus_));
}

// The high-load list takes precedence over the mode. The position of a range in the returned list
// is also the index of its trace in calibTraces_, and calibrate() holds the list by reference
// during its sweeps, so the lists must not be rebuilt while a step runs.
const std::vector<detail::CalibRange>& ImpedanceModule::chosenRanges() const {
  if (isHighLoadCompensation()) {
    return userRangesHighLoad_;
  }
  return calibMode_ == ImpedanceCalibMode::internal ? internalRanges_ : userRanges_;
}

bool ImpedanceModule::checkDividingLoad() {
  // INTERNAL derives its open from the load, dividing by the load's resistance.
  if (calibMode_ == ImpedanceCalibMode::internal && !isUsableLoadResistance(loads_[2].resistance)) {
    const std::string text = "Load resistance R3 must be finite and positive for the internal compensation.";
    logging::error() << text;
    messages_.add(detail::ImpMessageType::Error, text);
    return false;
  }
  return true;
}

// Performs one compensation step: prepares the instrument, calls calibrate() and puts the output
// back. The first step of a compensation also reads the demodulator and output selection and
// creates empty traces; later steps add their data to those same traces.
void ImpedanceModule::compensationPass() {
  const bool internal = runState_ == internalRequested;
  if (!checkDividingLoad()) {
    runState_ = failed;
    return;
  }
  // Clearing the bit first decides whether this is a new compensation. With status 5, repeating
  // step 2 leaves 1 and keeps the existing traces; with status 4 it leaves 0, so everything starts
  // over.
  calibStatus_ &= ~(std::uint64_t{1} << step_);
  if (calibStatus_ == 0) {
    auto getInt = [this](const char* pattern) { return session().getInt(NodePath(path(pattern))); };
    voltageDemod_ = getInt("/$device$/imps/0/voltage/demodselect");
    currentDemod_ = getInt("/$device$/imps/0/current/demodselect");
    outputDemod_ = getInt("/$device$/imps/0/output/demod");
    outputSelect_ = getInt("/$device$/imps/0/output/select");
    std::vector<double> delays;
    if (deviceFamily_ != DeviceFamily::KT5) {
      delays.push_back(session().getDouble(NodePath(path("/$device$/system/compdelay/delays/0"))));
      delays.push_back(session().getDouble(NodePath(path("/$device$/system/compdelay/delays/1"))));
    }
    session().setInt(NodePath(path("/$device$/imps/0/enable")), 1);
    if (getInt("/$device$/system/impedance/filter") == 0) {
      session().setInt(NodePath(path("/$device$/system/impedance/application")), 0);
    }
    // The start is held 10 below the limit so that a clamped sweep keeps some span. With a maximum
    // of 500000, a start and stop of 600000 become 499990 and 500000.
    freqStart_ = std::min(maxFrequency_ - 10.0, freqStart_);
    freqStop_ = std::min(maxFrequency_, freqStop_);
    voltageInvert_ = getInt("/$device$/imps/0/voltage/invert") != 0;
    currentInvert_ = getInt("/$device$/imps/0/current/invert") != 0;
    calibTraces_.header = CalibTraces::CalibHeader{};
    calibTraces_.traces.clear();
    calibTraces_.header.device = device_;
    calibTraces_.header.compDelay = delays;
    calibTraces_.writeDefaultFreqLimitsMinimumCurrentRange();
    std::size_t traceCount = 0;
    if (!internal) {
      handleMeasurementInputChanges();
      session().setInt(NodePath(path("/$device$/imps/0/auto/inputrange")), 1);
      session().setInt(NodePath(path("/$device$/imps/0/auto/bw")), 0);
      calibTraces_.header.mode = calibMode_;
      const auto m = static_cast<std::uint32_t>(calibMode_);
      if (m == 3 || m == 8 || currentInputAux_) {
        traceCount = 1;
      } else {
        // Sized by the list that `calibrate` and `toDevice` walk, so no trace is left unmeasured.
        traceCount = chosenRanges().size();
      }
    } else {
      session().setInt(NodePath(path("/$device$/imps/0/mode")), 0);
      session().setInt(NodePath(path("/$device$/imps/0/auto/inputrange")), 0);
      session().setInt(NodePath(path("/$device$/imps/0/auto/bw")), 0);
      calibTraces_.header.mode = ImpedanceCalibMode::internal;
      traceCount = internalRanges_.size();
    }
    calibTraces_.resize(traceCount);
    const auto load = [this](std::size_t n) { return std::make_pair(loads_[n].resistance, loads_[n].capacitance); };
    for (auto& trace : calibTraces_.traces) {
      // A negative sample count is treated as 0, since the conversion to an unsigned size would
      // otherwise give a huge number.
      trace = CalibTraces::CalibTrace("", static_cast<std::size_t>(std::max<std::int64_t>(sampleCount_, 0)));
      if (calibMode_ == ImpedanceCalibMode::lll) {
        trace.shortRL = trace.short2TRL = load(0);
        trace.openRC = trace.open2TRC = load(1);
        trace.loadRC = trace.load2TRC = load(2);
      } else if (calibMode_ == ImpedanceCalibMode::internal) {
        trace.shortRL = trace.short2TRL = {0.0, 0.0};
        // These reference values stand until a step measures the trace and stores its own load.
        // With the member defaults the open capacitance is 6.3e-14 + 6.57e-15 = 6.957e-14.
        trace.openRC = trace.open2TRC = {openResistance_, openCapacitance_ + extraCapacitance_};
        trace.loadRC = trace.load2TRC = load(2);
      } else {
        trace.shortRL = trace.short2TRL = {0.0, 0.0};
        // So large a resistance makes the open reference practically infinite while staying a
        // finite number for later arithmetic.
        trace.openRC = trace.open2TRC = {1e18, 0.0};
        trace.loadRC = trace.load2TRC = load(2);
      }
    }
  }
  Pather output = pather();
  output.arg("sigout", std::to_string(outputSelect_));
  output.arg("amplitude", std::to_string(outputDemod_));
  session().setInt(NodePath(output.str("/$device$/sigouts/$sigout$/enables/$amplitude$")), 1);
  // Read only at the first step, before setCalibSettings() overwrites the amplitude, and kept for
  // the restore at the end of each step.
  if (calibStatus_ == 0) {
    outputAmplitude_ = session().getDouble(NodePath(output.str("/$device$/sigouts/$sigout$/amplitudes/$amplitude$")));
    outputRange_ = session().getDouble(NodePath(output.str("/$device$/sigouts/$sigout$/range")));
  }
  // The user compensation is off in both cases, so the sweep does not see an earlier correction. A
  // user compensation builds on the internal one, which is switched on unless an auxiliary input
  // is used; the internal compensation is measured with both off.
  if (!internal) {
    if (!voltageInputAux_ && !currentInputAux_) {
      session().setInt(NodePath(path("/$device$/imps/0/calib/internal/enable")), 1);
    }
    session().setInt(NodePath(path("/$device$/imps/0/calib/user/enable")), 0);
  } else {
    session().setInt(NodePath(path("/$device$/imps/0/calib/internal/enable")), 0);
    session().setInt(NodePath(path("/$device$/imps/0/calib/user/enable")), 0);
  }
  // calibrate() catches standard exceptions itself and reports them as false, which is why the
  // output is restored below even when a sweep failed or was interrupted.
  const bool ok = calibrate(static_cast<CalibrationStep>(step_), stopRequested_);
  runState_ = ok ? (internal ? internalDone : userDone) : failed;
  // The output goes back to what the user had, also after a failed step.
  if (outputAmplitude_ != 0.0) {
    session().setDouble(NodePath(output.str("/$device$/sigouts/$sigout$/range")), outputRange_);
    session().setDouble(NodePath(output.str("/$device$/sigouts/$sigout$/amplitudes/$amplitude$")), outputAmplitude_);
  }
}

// Configures the sweeper once, then measures each range that needs this step and fills its trace
// through measureCalibrationTrace(). Returns false after an interrupt, an exception or a change of
// settings during the step; the caller then marks the step as failed.
bool ImpedanceModule::calibrate(CalibrationStep step, const std::atomic<bool>& stop) {
  std::string name;
  try {
    // The first step records the device settings; a later step checks against that record, because
    // all steps of one compensation have to be measured under the same conditions.
    if (calibStatus_ != 0) {
      checkParamsChanged(true);
    } else {
      storeGlobalParams();
    }
    progressParam_->set(0.0);
    name = impedanceStep2String(calibMode_, static_cast<ImpedanceCalibrationData>(step));
    report(detail::ImpMessageType::Info, "Started calibration step " + name + ".");
    {
      std::lock_guard lock(moduleMutex_);
      messages_.add(progressParam_->getDouble());
      messageParam_->set(messages_.getStr(true));
    }
    const auto& ranges = chosenRanges();
    const bool twoTerminal = session().getInt(NodePath(path("/$device$/imps/0/mode"))) == 1;
    // A sweeper that was asked to stop, for example after a failed step, must run again before it
    // can execute a sweep.
    if (sweeper_->isStopRequested()) {
      sweeper_->start();
    }
    // High precision trades time for accuracy: the settling inaccuracy drops from 4.5e-5 to
    // 4.5e-6, and averaging rises from 20 to 50 time constants and from 0.1 to 0.5 in time.
    const bool precise = precision_ == 1;
    sweeper_->set("sweep/device", device_);
    sweeper_->set("sweep/gridnode", std::string("oscs/0/freq"));
    sweeper_->set("sweep/start", freqStart_);
    sweeper_->set("sweep/stop", freqStop_);
    sweeper_->set("sweep/samplecount", static_cast<int64_t>(sampleCount_));
    sweeper_->set("sweep/loopcount", int64_t{1});
    sweeper_->set("sweep/xmapping", int64_t{1});
    sweeper_->set("sweep/scan", int64_t{0});
    sweeper_->set("sweep/bandwidth", 0.0);
    sweeper_->set("sweep/maxbandwidth", precise ? 2.0 : 10.0);
    sweeper_->set("sweep/bandwidthoverlap", int64_t{1});
    sweeper_->set("sweep/omegasuppression", precise ? 200.0 : 160.0);
    sweeper_->set("sweep/settling/time", 0.001);
    sweeper_->set("sweep/settling/inaccuracy", precise ? 4.5e-6 : 4.5e-5);
    sweeper_->set("sweep/averaging/tc", precise ? 50.0 : 20.0);
    sweeper_->set("sweep/averaging/sample", int64_t{20});
    sweeper_->set("sweep/averaging/time", precise ? 0.5 : 0.1);
    Pather demods = pather();
    demods.arg("vDemod", std::to_string(voltageDemod_));
    demods.arg("cDemod", std::to_string(currentDemod_));
    // measureCalibrationTrace() looks up its results under exactly these three paths, so both
    // places must build them alike.
    sweeper_->subscribe(demods.str("/$device$/imps/0/sample"));
    sweeper_->subscribe(demods.str("/$device$/demods/$vDemod$/sample"));
    sweeper_->subscribe(demods.str("/$device$/demods/$cDemod$/sample"));

    const auto stepIndex = static_cast<std::uint64_t>(step);
    // The number of sweeps expected in this step, used only to scale the progress.
    std::size_t passCount = 0;
    if (calibMode_ == ImpedanceCalibMode::lll || currentInputAux_) {
      passCount = 1;
    } else {
      for (const auto& range : ranges) {
        passCount += detail::isStepCalibrated4T(range, stepIndex) ? 1 : 0;
      }
    }
    // In this case a range can be swept twice, once per terminal mode, and counts for each. Six
    // four-terminal and three two-terminal ranges give nine passes.
    const bool internalJn = calibMode_ == ImpedanceCalibMode::internal && deviceFamily_ == DeviceFamily::JN;
    if (internalJn) {
      for (const auto& range : ranges) {
        passCount += detail::isStepCalibrated2T(range, stepIndex) ? 1 : 0;
      }
    }
    if (calibMode_ == ImpedanceCalibMode::internal) {
      session().setInt(NodePath(path("/$device$/imps/0/mode")), 0);
    }
    std::size_t passCounter = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto& range = ranges[i];
      if (!detail::isStepCalibrated4T(range, stepIndex)) {
        continue;
      }
      const auto measure = [&] {
        measureCalibrationTrace(step, i, range, twoTerminal, passCounter, passCount, stop, true);
      };
      // The guard object lives until the end of this block, so its limits cover this one sweep.
      // The measurement has to stay inside the block; the same holds for the ranging guard below.
      if (step == 1 && hasBit(calibMode_, 2)) {
        detail::SetOpenFreqLimits limits(device_, session());
        measure();
        continue;
      }
      if (deviceFamily_ == DeviceFamily::JN && (step == 2 || step == 3) && hasBit(calibMode_, 4) &&
          !currentInputAux_) {
        detail::SetCurrentManualVoltageAuto ranging(device_, session());
        measure();
        continue;
      }
      measure();
      // One load sweep is enough here, so the first range that takes part in step 2 ends the loop.
      if ((calibMode_ == ImpedanceCalibMode::lll || currentInputAux_) && step == 2) {
        break;
      }
    }
    // The second round repeats the step in two-terminal mode. Both guards span all its sweeps and
    // are released in reverse order, the terminal mode first and the input voltage last.
    // passCounter carries on from the first round, so the progress does not jump back.
    if (internalJn) {
      detail::DisableInputVoltage voltageOff(DeviceFamily::JN, device_, session());
      detail::Set2TMode twoTerminalMode(device_, session());
      for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (detail::isStepCalibrated2T(ranges[i], stepIndex)) {
          measureCalibrationTrace(step, i, ranges[i], true, passCounter, passCount, stop, true);
        }
      }
    }
    // Traces measured while the settings changed do not belong together, so the step is rejected
    // although its sweeps completed.
    if (checkParamsChanged(false)) {
      return false;
    }
    report(detail::ImpMessageType::Info, "Calibration step " + name + " successfully finished.");
    return true;
  } catch (const QVInterruptException&) {
    messages_.add(detail::ImpMessageType::Info, "Calibration interrupted.");
    logging::debug() << "Impedance module: Calibration interrupted.";
  } catch (const Exception& e) {
    const std::string text = std::string("Calibration failed. ") + e.what();
    logging::error() << text;
    messages_.add(detail::ImpMessageType::Error, text);
  } catch (const std::exception&) {
    logging::warning() << "Impedance module: Calibration failed.";
    messages_.add(detail::ImpMessageType::Error, "Calibration failed.");
  }
  return false;
}

// Sets up the instrument for one range, runs one sweep to its end while publishing progress, and
// copies the result into the trace with the same index. A stop request leaves by exception, so the
// trace then keeps what it held before.
bool ImpedanceModule::measureCalibrationTrace(CalibrationStep step, std::size_t rangeIndex,
                                              const detail::CalibRange& range, bool twoTerminal,
                                              std::size_t& passCounter, std::size_t passCount,
                                              const std::atomic<bool>& stop, bool validate) {
  // There can be fewer traces than ranges, for instance a single one with an auxiliary current
  // input. The check protects the indexing further down, and calibrate() turns the exception into
  // a failed step.
  if (rangeIndex >= calibTraces_.traces.size()) {
    QV_THROW(Exception("Calibration range " + std::to_string(rangeIndex) + " has no compensation trace."));
  }
  const auto [r, c] = getLoad(static_cast<std::uint64_t>(step));
  const double amplitude = setCalibSettings(range, r);
  // Gives the new ranges and amplitude time to settle before the first point is taken.
  std::this_thread::sleep_for(500ms);
  sweeper_->execute();
  const std::size_t passIndex = passCounter++;
  // At least 1, because the count is a divisor.
  const double count = static_cast<double>(std::max<std::size_t>(passCount, 1));
  double published = 0.0;
  for (std::size_t poll = 0; !sweeper_->finished(); ++poll) {
    if (stop) {
      QV_THROW(QVInterruptException());
    }
    std::this_thread::sleep_for(100ms);
    const double p = sweeper_->progress();
    // Each pass owns an equal share of the whole. Halfway through the second of four passes this
    // is 0.5 / 4 + 1 / 4 = 0.375.
    const double progress = p / count + static_cast<double>(passIndex) / count;
    progress_ = progress;
    // Polls are about 100 ms apart, so this logs at the first poll and then roughly every 13
    // seconds.
    if (poll % 128 == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Calibration progress %0.0f%% (%0.0f%%)", progress * 100.0, p * 100.0);
      logging::debug() << text;
    }
    std::lock_guard lock(moduleMutex_);
    // Parameters and messages are refreshed only after more than one percent of progress. The
    // threshold starts at 0 for each pass, so a later pass publishes at its first poll.
    if (progress > published + 0.01) {
      progressParam_->set(progress);
      messages_.add(progress);
      messageParam_->set(messages_.getStr(true));
      published = progress;
    }
  }
  CoreNodeTree tree;
  sweeper_->readNodes(tree);
  Pather demods = pather();
  demods.arg("vDemod", std::to_string(voltageDemod_));
  demods.arg("cDemod", std::to_string(currentDemod_));
  const auto* imp = firstWave(tree, demods.str("/$device$/imps/0/sample"));
  const auto* current = firstWave(tree, demods.str("/$device$/demods/$cDemod$/sample"));
  const auto* voltage = firstWave(tree, demods.str("/$device$/demods/$vDemod$/sample"));
  if (imp == nullptr || current == nullptr || voltage == nullptr) {
    return true;
  }
  const auto& realz = imp->doubleSignal("realz");
  const auto& imagz = imp->doubleSignal("imagz");
  const auto& grid = imp->doubleSignal("grid");
  const auto& flags = imp->uint64Signal("flags");
  const auto& cx = current->doubleSignal("x");
  const auto& cy = current->doubleSignal("y");
  const auto& vx = voltage->doubleSignal("x");
  const auto& vy = voltage->doubleSignal("y");
  auto& trace = calibTraces_.traces[rangeIndex];
  trace.frequency = grid;
  // The real and imaginary parts are paired by index, so only points present in both are used.
  const std::size_t zPoints = std::min(realz.size(), imagz.size());
  const auto z = [&](std::size_t k) { return std::complex<double>(realz[k], imagz[k]); };
  const std::pair<double, double> reference{r, c};
  const bool internal = calibMode_ == ImpedanceCalibMode::internal;
  if (step > 3 || step < 0) {
    logging::error() << "Illegal impedance calibration step.";
    messages_.add(detail::ImpMessageType::Error, "Illegal impedance calibration step.");
  } else if (twoTerminal && internal) {
    if (step == 0) {
      fill(trace.short2TData, zPoints, z);
      trace.short2TRL = reference;
    } else if (step >= 2) {
      fill(trace.load2TData, zPoints, z);
      trace.load2TRC = reference;
    }
  } else {
    // Converts a measured current into an impedance as drive voltage over current, with the
    // amplifier gains and the current's sign included. An amplitude of 0.3 with gains 1 and 10
    // gives a scale of 3, and a current reading of 0.001 then yields 3000.
    const double scale = amplitude * static_cast<double>(range.taVoltageGain * range.taCurrentGain) *
                         (currentInvert_ ? -1.0 : 1.0);
    const std::size_t cPoints = std::min(cx.size(), cy.size());
    const auto fromCurrent = [&](std::size_t k) { return scale / std::complex<double>(cx[k], cy[k]); };
    if (step == 0) {
      fill(trace.shortData, zPoints, z);
      const double sign = voltageInvert_ ? -1.0 : 1.0;
      // The voltage seen across the short is kept as common-mode data, with its sign corrected for
      // an inverted input.
      fill(trace.commonModeData, std::min(vx.size(), vy.size()),
           [&](std::size_t k) { return std::complex<double>(sign * vx[k], sign * vy[k]); });
      // One four-terminal sweep also supplies two-terminal data, computed from the current alone.
      // A later two-terminal sweep of the same range replaces it.
      fill(trace.short2TData, cPoints, fromCurrent);
      trace.shortRL = reference;
      trace.short2TRL = reference;
    } else if (step == 1) {
      fill(trace.openData, zPoints, z);
      trace.openRC = reference;
    } else {
      // Steps 2 and 3 share these fields, so on a range that takes part in both, the step measured
      // last remains.
      fill(trace.loadData, zPoints, z);
      fill(trace.load2TData, cPoints, fromCurrent);
      trace.loadRC = reference;
      trace.load2TRC = reference;
    }
  }
  if (validate) {
    TraceValidationContext context;
    context.mode = calibMode_;
    context.step = static_cast<std::uint64_t>(step);
    context.currentRange = range.currentRange;
    context.voltageRange = range.voltageRange;
    context.messages = &messages_;
    context.calib = &calibTraces_;
    // Runs after the trace has been stored and does not decide the return value. The last argument
    // is false whenever an auxiliary input is in use, whatever the validation parameter says.
    validateTrace(context, grid, realz, imagz, reference, flags, twoTerminal,
                  validation_ && !currentInputAux_ && !voltageInputAux_);
  }
  return true;
}

// Applies the input ranges of one calibration range and picks the largest amplitude that overloads
// neither input. Returns that amplitude, which the caller needs to turn currents into impedances.
double ImpedanceModule::setCalibSettings(const detail::CalibRange& range, double loadResistance) {
  Pather output = pather();
  output.arg("sigout", std::to_string(outputSelect_));
  output.arg("amplitude", std::to_string(outputDemod_));
  const NodePath amplitudePath(output.str("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"));
  // The ceiling for the drive: the amplitude set at the output now, or a fixed 0.3 for the
  // internal compensation.
  double a0 = session().getDouble(amplitudePath);
  if (calibMode_ == ImpedanceCalibMode::internal) {
    a0 = 0.3;
  }
  const double r = loadResistance;
  const bool internal = calibMode_ == ImpedanceCalibMode::internal;
  switch (deviceFamily_) {
    case DeviceFamily::JN: {
      session().setDouble(NodePath(path("/$device$/currins/0/range")), range.currentRange);
      session().setDouble(NodePath(path("/$device$/sigins/0/range")), range.voltageRange);
      lastCurrentInputRange_ = range.currentInputRange;
      lastVoltageRange_ = range.voltageRange;
      if (internal) {
        logging::status() << "Current input range set to " << range.currentRange << ", voltage input range set to "
                          << range.voltageRange << ".";
      }
      // The load is taken in series with 100 ohms, and each input may reach 90% of its range. With
      // r = 1000, a current range of 0.001 allows 0.001 * 0.9 * 1100 = 0.99, and a voltage range
      // of 0.01 allows 1100 * 0.01 * 0.9 / 1000 = 0.0099, so the voltage limit wins. A zero load
      // skips the voltage limit, which would divide by zero.
      double a = std::min(range.currentRange * 0.9 * (100.0 + r), a0);
      if (r != 0.0) {
        a = std::min((100.0 + r) * range.voltageRange * 0.9 / r, a);
      }
      session().setDouble(amplitudePath, a);
      // Chosen so that the amplitude fills 90% of the output range: 0.0099 gives 0.011.
      session().setDouble(NodePath(output.str("/$device$/sigouts/$sigout$/range")), a / 0.9);
      return a;
    }
    case DeviceFamily::KT5: {
      const NodePath currentGain(path("/$device$/zctrls/0/tamp/0/currentgain"));
      // Gains and offset are written only when they differ, because each change costs a wait of
      // 500 ms.
      if (session().getInt(currentGain) != range.taCurrentGain) {
        session().setInt(currentGain, range.taCurrentGain);
        std::this_thread::sleep_for(500ms);
      }
      const NodePath voltageGain(path("/$device$/zctrls/0/tamp/0/voltagegain"));
      if (session().getInt(voltageGain) != range.taVoltageGain) {
        session().setInt(voltageGain, range.taVoltageGain);
        std::this_thread::sleep_for(500ms);
      }
      const NodePath offsetPath(path("/$device$/zctrls/0/tamp/0/offset"));
      const double offset = session().getDouble(offsetPath);
      // Compared with a tolerance, since a value read back from the instrument need not equal the
      // requested one exactly.
      if (std::abs(offset - range.taOffset) > 1e-7) {
        session().setDouble(offsetPath, range.taOffset);
        logging::status() << "Changed TA offset from " << offset << " to " << range.taOffset;
        std::this_thread::sleep_for(500ms);
      }
      // On this family the current is measured through signal input 0 and the voltage through
      // input 1, so the current side takes the input range and not the current range itself.
      session().setDouble(NodePath(path("/$device$/sigins/0/range")), range.currentInputRange);
      session().setDouble(NodePath(path("/$device$/sigins/1/range")), range.voltageRange);
      lastCurrentInputRange_ = range.currentInputRange;
      lastVoltageRange_ = range.voltageRange;
      if (internal) {
        logging::status() << "Current input range set to " << range.currentInputRange
                          << ", voltage input range set to " << range.voltageRange << ".";
      }
      // The same two limits as for JN, but with 50 ohms in series and only half of each range
      // used. With r = 1000, a current range of 0.0001 allows 0.0001 * 0.5 * 1050 = 0.0525. The
      // output range is left alone.
      double a = std::min(range.currentRange * 0.5 * (50.0 + r), a0);
      if (r != 0.0) {
        a = std::min((50.0 + r) * range.voltageRange * 0.5 / r, a);
      }
      session().setDouble(amplitudePath, a);
      return a;
    }
    // No range or amplitude is written for this family; the ceiling is returned as it is.
    case DeviceFamily::VRX:
      logging::warning() << "Impedance Analyzer not implemented for VRX device family.";
      return a0;
    default:
      logging::error() << "Illegal device type.";
      return a0;
  }
}

}  // namespace vornak
