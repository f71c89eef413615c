/*
 * Builds the node descriptions that give each "save/" parameter its path, its limits, its default
 * and its flag. Every public reference is bound to an object from neverDestroyed, so code
 * elsewhere reads the descriptions through ModuleSaveNodes.
 */
#include "modules/common/module_save_nodes.hpp"

#include "foundation/never_destroyed.hpp"

namespace vornak {

// Format numbers: 0 MAT, 1 CSV, 2 ZView, 3 SXM, 4 HDF5.
const ModuleNode<long long>& ModuleSaveNodes::fileFormat =
    neverDestroyed<ModuleNode<long long>>({"save/fileformat", {0, 4, nullptr, nullptr}, 0, paramOrdinary});
// The default is the module's base directory, given when the parameter is made.
const ModuleNode<std::string>& ModuleSaveNodes::directory =
    neverDestroyed<ModuleNode<std::string>>({"save/directory", {}, "", paramOrdinary});
const ModuleNode<std::string>& ModuleSaveNodes::fileName =
    neverDestroyed<ModuleNode<std::string>>({"save/filename", {}, "", paramOrdinary});
// The defaults ";" here and "C" below equal the initial values of csvSeparator_ and csvLocale_ in
// ModuleSave, so a change to one belongs in both places.
const ModuleNode<std::string>& ModuleSaveNodes::csvSeparator =
    neverDestroyed<ModuleNode<std::string>>({"save/csvseparator", {}, ";", paramOrdinary});
const ModuleNode<std::string>& ModuleSaveNodes::csvLocale =
    neverDestroyed<ModuleNode<std::string>>({"save/csvlocale", {}, "C", paramOrdinary});
const ModuleNode<long long>& ModuleSaveNodes::save =
    neverDestroyed<ModuleNode<long long>>({"save/save", {0, 1, nullptr, nullptr}, 0, paramOrdinary});
const ModuleNode<long long>& ModuleSaveNodes::saveOnRead =
    neverDestroyed<ModuleNode<long long>>({"save/saveonread", {0, 1, nullptr, nullptr}, 0, paramOrdinary});

}  // namespace vornak
