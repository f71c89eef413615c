#pragma once

#include <string>

#include "modules/common/module_param_factory.hpp"

namespace vornak {

// The seven "save/" parameters of a saving module.
struct ModuleSaveNodes {
  static const ModuleNode<long long>& fileFormat;
  static const ModuleNode<std::string>& directory;
  static const ModuleNode<std::string>& fileName;
  static const ModuleNode<std::string>& csvSeparator;
  static const ModuleNode<std::string>& csvLocale;
  static const ModuleNode<long long>& save;
  static const ModuleNode<long long>& saveOnRead;
};

}  // namespace vornak
