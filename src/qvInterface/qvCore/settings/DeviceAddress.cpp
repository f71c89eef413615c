// Parsing of the device address texts that users type, and the connection parameters they
// imply.
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"

namespace vornak {
namespace {

using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;

[[noreturn]] void throwAddressError(const char* message) {
  QV_THROW(QVAPIException(message, QV_ERROR_DEVICE_NOT_FOUND));
}

// A prefix the address pattern admitted: a family name and a dash, in any letter case.
DeviceFamily familyOfPrefix(const std::string& prefix) {
  return toDeviceFamily(detail::asciiToUpper(prefix.substr(0, prefix.size() - 1)));
}

DeviceFamily familyOfSerial(unsigned serial) {
  static constexpr std::pair<bool (*)(unsigned), DeviceFamily> tests[] = {
      {isKt5Serial, DeviceFamily::KT5},     {isVrxSerial, DeviceFamily::VRX},
      {isJnSerial, DeviceFamily::JN},       {isPbawgSerial, DeviceFamily::PBAWG},
      {isCrnvSerial, DeviceFamily::CRNV},   {isWqtSerial, DeviceFamily::WQT},
      {isWqtaccSerial, DeviceFamily::WQTACC}, {isYtgSerial, DeviceFamily::YTG},
  };
  for (const auto& [test, family] : tests) {
    if (test(serial)) {
      return family;
    }
  }
  return DeviceFamily::none;
}

void setPort(Info& info, const boost::ssub_match& port) {
  info.flags |= Info::hasPort;
  info.port = boost::lexical_cast<std::uint16_t>(port.str());
}

bool parseIpAddress(const std::string& address, Info& info) {
  static const auto& ipAndPort = neverDestroyed<boost::regex>(
      R"(^(?<ip>(?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::(?<port>[0-9]+))?$)", boost::regex::perl);
  boost::smatch match;
  if (!boost::regex_match(address, match, ipAndPort)) {
    return false;
  }
  if (!match["port"].matched) {
    throwAddressError("Plain IP should be provided with explicit port number.");
  }
  info.flags = Info::hasHost;
  info.host = match["ip"].str();
  setPort(info, match["port"]);
  return true;
}

bool parseDeviceHost(const std::string& address, Info& info) {
  static const auto& deviceHostAndPort = neverDestroyed<boost::regex>(
      R"(^(?<prefix>(kt5-|vrx-|jn-|pbawg-|wqt-|crnv-|wqtacc-|ytg-))?(?<dev>(dev))(?<serial>([0-9]+))(?<domain>(\.[^:]*))?(?::(?<port>([0-9]+)))?$)",
      boost::regex::perl | boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(address, match, deviceHostAndPort)) {
    return false;
  }
  if (!match["dev"].matched || !match["serial"].matched) {
    throwAddressError("Illegal match for device serial string.");
  }
  info.serial = boost::lexical_cast<std::uint32_t>(match["serial"].str());
  const bool prefixed = match["prefix"].matched;
  info.family = prefixed ? familyOfPrefix(match["prefix"].str()) : familyOfSerial(info.serial);
  info.flags = info.family == DeviceFamily::none ? Info::hasSerial
                                                 : Info::hasFamily | Info::hasSerial;
  if (match["domain"].matched) {
    if (!prefixed) {
      throwAddressError("Use prefixed device name (e.g. 'jn-devNNN') in hostname context.");
    }
    info.flags |= Info::hasHost;
    info.host = match["prefix"].str() + match["dev"].str() + match["serial"].str() +
                match["domain"].str();
  }
  if (match["port"].matched) {
    setPort(info, match["port"]);
  }
  return true;
}

void parseAnyHost(const std::string& address, Info& info) {
  static const auto& hostAndPort = neverDestroyed<boost::regex>(R"(^(?<host>([^:]+))(?::(?<port>([0-9]+)))?$)",
                                                                boost::regex::perl | boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(address, match, hostAndPort)) {
    throwAddressError("No valid device serial string.");
  }
  if (!match["host"].matched) {
    throwAddressError("Illegal match for device host string.");
  }
  info.flags = Info::hasHost;
  info.host = match["host"].str();
  if (match["port"].matched) {
    logging::debug() << "Port is specified. Will force port.";
    setPort(info, match["port"]);
  }
}

bool knowsFamily(const Info& info, DeviceFamily family) {
  return (info.flags & Info::hasFamily) && info.family == family;
}

}  // namespace

Info CoreDefaultDeviceConnectivity::parseDeviceAddress(const std::string& address) {
  Info info;
  if (!parseIpAddress(address, info) && !parseDeviceHost(address, info)) {
    parseAnyHost(address, info);
  }
  return info;
}

std::string CoreDefaultDeviceConnectivity::getHost(const Info& info) {
  if (info.flags & Info::hasHost) {
    return info.host;
  }
  // JN instruments run their own data server and announce themselves by name.
  if (knowsFamily(info, DeviceFamily::JN)) {
    return "jn-dev" + std::to_string(info.serial);
  }
  return "127.0.0.1";
}

std::uint16_t CoreDefaultDeviceConnectivity::getPort(const Info& info) {
  if (info.flags & Info::hasPort) {
    return info.port;
  }
  return knowsFamily(info, DeviceFamily::KT5) ? 8005 : 8004;
}

QVAPIVersion_enum CoreDefaultDeviceConnectivity::getAPILevel(const Info& info) {
  return knowsFamily(info, DeviceFamily::KT5) ? QV_API_LEVEL1 : QV_API_LEVEL6;
}

std::vector<std::string> CoreDefaultDeviceConnectivity::getInterfaces(const Info& info) {
  if (info.flags & Info::fromDiscovery) {
    return info.interfaces;
  }
  if (!(info.flags & Info::hasFamily)) {
    return {};
  }
  switch (info.family) {
    case DeviceFamily::KT5: return {"USB"};
    case DeviceFamily::JN: return {"PCIe"};
    case DeviceFamily::VRX:
    case DeviceFamily::PBAWG:
    case DeviceFamily::WQT:
    case DeviceFamily::CRNV:
    case DeviceFamily::YTG: return {"USB", "1GbE"};
    case DeviceFamily::WQTACC: return {"1GbE"};
    default: return {};
  }
}

}  // namespace vornak
