/*
 * Builds DeviceType values from a reported model name or from a bare family, and answers questions
 * about them. A name gets its code from an exact table lookup and its family from
 * toDeviceFamily(), after which its options are parsed for that family. A bare family goes through
 * a factory that makes the family's default implementation. Either way DeviceType owns the
 * resulting implementation, and the predicates at the end read only its code, family and options.
 * The text table, the reverse map and allDevices() rely on the codes running from 0 to unknown
 * without gaps.
 */
#include "device/types/device_type.hpp"

#include <initializer_list>
#include <unordered_map>

#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

// Indexed by code; the last entry is also the text of every code beyond the table.
constexpr const char* codeTexts[] = {
    "",       "KT5",    "KT5LI",  "KT5IS",  "VRX",     "VRXLI",   "VRXAWG", "VRXQA",
    "VRXIA",  "JN",     "JNLI",   "JNIA",   "PBAWG",   "PBAWG4",  "PBAWG8", "WQT",
    "WQTQA2", "WQTQA4", "WQTSG4", "WQTSG8", "WQTQC",   "WQTLI",   "CRNV",   "WQTACC",
    "WQTPPC2", "WQTPPC4", "YTG",  "YTGLI",  "RIRAZA",  "QUENRA",  "unknown",
};
// Serves as both the table's last index and the loop limit below, so a new model must go before
// unknown in the enumeration and at the same place in the table.
constexpr auto unknownIndex = static_cast<std::size_t>(DeviceTypeCode::unknown);

// Needs only a default constructor from Impl, which fixes the code, family and options of the type
// it makes.
template <typename Impl>
class FactoryOf : public detail::DeviceFamilyFactory {
public:
  std::unique_ptr<detail::DeviceTypeImpl> makeDefault() const override {
    return std::make_unique<Impl>();
  }
};

