#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "modules/common/api_type.hpp"
#include "modules/common/core_module.hpp"
#include "modules/common/core_module_type.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
#include "qvTypes.h"
#include "threading/exception_carrier.hpp"

namespace vornak {

class ClientSession;

// Constructs the module of the type on the session, which must outlive it, and starts its
// worker thread. The module saves below `baseDirectory` (empty: its default folder) in the
// folder `sessionDirectory`. A type without a module throws Exception "Unknown module type
// requested (<type>).".
std::shared_ptr<CoreModule> makeModule(CoreModuleType type, threading::ExceptionCarrier& carrier,
                                       ClientSession& session, const std::string& baseDirectory,
                                       const std::string& sessionDirectory);
// A recorder in the form of the older record call: a fixed duration and poll flags.
std::shared_ptr<CoreModule> makeDeprecatedRecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                         double durationS, PollFlags flags,
                                                         const std::string& baseDirectory,
                                                         const std::string& sessionDirectory);

// The name of the module type in the front end's language (the snake-case names under the
// toolkit style). Throws Exception "Unknown module type requested (<type>)." for a type above 13.
std::string getModuleApiName(CoreModuleType type, ApiType api);
// The module type of a name as the front end calls it; the toolkit and Telnet styles look
// names up among the default ones. Throws Exception "Unknown module type requested (<name>)."
// for a name the front end does not know; names match with case.
CoreModuleType getModuleType(const std::string& name, ApiType api);

std::ostream& operator<<(std::ostream& os, CoreModuleType type);

}  // namespace vornak
