#pragma once

#include <functional>
#include <string>

#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {

// The root scope of every compilation: the predefined constants of the device type. It also
// watches lookups: whether the program used the device sample rate, and a warning for each use
// of a deprecated constant.
class StaticResources : public Resources {
public:
  using WarningCallback = std::function<void(const std::string&)>;

  explicit StaticResources(WarningCallback warningCallback);

  // Defines the constants; once per scope (a second call fails on its first name).
  void init(const AWGCompilerConfig& config, const DeviceConstants& constants);

  Variable* getVariable(const std::string& name) override;

  bool usedDeviceSampleRate = false;

private:
  WarningCallback warningCallback_;
};

}  // namespace vornak
