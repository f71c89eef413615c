// The general sweeper's device records: built when the device list changes, extended when a
// subscription names a device that is not listed, and marked by the subscriptions of the
// channels whose samples the sweep records.

#include <algorithm>
#include <cmath>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

using sweeper::BoxcarInfo;
using sweeper::DemodInfo;
using sweeper::DeviceProp;
using sweeper::ImpedanceInfo;
using sweeper::StreamBuffer;

namespace {

// Matches a whole sample path in any letter case. Group 1 is the path up to and including the
// slash before "sample", group 2 the channel digits: "/dev12/demods/3/sample" gives
// "/dev12/demods/3/" and "3". channelIndex reads group 2, so a change to the grouping here must be
// made in the two patterns below as well.
const auto& reDemods = neverDestroyed<boost::regex>(R"((\/dev[0-9]+\/demods\/([0-9]+)\/)sample$)", boost::regex::icase);
const auto& reBoxcars =
    neverDestroyed<boost::regex>(R"((\/dev[0-9]+\/boxcars\/([0-9]+)\/)sample$)", boost::regex::icase);
const auto& reImps = neverDestroyed<boost::regex>(R"((\/dev[0-9]+\/imps\/([0-9]+)\/)sample$)", boost::regex::icase);

// 2^-48: the oscillators' phase accumulators have 48 bits.
constexpr double phaseResolution = 3.552713678800501e-15;

// Compares names without regard to case, because subscription paths and the device list may spell
// a serial differently. The iterator goes stale once devices_ grows, so look the record up again
// after onChangeDeviceList.
std::vector<DeviceProp>::iterator findDevice(std::vector<DeviceProp>& devices, const std::string& name) {
  return std::find_if(devices.begin(), devices.end(),
                      [&](const DeviceProp& device) { return boost::algorithm::iequals(device.name, name); });
}

// The channel index, as written, of a sample path when it matches `expression` as a whole.
std::optional<std::string> channelIndex(const std::string& path, const boost::regex& expression) {
  boost::smatch match;
  // regex_match wants the entire path, so a node below or beside the sample node gives no index
  // and sets no mark.
  if (!boost::regex_match(path, match, expression)) {
    return std::nullopt;
  }
  return match[2].str();
}

// An index that is no number or lies past the end of the list is ignored. Clearing a mark, unlike
// setting one, does not add a channel record.
template <class Info>
void clearSubscribed(std::vector<Info>& channels, const std::string& index) {
  if (const auto number = channelNumber(index); number && *number < channels.size()) {
    channels[*number].subscribed = false;
  }
}

std::string demodOrderPath(const std::string& device, const std::string& demod) {
  Pather pather("device", device);
  pather.arg("demod", demod);
  return pather.str("/$device$/demods/$demod$/order");
}

}  // namespace

// Brings the device records and the common limits in line with device_. subscribeDetail also calls
// it directly when a subscription names a device outside the list, so it has to work with records
// that already carry subscription marks.
void GeneralSweeper::onChangeDeviceList() {
  logging::debug() << "Device list change: " << device_;
  const auto serials = splitDevices(device_);
  const auto previous = getDeviceFamilies(deviceTypes_);
  deviceTypes_ = getDeviceTypes(serials, session());
  recordings_.setDevice(deviceTypes_.empty() ? std::nullopt : std::optional<DeviceType>(deviceTypes_.front()));
  const auto requested = getDeviceFamilies(deviceTypes_);
  // Checked before a record is added or a device is read. An empty list passes, since all_of holds
  // for no elements.
  if (!std::all_of(requested.begin(), requested.end(), &GeneralSweeper::isSupported)) {
    throwUnsupportedFamiliesChange(previous, requested);
  }
  for (const auto& serial : serials) {
    // A serial that already has a record, in any letter case, keeps it along with its marks; the
    // others get a fresh one.
    if (findDevice(devices_, serial) == devices_.end()) {
      devices_.emplace_back(serial);
    }
  }
  // The neutral start for the AND in readDeviceLimits; it stays true when no device delivers its
  // limits.
  negativeFrequencyAllowed_ = true;
  bool first = true;
  for (auto& device : devices_) {
    const Pather pather("device", device.name);
    device.timebase = deviceTimeBase(pather.str("/$device$/"));
    // The timebase is in seconds per tick, so 2 / timebase is twice the clock rate, and the
    // product is two steps of the phase accumulator. With a 60 MHz clock this gives 120e6 * 2^-48,
    // about 4.3e-7 Hz.
    device.frequencyResolution = 2.0 / device.timebase * phaseResolution;
    device.family = getDeviceType(session().nodeStringReader(), device.name).family();
    // For this family the resolution follows the sample clock the device reports instead of its
    // time stamp clock, and replaces the value set above.
    if (device.family == DeviceFamily::PBAWG) {
      device.frequencyResolution =
          2.0 * session().getDouble(NodePath(pather.str("/$device$/raw/system/sampleclk"))) * phaseResolution;
    } else if (device.family == DeviceFamily::KT5) {
      device.isKt5 = true;
    }
    readDeviceLimits(device, first);
    logging::debug() << "Frequency resolution (" << device.name << "): " << device.frequencyResolution << "Hz";
  }
  // Done after the loop, when maxFrequency_ is the lowest maximum of the devices read. The
  // parameter is set too, so that it shows the stop value the sweep will use.
  if (maxFrequency_ < stop_) {
    stop_ = maxFrequency_;
    stopParam_->set(stop_);
  }
  logging::debug() << "Max frequency: " << maxFrequency_ << "Hz, min timeconstant: " << minTimeConstant_ << "s";
}

