#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"

#include <utility>

#include <boost/algorithm/string/predicate.hpp>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

std::string AWGCompilerConfig::getAwgDeviceTypeString(AwgDeviceType type) {
  switch (type) {
    case AWG_DEVICE_OSTREL:
      return "VRXLI";
    case AWG_DEVICE_PALLUN:
      return "PBAWG";
    case AWG_DEVICE_TARVIK:
      return "VRXQA";
    case AWG_DEVICE_MORSK_QA:
      return "WQTQA";
    case AWG_DEVICE_MORSK_SG:
      return "WQTSG";
    case AWG_DEVICE_MORSK_QC_SG:
      return "WQTQC (SG)";
    default:
      return "";
  }
}

AwgDeviceType AWGCompilerConfig::getAwgDeviceTypeFromString(const std::string& name) {
  static const std::pair<const char*, AwgDeviceType> names[] = {
      {"ostrel", AWG_DEVICE_OSTREL},     {"pallun", AWG_DEVICE_PALLUN},
      {"tarvik", AWG_DEVICE_TARVIK},     {"morsk_qa", AWG_DEVICE_MORSK_QA},
      {"morsk_sg", AWG_DEVICE_MORSK_SG}, {"morsk_qc_sg", AWG_DEVICE_MORSK_QC_SG},
  };
  // ASCII folding, whatever locale the host process set.
  for (const auto& [text, type] : names) {
    if (boost::algorithm::iequals(name, text, std::locale::classic())) {
      return type;
    }
  }
  QV_THROW(QVAWGCompilerException(ErrorMessages::format(MSG_UNKNOWN_TARGET_DEVICE, name)));
}

std::string AWGCompilerConfig::getChannelGroupingModeString() const {
  if (deviceType != AWG_DEVICE_PALLUN) {
    return "";
  }
  switch (channelGrouping) {
    case 1:
      return "4x2";
    case 2:
      return "2x4";
    case 4:
      return "1x8";
    default:
      return "";
  }
}

}  // namespace vornak