bool codeIn(const DeviceType& type, std::initializer_list<DeviceTypeCode> codes) {
  for (auto code : codes) {
    if (type.code() == code) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string toString(DeviceTypeCode code) {
  const auto i = static_cast<std::size_t>(code);
  // Code 99, for example, is clamped to index 30 and gives "unknown", while none gives the empty
  // text, which toDeviceTypeCode() reads back as none.
  return codeTexts[i < unknownIndex ? i : unknownIndex];
}

std::ostream& operator<<(std::ostream& os, DeviceTypeCode code) { return os << toString(code); }

DeviceTypeCode toDeviceTypeCode(const std::string& text) {
  if (text.empty()) {
    return DeviceTypeCode::none;
  }
  static const auto& deviceTypeCodes = neverDestroyed<std::unordered_map<std::string, DeviceTypeCode>>([] {
    // Index 0 is left out of the loop because its text is empty and was handled above; "none" is
    // added by hand as a second spelling. The loop includes "unknown", so that text is found like
    // a model. Case matters: "kt5" is not found and gives unknown.
    std::unordered_map<std::string, DeviceTypeCode> m{{"none", DeviceTypeCode::none}};
    for (std::size_t i = 1; i <= unknownIndex; ++i) {
      m.emplace(codeTexts[i], static_cast<DeviceTypeCode>(i));
    }
    return m;
  }());
  auto it = deviceTypeCodes.find(text);
  return it == deviceTypeCodes.end() ? DeviceTypeCode::unknown : it->second;
}

const boost::container::flat_set<DeviceTypeCode>& allDevices() {
  static const auto& allDevicesSet = neverDestroyed<boost::container::flat_set<DeviceTypeCode>>([] {
    boost::container::flat_set<DeviceTypeCode> set;
    // Starts after none and stops before unknown, which leaves codes 1 to 29. They arrive in
    // ascending order, so each insertion into the sorted set lands at its end.
    for (std::size_t i = 1; i < unknownIndex; ++i) {
      set.insert(static_cast<DeviceTypeCode>(i));
    }
    return set;
  }());
  return allDevicesSet;
}

namespace detail {

namespace {
// Works out code and family before the options, because the options are parsed for the family, and
// returns a finished value from which GenericDeviceType can initialise its base.
DeviceTypeImpl makeGeneric(const std::string& name, const std::vector<std::string>& optionNames) {
  const DeviceTypeCode code = toDeviceTypeCode(name);
  const DeviceFamily family = toDeviceFamily(name);
  // A type without a model takes no options, whatever `optionNames` holds. An unrecognised name
  // does keep its family and options, although its code is unknown.
  if (code == DeviceTypeCode::none) {
    return DeviceTypeImpl(code, family);
  }
  return DeviceTypeImpl(code, family, toDeviceOptions(optionNames, family));
}
}  // namespace

GenericDeviceType::GenericDeviceType(const std::string& name,
                                     const std::vector<std::string>& optionNames)
    : DeviceTypeImpl(makeGeneric(name, optionNames)) {}

// Defined here because DeviceType is still an incomplete type where the header declares the
// factory.
DeviceType DeviceFamilyFactory::makeDeviceType() const { return DeviceType(makeDefault()); }

std::unique_ptr<DeviceFamilyFactory> makeDeviceFamilyFactory(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::none: return std::make_unique<FactoryOf<DeviceTypeImpl>>();
    case DeviceFamily::KT5: return std::make_unique<FactoryOf<Kt5>>();
    case DeviceFamily::VRX: return std::make_unique<FactoryOf<Vrx>>();
    case DeviceFamily::JN: return std::make_unique<FactoryOf<Jn>>();
    case DeviceFamily::PBAWG: return std::make_unique<FactoryOf<Pbawg>>();
    case DeviceFamily::WQT: return std::make_unique<FactoryOf<Wqt>>();
    case DeviceFamily::CRNV: return std::make_unique<FactoryOf<Crnv>>();
    case DeviceFamily::RIRAZA: return std::make_unique<FactoryOf<Riraza>>();
    case DeviceFamily::WQTACC: return std::make_unique<FactoryOf<Wqtacc>>();
    case DeviceFamily::YTG: return std::make_unique<FactoryOf<Ytg>>();
    case DeviceFamily::QUENRA: return std::make_unique<FactoryOf<Volk>>();
    // Also the branch for DeviceFamily::unknown itself.
    default: return std::make_unique<FactoryOf<UnknownDevice>>();
  }
}

}  // namespace detail

// The temporary factory lives until the end of the full expression, long enough for the new type
// to be moved out of it.
DeviceType::DeviceType(DeviceFamily family)
    : DeviceType(detail::makeDeviceFamilyFactory(family)->makeDeviceType()) {}

DeviceType::DeviceType(const std::string& name, const std::vector<std::string>& optionNames)
    : impl_(std::make_unique<detail::GenericDeviceType>(name, optionNames)) {}

DeviceType::DeviceType(const std::string& name, const std::string& optionsText)
    : DeviceType(name, splitDeviceOptions(optionsText)) {}

bool DeviceType::belongsTo(DeviceFamily mask) const {
  // An intersection with the empty mask is empty, so the test below could never match it; the type
  // without a model therefore needs its own rule. For other types a mask may combine families: KT5
  // | VRX accepts a type of either one, and an empty mask accepts none of them.
  if (code() == DeviceTypeCode::none) {
    return mask == DeviceFamily::none;
  }
  return (mask & family()) != DeviceFamily::none;
}

std::ostream& operator<<(std::ostream& os, const DeviceType& type) {
  type.print(os);
  return os;
}

std::string toString(const DeviceType& type) { return type.toString(); }

// Uses the type's own family for the texts. A KT5 type with MultiFrequency and Digitizer and a
// comma as separator gives "DIGI,MULTIF5", sorted by text and not by option value.
std::string getOptionsAsString(const DeviceType& type, const std::string& separator) {
  return toString(type.options(), type.family(), separator);
}

// An unknown model counts as defined; only none does not.
bool isDefined(const DeviceType& type) { return type.code() != DeviceTypeCode::none; }
// Either the model or the installed option is enough, so a VRXLI with ImpedanceAnalysis qualifies.
// isJnia() looks at the model alone.
bool isIa(const DeviceType& type) {
  return codeIn(type, {DeviceTypeCode::VRXIA, DeviceTypeCode::JNIA}) ||
         type.hasOption(DeviceOption::ImpedanceAnalysis);
}
bool isJnia(const DeviceType& type) { return type.code() == DeviceTypeCode::JNIA; }
bool isVrxqa(const DeviceType& type) { return type.code() == DeviceTypeCode::VRXQA; }
// WQTQC is included here and also has its own test in isWqtqc(), so the two overlap; isWqtsg()
// does not accept it.
bool isWqtqa(const DeviceType& type) {
  return codeIn(type, {DeviceTypeCode::WQTQA2, DeviceTypeCode::WQTQA4, DeviceTypeCode::WQTQC});
}
bool isWqtsg(const DeviceType& type) {
  return codeIn(type, {DeviceTypeCode::WQTSG4, DeviceTypeCode::WQTSG8});
}
bool isWqtqc(const DeviceType& type) { return type.code() == DeviceTypeCode::WQTQC; }
bool isWqtppc(const DeviceType& type) {
  return codeIn(type, {DeviceTypeCode::WQTPPC2, DeviceTypeCode::WQTPPC4});
}
bool isWqtli(const DeviceType& type) { return type.code() == DeviceTypeCode::WQTLI; }
bool isYtgli(const DeviceType& type) { return type.code() == DeviceTypeCode::YTGLI; }
// The family decides which option counts: a JN type that has JnCore but not JnPlus gives false,
// while a VRX type with JnCore gives true.
bool hasJn(const DeviceType& type) {
  return type.hasOption(type.family() == DeviceFamily::JN ? DeviceOption::JnPlus
                                                          : DeviceOption::JnCore);
}

}  // namespace vornak
