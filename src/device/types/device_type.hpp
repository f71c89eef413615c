#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "device/common/device_family.hpp"
#include "device/types/device_option.hpp"

namespace vornak {

// Instrument models. Codes 1, 4, 9, 12, 15, 23 and 26 stand for a family without a more
// precise model.
enum class DeviceTypeCode : std::uint32_t {
  none = 0,
  KT5 = 1,
  KT5LI = 2,
  KT5IS = 3,
  VRX = 4,
  VRXLI = 5,
  VRXAWG = 6,
  VRXQA = 7,
  VRXIA = 8,
  JN = 9,
  JNLI = 10,
  JNIA = 11,
  PBAWG = 12,
  PBAWG4 = 13,
  PBAWG8 = 14,
  WQT = 15,
  WQTQA2 = 16,
  WQTQA4 = 17,
  WQTSG4 = 18,
  WQTSG8 = 19,
  WQTQC = 20,
  WQTLI = 21,
  CRNV = 22,
  WQTACC = 23,
  WQTPPC2 = 24,
  WQTPPC4 = 25,
  YTG = 26,
  YTGLI = 27,
  RIRAZA = 28,  // mock hardware
  QUENRA = 29,  // the VOLK instruments
  unknown = 30,
};

std::string toString(DeviceTypeCode code);
std::ostream& operator<<(std::ostream& os, DeviceTypeCode code);
// Exact model text; the empty text and "none" give none, anything unrecognised unknown.
DeviceTypeCode toDeviceTypeCode(const std::string& text);
// Every model code, none and unknown left out, ascending.
const boost::container::flat_set<DeviceTypeCode>& allDevices();

namespace detail {

class DeviceTypeImpl {
public:
  DeviceTypeImpl() : DeviceTypeImpl(DeviceTypeCode::none, DeviceFamily::none) {}
  DeviceTypeImpl(DeviceTypeCode code, DeviceFamily family)
      : code_(code), family_(family), options_(family) {}
  DeviceTypeImpl(DeviceTypeCode code, DeviceFamily family, DeviceOptionSet options)
      : code_(code), family_(family), options_(std::move(options)) {}
  DeviceTypeImpl(const DeviceTypeImpl&) = default;
  DeviceTypeImpl(DeviceTypeImpl&&) = default;
  DeviceTypeImpl& operator=(const DeviceTypeImpl&) = delete;
  virtual ~DeviceTypeImpl() = default;

  // Subclasses differ only in how they are built, so a plain copy is an exact clone.
  virtual std::unique_ptr<DeviceTypeImpl> doClone() const {
    return std::make_unique<DeviceTypeImpl>(code_, family_, options_);
  }

