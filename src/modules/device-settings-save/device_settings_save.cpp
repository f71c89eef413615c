#include "modules/device-settings-save/device_settings_save.hpp"

#include <chrono>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/settings/Settings.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "utils/filesystem/files.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace pt = boost::property_tree;

namespace {

std::string defaultSettingsFolder() {
  const QvFolder folder("WebServer");
  return folder.folderPath(QvFolder::qvFolder(QvFolder::UserSettings), "setting").string();
}

// The device list as the commands use it: lower case, cut at "," with each piece trimmed and
// empty pieces dropped, as the check of a new value reads it.
std::vector<std::string> deviceList(const std::string& text) {
  std::vector<std::string> devices;
  const std::string lower = boost::algorithm::to_lower_copy(text);
  std::size_t start = 0;
  while (start <= lower.size()) {
    const std::size_t end = std::min(lower.find(',', start), lower.size());
    std::string piece = boost::algorithm::trim_copy(lower.substr(start, end - start));
    if (!piece.empty()) {
      devices.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return devices;
}

// A file that exists and does not parse is an error for a save, which would otherwise overwrite it.
pt::ptree loadForSave(const std::string& file) { return loadXmlFileStrict(file); }

}  // namespace

DeviceSettingsSave::DeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session,
                                       const std::string& directory, const std::string& extra)
    : BasicCoreModule(moduleName, carrier, session, directory, extra) {
  ModuleParamFactory factory(params_, paramMutex_);
  factory.makeParam(deviceParam_, "device", ParamLimits<std::string>{}, std::string(), &device_, *this,
                    &DeviceSettingsSave::onChangeDevice, paramOrdinary);
  factory.makeParam(finishedParam_, "finished", ParamLimits<long long>{0, 1, nullptr, nullptr}, 0LL,
                    paramOrdinary | paramReadOnly);
  factory.makeParam(pathParam_, "path", ParamLimits<std::string>{}, defaultSettingsFolder(), &path_, *this,
                    &DeviceSettingsSave::updatePathAndFilename, paramOrdinary);
  factory.makeParam(filenameParam_, "filename", ParamLimits<std::string>{}, std::string("settings"), &filename_,
                    *this, &DeviceSettingsSave::updatePathAndFilename, paramOrdinary);
  factory.makeParam(commandParam_, "command", ParamLimits<std::string>{}, std::string(), &command_, paramOrdinary);
  factory.makeParam(throwOnErrorParam_, "throwonerror", ParamLimits<long long>{0, 2, nullptr, nullptr}, 1LL,
                    paramOrdinary);
  factory.makeParam(errorTextParam_, "errortext", ParamLimits<std::string>{}, std::string(),
                    paramOrdinary | paramReadOnly);
  updatePathAndFilename();
}

DeviceSettingsSave::~DeviceSettingsSave() {
  try {
    stop();
  } catch (const std::exception&) {
    // The thread's failure belonged to a command whose caller is gone.
  }
}

void DeviceSettingsSave::pre() { setPriority(Priority::elevated); }

bool DeviceSettingsSave::doTimestamp(uint64_t& stamp) {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(moduleMutex_);
    count = finishedCount_;
  }
  return getTimeStampImpl(stamp, count);
}

void DeviceSettingsSave::readSpecifics(CoreNodeTree& tree) {
  std::lock_guard lock(moduleMutex_);
  if (finished_) {
    tree.clear();
    tree.swap(nodes_);
  }
}

void DeviceSettingsSave::resetState() {
  if (deviceParam_->getString().empty()) {
    QV_THROW(QVAPIException("Device has not been set. The parameter " + deviceParam_->localPath() +
                            " must be set to a device ID in order for the device settings module to work."));
  }
  finishedParam_->forceSet(0);
}

void DeviceSettingsSave::onChangeDevice() {
  const std::string list = deviceParam_->getString();
  // Read as the commands read it: empty pieces, also a trailing one, are no devices.
  if (!isWellFormedDeviceList(deviceList(list))) {
    QV_THROW(QVAPIException("One or more device serials in device list '" + list + "' is ill formed"));
  }
}

void DeviceSettingsSave::updatePathAndFilename() {
  std::string name = filenameParam_ ? filenameParam_->getString() : filename_;
  name += ".xml";
  xmlUnescape(name);
  xmlEscapeCritical(name);
  sanitizeFilename(name);
  const std::string folder = pathParam_ ? pathParam_->getString() : path_;
  settingsFile_ = (boost::filesystem::path(folder) / name).string();
}

