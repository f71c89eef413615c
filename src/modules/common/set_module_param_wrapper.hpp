#pragma once

#include <complex>
#include <memory>
#include <string>

#include "modules/common/module_param.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "threading/task_queue.hpp"

namespace vornak::detail {

// A queued write of a caller's value to a parameter, run later on the module thread through
// the parameter's ordinary set operation. A value the parameter's kind does not take (text on
// a number, a complex anywhere, a scalar on a vector and back) is refused with
// QVTypeMismatchException "Cannot set a <value> to a <type> module parameter for the node
// <local path>.", and the parameter keeps its value; so is NaN on a number ("Cannot set NaN to
// a <type> module parameter for the node <local path>."), and a number outside a range that
// refuses (`refusedOutside`), with QVOutOfRangeException. An integer on a double parameter
// becomes the nearest double; a double on an integer parameter is truncated toward zero. The
// task describes itself by the parameter's local path.
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, std::string value);
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, long long value);
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, double value);
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, std::complex<double> value);
// The task's copy shares the vector's buffers.
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, const CoreVectorData& value);

}  // namespace vornak::detail