  DeviceTypeCode code() const { return code_; }
  DeviceFamily family() const { return family_; }
  const DeviceOptionSet& options() const { return options_; }
  bool hasOption(DeviceOption option) const { return options_.contains(option); }

private:
  DeviceTypeCode code_;
  DeviceFamily family_;
  DeviceOptionSet options_;
};

// A model as a server reports it: code from the exact text, family from its prefix, and the
// option texts that parse in that family.
class GenericDeviceType : public DeviceTypeImpl {
public:
  GenericDeviceType(const std::string& name, const std::vector<std::string>& optionNames);
};

class UnknownDevice : public DeviceTypeImpl {
public:
  UnknownDevice() : DeviceTypeImpl(DeviceTypeCode::unknown, DeviceFamily::unknown) {}
};

// The type of a device known only by its family.
template <DeviceTypeCode Code, DeviceFamily Family>
class FamilyDefault : public DeviceTypeImpl {
public:
  FamilyDefault() : DeviceTypeImpl(Code, Family) {}
};

using Kt5 = FamilyDefault<DeviceTypeCode::KT5, DeviceFamily::KT5>;
using Vrx = FamilyDefault<DeviceTypeCode::VRX, DeviceFamily::VRX>;
using Jn = FamilyDefault<DeviceTypeCode::JN, DeviceFamily::JN>;
using Pbawg = FamilyDefault<DeviceTypeCode::PBAWG, DeviceFamily::PBAWG>;
using Wqt = FamilyDefault<DeviceTypeCode::WQT, DeviceFamily::WQT>;
using Crnv = FamilyDefault<DeviceTypeCode::CRNV, DeviceFamily::CRNV>;
using Wqtacc = FamilyDefault<DeviceTypeCode::WQTACC, DeviceFamily::WQTACC>;
using Ytg = FamilyDefault<DeviceTypeCode::YTG, DeviceFamily::YTG>;
using Volk = FamilyDefault<DeviceTypeCode::QUENRA, DeviceFamily::QUENRA>;

class Riraza : public DeviceTypeImpl {
public:
  Riraza()
      : DeviceTypeImpl(DeviceTypeCode::RIRAZA, DeviceFamily::RIRAZA,
                       DeviceOptionSet({DeviceOption::MockOption}, DeviceFamily::RIRAZA)) {}
};

}  // namespace detail

class DeviceType;

namespace detail {

// Makes the default type of one family.
class DeviceFamilyFactory {
public:
  virtual ~DeviceFamilyFactory() = default;
  virtual std::unique_ptr<DeviceTypeImpl> makeDefault() const = 0;
  DeviceType makeDeviceType() const;
};

// Any value that is not 0 or a single known family gives the factory of the unknown type.
std::unique_ptr<DeviceFamilyFactory> makeDeviceFamilyFactory(DeviceFamily family);

}  // namespace detail

// A device's model, family and options. A value: copies clone the implementation.
class DeviceType {
public:
  DeviceType() : impl_(std::make_unique<detail::DeviceTypeImpl>()) {}
  explicit DeviceType(DeviceFamily family);
  DeviceType(const std::string& name, const std::vector<std::string>& optionNames);
  // `optionsText` holds one option name per line.
  DeviceType(const std::string& name, const std::string& optionsText);
  explicit DeviceType(std::unique_ptr<detail::DeviceTypeImpl> impl) : impl_(std::move(impl)) {}

  DeviceType(const DeviceType& other) : impl_(other.impl_->doClone()) {}
  DeviceType& operator=(const DeviceType& other) {
    if (this != &other) {
      impl_ = other.impl_->doClone();
    }
    return *this;
  }
  DeviceType(DeviceType&&) noexcept = default;
  DeviceType& operator=(DeviceType&&) noexcept = default;
  void swap(DeviceType& other) noexcept { impl_.swap(other.impl_); }

  const detail::DeviceTypeImpl& deviceType() const { return *impl_; }
  DeviceFamily family() const { return impl_->family(); }
  DeviceTypeCode code() const { return impl_->code(); }
  const DeviceOptionSet& options() const { return impl_->options(); }
  bool hasOption(DeviceOption option) const { return impl_->hasOption(option); }

  // A type without a model belongs only to the empty mask.
  bool belongsTo(DeviceFamily mask) const;
  std::string toString() const { return vornak::toString(code()); }
  void print(std::ostream& os) const { os << code(); }

private:
  std::unique_ptr<detail::DeviceTypeImpl> impl_;
};

// Types compare by model code only.
inline bool operator==(const DeviceType& a, const DeviceType& b) { return a.code() == b.code(); }
inline bool operator<(const DeviceType& a, const DeviceType& b) { return a.code() < b.code(); }
std::ostream& operator<<(std::ostream& os, const DeviceType& type);
std::string toString(const DeviceType& type);
inline bool hasOption(const DeviceType& type, const DeviceOption& option) {
  return type.hasOption(option);
}
std::string getOptionsAsString(const DeviceType& type, const std::string& separator);

bool isDefined(const DeviceType& type);
bool isIa(const DeviceType& type);
bool isJnia(const DeviceType& type);
bool isVrxqa(const DeviceType& type);
bool isWqtqa(const DeviceType& type);
bool isWqtsg(const DeviceType& type);
bool isWqtqc(const DeviceType& type);
bool isWqtppc(const DeviceType& type);
bool isWqtli(const DeviceType& type);
bool isYtgli(const DeviceType& type);
bool hasJn(const DeviceType& type);

}  // namespace vornak