void DeviceSettingsSave::run() {
  handleExternalRequests();
  if (!finished_) {
    struct FinishCommand {
      DeviceSettingsSave& module;
      ~FinishCommand() {
        std::lock_guard lock(module.moduleMutex_);
        module.finished_ = true;
        ++module.finishedCount_;
        module.finishedParam_->forceSet(1);
      }
    } finish{*this};
    runCommand();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void DeviceSettingsSave::runCommand() {
  const auto devices = deviceList(deviceParam_->getString());
  const std::string command = commandParam_->getString();
  {
    // Every command starts from an empty tree, so a save writes the values it has just read.
    std::lock_guard lock(moduleMutex_);
    nodes_.clear();
  }
  if (command == "read") {
    readCommand(devices);
  } else if (command == "save") {
    saveCommand(devices);
  } else if (command == "load") {
    loadCommand(devices);
  }
}

void DeviceSettingsSave::readCommand(const std::vector<std::string>& devices) {
  try {
    for (const auto& device : devices) {
      logging::status() << "Getting device settings of /" << device;
      readDeviceSettings(session(), nodes_, device);
      errorTextParam_->setWithoutCallback("");
      if (isStopRequested()) {
        break;
      }
    }
  } catch (const Exception& e) {
    if (e.code() == QV_ERROR_CONNECTION) {
      // A lost connection ends the run as it is, whatever this module's own reporting says.
      errorTextParam_->setWithoutCallback("Error during device settings read-out.");
      throw;
    }
    reportFailure("Error during device settings read-out", e.info());
  }
}

void DeviceSettingsSave::saveCommand(const std::vector<std::string>& devices) {
  try {
    try {
      pt::ptree document = loadForSave(settingsFile_);
      if (!document.empty() && document.find("settings") == document.not_found() &&
          document.find("deviceSettings") == document.not_found()) {
        reportFailure("Settings file " + settingsFile_ + " is an old format file containing only ui settings.");
        return;
      }
      auto settings = document.find("settings");
      pt::ptree& parent = settings == document.not_found() ? document : settings->second;
      parent.erase("deviceSettings");
      for (const auto& device : devices) {
        if (isStopRequested()) {
          // An interrupted save leaves the file as it was.
          logging::warning() << "Saving of settings interrupted";
          return;
        }
        appendDeviceElement(session(), document, nodes_, device);
      }
      const auto folder = boost::filesystem::path(settingsFile_).parent_path();
      if (!folder.empty()) {
        makeDirectories(folder);
      }
      ptreeToFile(document, settingsFile_);
      errorTextParam_->setWithoutCallback("");
    } catch (const Exception& e) {
      // In the words of the module saves: the folder or file, and why.
      reportFailure("Error during saving of settings", e.what());
    }
  } catch (const QVAPIException&) {
    throw;
  } catch (const std::exception& e) {
    reportFailure("Error saving settings", e.what());
  }
}

void DeviceSettingsSave::loadCommand(const std::vector<std::string>& devices) {
  try {
    try {
      boost::system::error_code error;
      if (!boost::filesystem::exists(settingsFile_, error)) {
        reportFailure("Settings file " + settingsFile_ + " does not exist.");
        return;
      }
      const pt::ptree document = utils::filesystem::readXml(settingsFile_, pt::xml_parser::trim_whitespace);
      if (devices.size() == 1) {
        const std::string& device = devices.front();
        const auto type = getDeviceType(session(), device);
        const auto element = getSettingsNodeWithAttribute(document, "deviceSettings", "deviceType", toString(type));
        if (!element) {
          reportFailure("Settings file " + settingsFile_ + " does not contain suitable device settings for device " +
                        device);
          return;
        }
        applySettingsToDevice(session(), element, device);
        errorTextParam_->setWithoutCallback("");
        return;
      }
      for (const auto& device : devices) {
        if (isStopRequested()) {
          return;
        }
        const auto element = getSettingsNodeWithAttribute(document, "deviceSettings", "deviceSerial", device);
        if (!element) {
          reportFailure("Settings file " + settingsFile_ + " does not contain device settings for device " + device);
          continue;
        }
        applySettingsToDevice(session(), element, device);
        errorTextParam_->setWithoutCallback("");
      }
    } catch (const Exception& e) {
      reportFailure("Error during loading of settings", e.info());
    }
  } catch (const QVAPIException&) {
    throw;
  } catch (const std::exception& e) {
    reportFailure("Error loading settings", e.what());
  }
}

void DeviceSettingsSave::reportFailure(const std::string& text, const std::string& description) {
  errorTextParam_->setWithoutCallback(text + ".");
  const std::string reported = text + ": " + description;
  const auto mode = throwOnErrorParam_->getInt();
  if (mode == 1) {
    QV_THROW(QVAPIException(reported));
  }
  if (mode == 0) {
    logging::error() << reported;
  }
}

void DeviceSettingsSave::reportFailure(const std::string& text) {
  errorTextParam_->setWithoutCallback(text);
  const auto mode = throwOnErrorParam_->getInt();
  if (mode == 1) {
    QV_THROW(QVAPIException(text));
  }
  if (mode == 0) {
    logging::error() << text;
  }
}

}  // namespace vornak
