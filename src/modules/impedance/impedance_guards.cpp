#include "modules/impedance/impedance_guards.hpp"

#include <exception>

#include "nodes/paths_and_props/node_path.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

namespace {

constexpr std::size_t freqLimitCount = 8;
constexpr char calibLimits[] = "/$device$/raw/impedance/calib/";

Pather indexPather(const Pather& base, std::size_t index) {
  Pather pather = base;
  pather.arg("index", std::to_string(index));
  return pather;
}

}  // namespace

DisableInputVoltage::DisableInputVoltage(DeviceFamily family, const std::string& device, ClientSession& session)
    : session_(session) {
  if (family != DeviceFamily::JN) {
    return;
  }
  path_ = Pather("device", device).str("/$device$/sigins/0/on");
  session_.setInt(NodePath(path_), 0);
  switchedOff_ = true;
}

DisableInputVoltage::~DisableInputVoltage() {
  if (!switchedOff_) {
    return;
  }
  try {
    session_.setInt(NodePath(path_), 1);
  } catch (const std::exception&) {
    logging::warning() << "Could not turn voltage on after 2T compensation.";
  }
}

Set2TMode::Set2TMode(const std::string& device, ClientSession& session)
    : path_(Pather("device", device).str("/$device$/imps/0/mode")), session_(session) {
  session_.setInt(NodePath(path_), 1);
}

Set2TMode::~Set2TMode() {
  try {
    session_.setInt(NodePath(path_), 0);
  } catch (const std::exception&) {
    logging::warning() << "Could not change impedance mode after compensation.";
  }
}

SetCurrentManualVoltageAuto::SetCurrentManualVoltageAuto(const std::string& device, ClientSession& session)
    : session_(session), pather_("device", device) {
  session_.setInt(NodePath(pather_.str("/$device$/imps/0/auto/inputrange")), 0);
  session_.setInt(NodePath(pather_.str("/$device$/sigins/0/autorange")), 1);
}

SetCurrentManualVoltageAuto::~SetCurrentManualVoltageAuto() {
  try {
    session_.setInt(NodePath(pather_.str("/$device$/imps/0/auto/inputrange")), 1);
  } catch (const std::exception&) {
    logging::warning() << "Could not change back to auto mode after compensation.";
  }
}

SetOpenFreqLimits::SetOpenFreqLimits(const std::string& device, ClientSession& session)
    : session_(session), pather_("device", device) {
  saveOriginalLimits();
  struct Write {
    const char* kind;
    std::size_t index;
    double frequency;
    double range;
  };
  // The open is measured up to these frequencies in the minimum current ranges.
  constexpr Write writes[] = {{"freqlimit4T", 0, 1e7, 0.01},   {"freqlimit4T", 1, 3e5, 0.001},
                              {"freqlimit4T", 2, 2000, 1e-5},  {"freqlimit2T", 0, 1e7, 0.01},
                              {"freqlimit2T", 1, 3e5, 0.001},  {"freqlimit2T", 2, 5e4, 1e-4},
                              {"freqlimit2T", 3, 2000, 1e-5}};
  const auto write = [this](const std::string& kind, std::size_t index, const char* leaf, double value) {
    session_.setDouble(NodePath(indexPather(pather_, index).str(calibLimits + kind + "/$index$/" + leaf)), value);
  };
  for (const auto& w : writes) {
    write(w.kind, w.index, "freq", w.frequency);
    write(w.kind, w.index, "range", w.range);
  }
  write("freqlimit4T", 3, "freq", 0.0);
  write("freqlimit4T", 3, "range", 0.0);
  for (std::size_t index = 4; index < freqLimitCount; ++index) {
    write("freqlimit4T", index, "freq", 0.0);
    write("freqlimit4T", index, "range", 0.0);
    write("freqlimit2T", index, "freq", 0.0);
    write("freqlimit2T", index, "range", 0.0);
  }
  logging::debug() << "SetOpenFreqLimits: Successfully set frequency limits for open measurement.";
}

SetOpenFreqLimits::~SetOpenFreqLimits() {
  try {
    restoreOriginalLimits();
    logging::debug() << "SetOpenFreqLimits: Restored original Frequency limits.";
  } catch (const std::exception&) {
    logging::warning() << "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.";
  }
}

void SetOpenFreqLimits::saveOriginalLimits() {
  const auto read = [this](const Pather& pather, const std::string& kind, Limits& into) {
    const std::string base = "/$device$/system/impedance/" + kind + "/$index$/";
    const double range = session_.getDouble(NodePath(pather.str(base + "range")));
    const double frequency = session_.getDouble(NodePath(pather.str(base + "freq")));
    into.emplace_back(range, frequency);
  };
  for (std::size_t index = 0; index < freqLimitCount; ++index) {
    const Pather pather = indexPather(pather_, index);
    read(pather, "freqlimit4T", freqLimit4T_);
    read(pather, "freqlimit2T", freqLimit2T_);
  }
}

void SetOpenFreqLimits::restoreOriginalLimits() {
  for (std::size_t index = 0; index < freqLimitCount && index < freqLimit4T_.size(); ++index) {
    const Pather pather = indexPather(pather_, index);
    const auto set = [&](const std::string& leaf, double value) {
      session_.setDouble(NodePath(pather.str(calibLimits + leaf)), value);
    };
    set("freqlimit4T/$index$/freq", freqLimit4T_[index].second);
    set("freqlimit4T/$index$/range", freqLimit4T_[index].first);
    set("freqlimit2T/$index$/freq", freqLimit2T_[index].second);
    set("freqlimit2T/$index$/range", freqLimit2T_[index].first);
  }
}

}  // namespace vornak::detail