// Narrows the limits to what all devices read so far can do: the highest minimum, the lowest
// maximum, and negative frequencies just when each one allows them. Maxima of 5e6 and 5e7 Hz leave
// 5e6 Hz.
void GeneralSweeper::readDeviceLimits(DeviceProp& device, bool& first) {
  const Pather pather("device", device.name);
  auto read = [&](const char* leaf) { return NodePath(pather.str(std::string("/$device$/system/properties/") + leaf)); };
  try {
    const double minFrequency = session().getDouble(read("minfreq"));
    minFrequency_ = first ? minFrequency : std::max(minFrequency_, minFrequency);
    const double maxFrequency = session().getDouble(read("maxfreq"));
    maxFrequency_ = first ? maxFrequency : std::min(maxFrequency_, maxFrequency);
    const bool negative = session().getInt(read("negativeFreq")) != 0;
    negativeFrequencyAllowed_ = first ? negative : negativeFrequencyAllowed_ && negative;
    const double minTimeConstant = session().getDouble(read("mintimeconstant"));
    minTimeConstant_ = first ? minTimeConstant : std::max(minTimeConstant_, minTimeConstant);
    // Cleared after the last read has succeeded. If the first device fails halfway, the next one
    // overwrites the limits it left instead of being combined with them.
    first = false;
  } catch (const Exception& e) {
    // A device without these nodes does not stop the list change; the limits it did not deliver
    // stay as they were.
    logging::warning() << e.what()
                       << " This warning is most likely triggered due an outdated Kestro Data Server version.";
  }
}

void GeneralSweeper::doSubscribe(const std::string& path) {
  // The base class goes first, so a subscription it rejects with an exception is not noted as
  // requested.
  BasicCoreModule::doSubscribe(path);
  requested_.add(path);
}

void GeneralSweeper::doUnsubscribe(const std::string& path) {
  // Before the module thread serves it: the sweep it restarts must not wait for the node.
  requested_.remove(path);
  BasicCoreModule::doUnsubscribe(path);
}

std::optional<std::shared_ptr<ModuleSigInfo>> GeneralSweeper::subscribeDetail(const PathSignalPair& pair,
                                                                               bool internal) {
  // Internal subscriptions, such as those of filter orders, are the sweeper's own and must not
  // mark a channel for recording. The result is a filled optional holding a null pointer, as on
  // the other ways out of this method.
  if (internal) {
    return std::shared_ptr<ModuleSigInfo>();
  }
  const std::string& path = pair.path;
  const std::string device = extractDeviceFromPath(path);
  if (device.empty()) {
    return std::shared_ptr<ModuleSigInfo>();
  }
  auto record = findDevice(devices_, device);
  if (record == devices_.end()) {
    logAddSubscriptionDevice(NodePath(path), DeviceSerial(device));
    // A first subscription on an empty list makes the list that device.
    std::vector<std::string> serials = device_.empty() ? std::vector<std::string>{} : splitDevices(device_);
    serials.push_back(device);
    // Set without its callback because the rebuild is called directly on the next line: the record
    // must exist before the channel marks below are made. The parameter comes first since
    // onChangeDeviceList reads device_.
    deviceParam_->setWithoutCallback(boost::algorithm::join(serials, ","));
    onChangeDeviceList();
    // The earlier search ended at end(), and the rebuild may have moved the vector's elements, so
    // the old iterator is of no use.
    record = findDevice(devices_, device);
  }
  if (const auto boxcar = channelIndex(path, reBoxcars)) {
    channelEntry(record->boxcars, *boxcar, path).subscribed = true;
  }
  if (const auto imp = channelIndex(path, reImps)) {
    channelEntry(record->imps, *imp, path).subscribed = true;
  }
  if (const auto demod = channelIndex(path, reDemods)) {
    channelEntry(record->demods, *demod, path).subscribed = true;
    // The loop must see when the filter order changes under a running sweep.
    subscribeSignal(demodOrderPath(record->name, *demod), true);
  }
  return std::shared_ptr<ModuleSigInfo>();
}

void GeneralSweeper::unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>&,
                                       bool internal) {
  // Tested before the internal flag, so a blanket wildcard clears the marks and retires the
  // recordings whoever asks for it.
  if (isBlanketWildcard(pair.getPathSignal())) {
    for (auto& device : devices_) {
      device.unsubscribeAll();
    }
    recordings_.retireAll();
    return;
  }
  if (internal) {
    return;
  }
  const std::string& path = pair.path;
  // Retired before the device is looked up, so the recording ends even if the device has no
  // record.
  recordings_.retire(path);
  const std::string device = extractDeviceFromPath(path);
  auto record = findDevice(devices_, device);
  // An unlisted device has no marks to clear; this is logged and the unsubscription ends without
  // an exception.
  if (record == devices_.end()) {
    if (!device.empty()) {
      logging::error() << "Tried to unsubscribe a node '" << path << "' of device '" << device
                       << "' which is not found in the active device list.";
    } else {
      logging::error() << "Tried to unsubscribe a node '" << path << "', but was not able to extract the device serial.";
    }
    return;
  }
  if (const auto boxcar = channelIndex(path, reBoxcars)) {
    clearSubscribed(record->boxcars, *boxcar);
  }
  if (const auto imp = channelIndex(path, reImps)) {
    clearSubscribed(record->imps, *imp);
  }
  if (const auto demod = channelIndex(path, reDemods)) {
    clearSubscribed(record->demods, *demod);
    unsubscribeSignal(demodOrderPath(record->name, *demod), true);
  }
  // The next preparation subscribes the grid node again where it is needed.
  unsubscribeSignal(Pather("device", record->name).str("/$device$/") + gridNode_, true);
}

}  // namespace vornak::detail
