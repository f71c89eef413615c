#include "qvInterface/qvCore/session/ClientSession.hpp"

#include <algorithm>
#include <cstring>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/client/peer_protocol.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "qvInterface/qvCore/session/session_command_log.hpp"
#include "qvInterface/qvCore/session/session_node_props.hpp"
#include "qvInterface/qvCore/session/commands/ClientCommand.hpp"
#include "qvInterface/qvCore/session/commands/ClientCommandProcessor.hpp"
#include "qvInterface/qvCore/poll/QvNodePostprocessor.hpp"
#include "threading/stop_check.hpp"
#include "logging/exception_logging.hpp"
#include "utils/mem_file/read_mem_file.hpp"

namespace vornak {

namespace {

std::string serverText(const std::string& host, uint16_t port) {
  return "Could not connect to a Halvorn data server on host '" + host + "' and port " + std::to_string(port);
}

// A connect failure that carries the peer's answer (its refusal, its version, what it said
// instead of a greeting) passes on unchanged: its class and code tell the caller which, and a
// general text would hide them.
void rethrowAnswerOfPeer(const std::exception& failure) {
  const auto* carrier = dynamic_cast<const boost::exception*>(&failure);
  if (carrier != nullptr && peerProtocolKnown(*carrier)) {
    throw;
  }
}

// The program memory of a real-time processor; the MEM reader needs the size up front.
constexpr unsigned int maxMemFileSize = 0xFFFF;

std::string memFileError(QVResult_enum code) {
  switch (code) {
    case QV_ERROR_COMMAND:
      return "Syntax error in file.";
    case QV_ERROR_LENGTH:
      return "Too long file.";
    case QV_ERROR_FILE:
      return "IO error.";
    default:
      return "Unknown file error.";
  }
}

// Whole, letter case ignored: "dev12" is not among "dev123,dev4".
bool listsSerial(const std::string& commaSeparated, const std::string& serial) {
  const std::string wanted = boost::algorithm::to_lower_copy(serial);
  for (const auto& entry : splitPaths(commaSeparated)) {
    if (boost::algorithm::to_lower_copy(entry) == wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace

ClientSession::ClientSession(std::string host, uint16_t port, std::unique_ptr<ClientConnection> connection,
                             QVAPIVersion_enum apiLevel)
    : connection_(std::move(connection)),
      host_(std::move(host)),
      port_(port),
      apiLevel_(apiLevel),
      lastPollAndAppend_(std::chrono::steady_clock::now()),
      event_(std::make_unique<QVEvent>()),
      timeTracker_(utils::TimeTracker::makeShared()),
      timestampManager_(std::make_unique<TimestampManager>()),
      nodeProps_(&detail::sessionNodeProps()),
      postprocessor_(std::make_unique<detail::QvNodePostprocessor>(*this)),
      processor_(std::make_unique<detail::ClientCommandProcessor>(*this, asyncRequests_, lastPollAndAppend_,
                                                                  timeTracker_, *event_, *timestampManager_)) {
  event_->records.untyped = event_->data;
}

ClientSession::~ClientSession() {
  if (connected_) {
    detail::doTryAndCatch(
        [this] {
          connection_->disconnect();
          releasePollBuffers();
        },
        "ClientSession dtor");
    connected_ = false;
  }
}

std::unique_ptr<ClientSession> ClientSession::doClone() const {
  return std::make_unique<ClientSession>(host_, port_, connection_->clone(), apiLevel_);
}

// ---- Connecting ----------------------------------------------------------------------------

void ClientSession::connect() {
  const bool peerGone = connection_->isConnected() && connection_->peerHasGone();
  connected_ = true;
  if (connection_->isConnected() && !peerGone) {
    return;
  }
  if (peerGone) {
    // A server that restarted has already ended this connection: "connected" would last only
    // until the next call met the end of the stream. The session starts anew instead.
    connection_->disconnect();
    releasePollBuffers();
  }
  timestampManager_->clear();
  const std::string server = serverText(host_, port_);
  const std::string checkServer = ". Make sure that the server is running, host / port names are correct"
                                  ", API / DataServer versions match.";
  try {
    connection_->connect(host_, port_, apiLevel_);
  } catch (const threading::WaitStopped&) {
    // The caller's stop is no failure to connect: it reaches the caller as it is.
    throw;
  } catch (const ApiLevelException&) {
    QV_THROW(QVAPIException("Unsupported API level for specified server on host '" + host_ + "' and port " +
                            std::to_string(port_) + ". Make sure that the selected API level " +
                            std::to_string(static_cast<int>(apiLevel_)) + " is supported."));
  } catch (const QVIOException& e) {
    QV_THROW(QVAPIException(server +
                                " due to a connection error. Please make sure all required ports are accessible. " +
                                e.what(),
                            QV_ERROR_CONNECTION));
  } catch (const ApiConnectionException& e) {
    rethrowAnswerOfPeer(e);
    QV_THROW(QVAPIException(server + checkServer, QV_ERROR_CONNECTION));
  } catch (const std::exception& e) {
    rethrowAnswerOfPeer(e);
    // A host name without an address too: the program handles every failure to connect alike,
    // and the text names the host.
    QV_THROW(QVAPIException(server + checkServer + " " + e.what(), QV_ERROR_CONNECTION));
  }
  logCommand<ConnectServerInfo>(host_, port_, apiLevel_);
}

void ClientSession::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  if (connection_->isConnected()) {
    QV_THROW(QVAPIException("Host, port and API level can only be changed if socket is disconnected."));
  }
  host_ = host;
  port_ = port;
  apiLevel_ = apiLevel;
  connect();
}

void ClientSession::disconnect() {
  if (connected_) {
    connection_->disconnect();
    releasePollBuffers();
    connected_ = false;
  }
}

bool ClientSession::isConnected() const { return connection_->isConnected(); }

bool ClientSession::holdsLiveConnection() const { return connection_->isConnected() && !connection_->peerHasGone(); }

bool ClientSession::takesRequests() const {
  // A connection lost since connect() still takes the request, which then reports the loss
  // instead of doing nothing.
  return connected_ || connection_->isConnected();
}

bool ClientSession::isServerRevisionAvailable() const { return connection_->isServerRevisionAvailable(); }

QVAPIVersion_enum ClientSession::connectionApiLevel() const { return connection_->connectionApiLevel(); }

void ClientSession::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  connection_->setCancelCallback(std::move(callback));
}

void ClientSession::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  connection_->setProgressCallback(std::move(callback));
}

void ClientSession::setApiCommandInfoSink(ApiCommandInfoSink* sink) {
  sink_ = sink;
  processor_->setApiCommandInfoSink(sink);
}

void ClientSession::execute(ClientCommand& command) { command.accept(*processor_); }

void ClientSession::releasePollBuffers() { processor_->releasePollBuffers(); }

const TimestampManager::Entries& ClientSession::currentTimestamps() const {
  return timestampManager_->currentTimestamps();
}

uint64_t ClientSession::currentTimestamp(const std::string& device) {
  return timestampManager_->currentTimestampForDevice(device);
}

// ---- Server and devices --------------------------------------------------------------------

void ClientSession::update() {
  if (takesRequests()) {
    logCommand<UpdateInfo>();
    connection_->updateDevices();
  }
}

void ClientSession::connectDevice(const std::string& serial, const std::string& interface,
                                  const std::string& parameters) {
  if (takesRequests()) {
    logCommand<ConnectDeviceInfo>(serial, interface);
    connection_->connectDevice(DeviceSerial(serial), toDeviceInterface(interface), parameters);
  }
}

void ClientSession::disconnectDevice(const std::string& serial) {
  if (takesRequests()) {
    logCommand<DisconnectDeviceInfo>(serial);
    connection_->disconnectDevice(DeviceSerial(serial));
  }
}

void ClientSession::sync() {
  logCommand<SyncInfo>();
  connection_->sync();
  processor_->pendingDataReleased();
}

void ClientSession::echoDevice(const std::string& serial) {
  logCommand<EchoDeviceInfo>(serial);
  connection_->echoDevice(DeviceSerial(serial));
  // A data server's echo is a sync.
  processor_->pendingDataReleased();
}

std::vector<std::string> ClientSession::listNodes(const NodePaths& paths, uint32_t flags) {
  logCommand<ListNodesInfo>(paths.asString(), flags);
  return connection_->listNodes(paths, flags);
}

JsonString ClientSession::listNodesJson(const NodePaths& paths, uint32_t flags) {
  logCommand<ListNodesInfo>(paths.asString(), flags);
  return connection_->listNodesJson(paths, flags);
}

bool ClientSession::isDeviceConnected(const std::string& serial) {
  if (connection_->isKt5Server()) {
    return true;
  }
  return listsSerial(getString(NodePath("/qv/devices/connected")), serial);
}

double ClientSession::readDouble(const NodePath& path) {
  logCommand<GetDoubleInfo>(path.string());
  return connection_->getDoubleData(path);
}

double ClientSession::getTimeBase(const std::string& path) {
  static const auto& extractDeviceId =
      neverDestroyed<boost::regex>(R"(^(qv|dev[0-9]+|session)$|^\/(qv|dev[0-9]+|session)\/?.*$)",
                                   boost::regex::icase);
  constexpr char clockBasePath[] = "/qv/clockbase";

  boost::smatch match;
  if (!boost::regex_match(path, match, extractDeviceId)) {
    QV_THROW(QVAPIException("Could not extract device ID from '" + path + "'."));
  }
  const std::string device = match[1].matched ? match[1].str() : match[2].str();
  if (auto cached = timeBases_.find(device); cached != timeBases_.end()) {
    return cached->second;
  }
  // The server's clock node holds ticks per second, a device's node seconds per tick. The
  // expression accepts the server's names in any case, and so does this test.
  const bool server = boost::algorithm::iequals(device, "session") || boost::algorithm::iequals(device, "qv");
  const double timeBase = server
                              ? 1.0 / readDouble(NodePath(clockBasePath))
                              : readDouble(NodePath(makeAbsolutePath(device, "/system/properties/timebase")));
  timeBases_.emplace(device, timeBase);
  return timeBase;
}

double ClientSession::getMaxDemodRate(const std::string& path) {
  const std::string device = extractDeviceFromPath(path);
  if (auto cached = maxDemodRates_.find(device); cached != maxDemodRates_.end()) {
    return cached->second;
  }
  const double rate = readDouble(NodePath("/" + device + "/" + "system/properties/maxdemodrate"));
  maxDemodRates_.emplace(device, rate);
  return rate;
}

std::string ClientSession::getDeviceFamilyFromPath(const std::string& path) {
  const std::string normalized = normalizeCopyPath(path);
  if (isDeviceWildcard(normalized)) {
    QV_THROW(Exception("Device ID must not contain wildcards."));
  }
  const std::string name = extractDeviceName(normalized);
  if (name.size() < 3 || !boost::algorithm::iequals(name.substr(0, 3), "DEV")) {
    return {};
  }
  return toString(getDeviceType(*this, name).family());
}

const ValuePreprocessor* ClientSession::getPreprocessor(const std::string& path) {
  // The rules answer lower-case paths.
  const std::string lower = boost::algorithm::to_lower_copy(path);
  if (!nodeProps_->hasPropIgnoreDevice(lower, NodePropName::preprocessor)) {
    return nullptr;
  }
  return &nodeProps_->getPreprocessor(lower, getDeviceFamilyFromPath(lower));
}

void ClientSession::programRt(const std::string& device, const std::string& memFile) {
  std::vector<char> buffer(maxMemFileSize, 0);
  int used = 0;
  const auto result = readMEMFile(memFile.c_str(), buffer.data(), maxMemFileSize, &used);
  if (result != 0) {
    QV_THROW(Exception("Can't read mem file " + memFile + ". " + memFileError(result)));
  }
  const NodePath program("/" + device + "/cpus/0/program");
  const int64_t available = getInt(program);
  if (available < used) {
    QV_THROW(Exception("Program is too large. Available RAM size " + std::to_string(available) +
                       "bytes, needed " + std::to_string(used) + "bytes."));
  }
  const std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + used);
  logCommand<SetByteInfo>(program.string(), ByteView(bytes));
  setByteImpl(program, bytes, SetValueMode::plain);
}

uint32_t ClientSession::nextTag() noexcept {
  tagCounter_ = followingTag(tagCounter_);
  return tagCounter_;
}

}  // namespace vornak
