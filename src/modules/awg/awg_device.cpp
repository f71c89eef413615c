/*
 * Works out which kind of AWG an instrument has and lists the cores that one program runs on. The
 * accessor derives the type from the instrument and the chosen sequencer, then builds the matching
 * device object. A basic device lists a single core. A PallunAwg reads the channel grouping from
 * the instrument and lists either its own grouped cores or, at -1, the cores of a whole
 * multi-device group. The lists of devices and of core indices are appended to in step, so callers
 * clear both before an update.
 */
#include "modules/awg/awg_device.hpp"

#include <limits>

#include "nodes/paths_and_props/node_path.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

namespace {

DeviceType readDeviceType(ClientSession& session, const std::string& name) {
  return getDeviceType(session.nodeStringReader(), name);
}

// Runs while the base class is being initialized, so a device whose type has no properties is
// never constructed.
AwgDeviceProps propsOf(AwgDeviceType type, const DeviceType& deviceType) {
  if (auto props = findAwgDeviceProps(type, deviceType)) {
    return *props;
  }
  QV_THROW(Exception("No AWG properties for device type " + std::to_string(static_cast<uint32_t>(type)) + "."));
}

// The number of cores one instrument can combine. The constructor calls it too, so a PallunAwg
// exists only for the two codes handled here.
uint64_t numCombinedCores(DeviceTypeCode code) {
  switch (code) {
    case DeviceTypeCode::PBAWG4: return 2;
    case DeviceTypeCode::PBAWG8: return 4;
    default: QV_THROW(Exception(makeUnsupportedAwgSequencerErrorMessage(code, AWG_SEQUENCER_AUTO)));
  }
}

// The leader's position among the instrument's own cores: the first of two, or the last of four.
uint64_t masterIndexOf(DeviceTypeCode code) {
  switch (code) {
    case DeviceTypeCode::PBAWG4: return 0;
    case DeviceTypeCode::PBAWG8: return 3;
    default: QV_THROW(Exception(makeUnsupportedAwgSequencerErrorMessage(code, AWG_SEQUENCER_AUTO)));
  }
}

bool readFifoPlay(const std::string& name, ClientSession& session) {
  const std::string path = Pather("device", name).str("/$device$/raw/system/awg/fifoplay");
  // The node is looked up before it is read: an instrument without it counts as having no FIFO
  // play instead of failing the read.
  if (session.listNodes(NodePaths(path), 0).empty()) {
    return false;
  }
  return session.getInt(NodePath(path)) != 0;
}

// Names of a group become file names of the images: each must be a plain word.
bool isPlainName(const std::string& name) {
  // A group list such as "a,,b" yields an empty name, which is refused here.
  if (name.empty()) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t makeDeviceTypePair(const std::string& deviceName, ClientSession& session, AwgSequencerType sequencer) {
  const DeviceTypeCode code = readDeviceType(session, deviceName).code();
  const AwgDeviceType type = toAwgDeviceType(code, sequencer);
  // Code 7 with type 2 gives 0x0000000200000007. The inner cast to 32 bits keeps the code from
  // spilling into the half that holds the type.
  return static_cast<uint64_t>(static_cast<uint32_t>(code)) | (static_cast<uint64_t>(type) << 32);
}

// ---- one core per program -------------------------------------------------------------------

BasicAwgDevice::BasicAwgDevice(AwgDeviceType type, const std::string& name, ClientSession& session)
    : AwgDevice(propsOf(type, readDeviceType(session, name)), name, session) {}

double BasicAwgDevice::doSampleRate() const { return std::numeric_limits<double>::quiet_NaN(); }

bool BasicAwgDevice::doUpdateDevices(AwgParams& params, bool) const {
  params.deviceNames = {toString()};
  params.awgCoreCount = 1;
  params.awgDevices.push_back(clone());
  // The index is taken as it stands, since no grouping applies here.
  params.awgCoreIndices.push_back(params.index);
  return true;
}

// ---- channel groups and multi-device groups ---------------------------------------------------

PallunAwg::PallunAwg(DeviceTypeCode code, const std::string& name, ClientSession& session)
    : AwgDevice(propsOf(AWG_DEVICE_PALLUN, readDeviceType(session, name)), name, session),
      numCombinedCores_(numCombinedCores(code)),
      masterIndex_(masterIndexOf(code)),
      fifoPlay_(readFifoPlay(name, session)) {}

double PallunAwg::doSampleRate() const {
  return session().getDouble(NodePath(Pather("device", toString()).str("/$device$/system/clocks/sampleclock/freq")));
}

bool PallunAwg::sameAwgTypeAs(const std::string& deviceName, AwgSequencerType sequencer) const {
  // Shifting the code half away leaves the type, so two instruments with different codes can still
  // match.
  return (makeDeviceTypePair(deviceName, session(), sequencer) >> 32) == properties().deviceType;
}

bool PallunAwg::doUpdateDevices(AwgParams& params, bool report) const {
  const int64_t grouping =
      session().getInt(NodePath(Pather("device", params.device).str("/$device$/system/awg/channelgrouping")));
  // A grouping of -1 marks membership in a multi-device group, the value that setDevicesMdsMode
  // writes. Other values, bad ones included, go to the single-device path.
  if (grouping != -1) {
    updateSingleDevice(params, grouping);
    return true;
  }
  return updateMdsDevices(params, report);
}

void PallunAwg::updateSingleDevice(AwgParams& params, int64_t grouping) const {
  params.deviceNames = {toString()};
  // A grouping of more cores than the instrument has would address cores it does not have.
  const bool valid = static_cast<uint64_t>(grouping) < 3 && (uint64_t{1} << grouping) <= numCombinedCores_;
  if (!valid) {
    logging::warning() << "Invalid channel grouping value: " << grouping;
    grouping = 0;
  }
  params.awgCoreCount = uint64_t{1} << grouping;
  // Four cores with grouping 1 make two groups, so the highest index is 1 and a requested index of
  // 5 becomes 1.
  const uint64_t limit = (numCombinedCores_ >> grouping) - 1;
  if (limit < params.index) {
    logging::warning() << "Capping the AWG index to " << limit << " due to channel grouping.";
    params.index = limit;
  }
  // One copy serves all cores of the group, since they sit on the same instrument.
  const auto copy = std::make_shared<PallunAwg>(*this);
  for (uint64_t i = 0; i < params.awgCoreCount; ++i) {
    params.awgDevices.push_back(copy);
    // Index 1 with two cores per group gives cores 2 and 3.
    params.awgCoreIndices.push_back(params.awgCoreCount * params.index + i);
  }
}

bool PallunAwg::updateMdsDevices(AwgParams& params, bool report) const {
  // The members are checked before a grouping is written or a core counted, so an unsuitable group
  // leaves the instruments' settings alone.
  if (!loadMdsGroupDevices(params, report)) {
    return false;
  }
  // Only a reporting update switches the members to group mode; a quiet one changes no setting on
  // them.
  if (report) {
    setDevicesMdsMode(params.deviceNames);
  }
  countDevicesAwgCore(params);
  return true;
}

bool PallunAwg::loadMdsGroupDevices(AwgParams& params, bool report) const {
  // The same failure has two forms: an exception with the reason for a reporting caller, a plain
  // false for a quiet one.
  const auto fail = [report](const char* message) {
    if (report) {
      QV_THROW(Exception(message));
    }
    return false;
  };
  const Pather group("group", params.mdsGroup);
  const std::string text = session().getString(NodePath(group.str("/QV/MDS/GROUPS/$group$/DEVICES")));
  params.deviceNames.clear();
  std::size_t begin = 0;
  while (true) {
    const auto comma = text.find(',', begin);
    // For the last name `comma` is npos, so the count is larger than the rest of the text and
    // substr stops at its end.
    params.deviceNames.push_back(text.substr(begin, comma - begin));
    if (comma == std::string::npos) {
      break;
    }
    begin = comma + 1;
  }
  // An empty node text comes out of the loop as one empty name, which stands for no devices at
  // all.
  if (params.deviceNames.size() == 1 && params.deviceNames.front().empty()) {
    params.deviceNames.clear();
  }
  if (params.deviceNames.empty()) {
    return fail("No synchronized devices found.");
  }
  if (params.deviceNames.size() == 1) {
    return fail("Not enough synchronized devices found.");
  }
  if (session().getInt(NodePath(group.str("/QV/MDS/GROUPS/$group$/STATUS"))) != 2) {
    return fail("MDS devices not synchronized.");
  }
  for (const auto& name : params.deviceNames) {
    // The name is tested first, before it goes into a node path. Type and FIFO play must match
    // this device because the compiler gets one set of properties for all cores of the group.
    if (!isPlainName(name) || (makeDeviceTypePair(name, session(), AWG_SEQUENCER_AUTO) >> 32) !=
                                  properties().deviceType ||
        readFifoPlay(name, session()) != fifoPlay_) {
      return fail("Devices to be synchronized are incompatible.");
    }
  }
  return true;
}

void PallunAwg::setDevicesMdsMode(const std::vector<std::string>& names) const {
  for (const auto& name : names) {
    session().setInt(NodePath(Pather("device", name).str("/$device$/system/awg/channelgrouping")), -1);
  }
}

void PallunAwg::countDevicesAwgCore(AwgParams& params) const {
  params.awgCoreCount = 0;
  for (std::size_t i = 0; i < params.deviceNames.size(); ++i) {
    const auto& name = params.deviceNames[i];
    // The low half of the pair is the device code, which decides how many cores this member adds.
    const auto code = static_cast<DeviceTypeCode>(makeDeviceTypePair(name, session(), AWG_SEQUENCER_AUTO) & 0xFFFFFFFF);
    const uint64_t n = numCombinedCores(code);
    params.awgCoreCount += n;
    const auto device = std::make_shared<PallunAwg>(code, name, session());
    for (uint64_t j = 0; j < n; ++j) {
      params.awgDevices.push_back(device);
      // Core indices start again at 0 for each instrument: two four-core members give 0 1 2 3 0 1
      // 2 3.
      params.awgCoreIndices.push_back(j);
    }
    // The first member leads the group. Its cores open the list, so the leader's position within
    // the instrument is also its position in the list.
    if (i == 0) {
      params.masterPosition = masterIndexOf(code);
    }
  }
}

// ---- accessor -------------------------------------------------------------------------------

void AwgDeviceAccessor::reset(ClientSession& session, const std::string& deviceName, AwgSequencerType sequencer) {
  session_ = &session;
  deviceName_ = deviceName;
  sequencer_ = sequencer;
  // The old device goes first, so an exception further down leaves the accessor empty and not with
  // the device of an earlier name.
  device_.reset();
  // An empty name or an undecided type is no error at this point; get() gives the reason once
  // somebody needs the device.
  if (!deduceDeviceType()) {
    return;
  }
  const auto [code, type] = *typePair_;
  switch (type) {
    case AWG_DEVICE_PALLUN: device_ = std::make_unique<PallunAwg>(code, deviceName_, session); break;
    case AWG_DEVICE_OSTREL:
    case AWG_DEVICE_TARVIK:
    case AWG_DEVICE_MORSK_QA:
    case AWG_DEVICE_MORSK_SG:
    case AWG_DEVICE_MORSK_QC_SG: device_ = std::make_unique<BasicAwgDevice>(type, deviceName_, session); break;
    default: QV_THROW(Exception(makeUnsupportedAwgSequencerErrorMessage(code, sequencer_)));
  }
}

bool AwgDeviceAccessor::deduceDeviceType() {
  if (deviceName_.empty()) {
    return false;
  }
  const DeviceTypeCode code = readDeviceType(*session_, deviceName_).code();
  const AwgDeviceType type = toAwgDeviceType(code, sequencer_);
  // The pair is kept even when the type is none, because handleNoValue uses the code to tell a
  // missing sequencer type from other causes.
  typePair_ = std::make_pair(code, type);
  return type != AWG_DEVICE_NONE;
}

const AwgDevice& AwgDeviceAccessor::get() const {
  if (!device_) {
    handleNoValue();
  }
  return *device_;
}

void AwgDeviceAccessor::handleNoValue() const {
  // The name is tested first: without one, the type pair was not deduced for the current setting
  // and says nothing about it.
  if (deviceName_.empty()) {
    QV_THROW(QVAPIException("The device node must be set."));
  }
  if (typePair_ && typePair_->first == DeviceTypeCode::WQTQC) {
    QV_THROW(QVAPIException("The sequencertype node must be set."));
  }
  QV_THROW(Exception("Bad access in AwgDeviceAccessor."));
}

}  // namespace vornak::detail
