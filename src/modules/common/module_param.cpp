#include "modules/common/module_param.hpp"

#include <cmath>
#include <sstream>

#include <boost/format.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

constexpr std::uint32_t chunkDataFlag = 16;

// A caller-given format may name the arguments by position and need not use all of them.
boost::format tolerantFormatter(const char* format) {
  boost::format formatter(format);
  formatter.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
  return formatter;
}

template <class T>
std::string numberText(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

template <class T, class V>
void checkRange(const ParamLimits<T>& limits, V value, const std::string& localPath) {
  if (!limits.refuseOutside || (value >= static_cast<V>(limits.min) && value <= static_cast<V>(limits.max))) {
    return;
  }
  const bool everyNumber =
      limits.min == std::numeric_limits<T>::lowest() && limits.max == std::numeric_limits<T>::max();
  QV_THROW(QVOutOfRangeException("Cannot set " + numberText(value) + " to the module parameter " + localPath +
                                 (everyNumber ? ": it takes finite numbers only."
                                              : ": its range is " + numberText(limits.min) + " to " +
                                                    numberText(limits.max) + ".")));
}

}  // namespace

bool significantDifference(double a, double b) {
  if (std::isnan(a) != std::isnan(b)) {
    return true;
  }
  if (std::isinf(a) != std::isinf(b)) {
    return true;
  }
  return std::fabs(a - b) > 1e-12 * std::fabs(b);
}

template <class T>
void ParamLimits<T>::logClamping(T limit, T requested, const char* format, const std::string& localPath) {
  auto record = logging::warning();
  if (!record) {
    return;
  }
  if (format == nullptr) {
    record << (boost::format("Module parameter %s clamped from %s to %s") % localPath % requested % limit).str();
  } else {
    record << (tolerantFormatter(format) % localPath % requested % limit).str();
  }
}

template struct ParamLimits<double>;
template struct ParamLimits<long long>;

ParamLimits<long long> boolLimits() { return ParamLimits<long long>{0, 1, nullptr, nullptr}; }

ModuleParam::ModuleParam(std::mutex& mutex, const std::string& name, ModuleParamTraits traits,
                         std::function<void()> handler)
    : mutex_(mutex), localPath_("/" + name), traits_(traits), handler_(std::move(handler)) {}

bool ModuleParam::hasChanged() const { return changeMark_ >= updateCount_; }

void ModuleParam::forceRefresh() { markChanged(); }

void ModuleParam::markChanged() { changeMark_ = updateCount_.load(); }

void ModuleParam::update(CoreNodeTree& tree) {
  if (!subscribed_) {
    return;
  }
  if (hasChanged()) {
    auto node = get();
    node->updateTimeStamp(updateCount_ + 1);
    tree[localPath_] = std::move(node);
  }
  ++updateCount_;
}

void ModuleParam::set(double value) {
  checkDeprecated();
  setImpl(value, false);
}

void ModuleParam::set(long long value) {
  checkDeprecated();
  setImpl(value, false);
}

void ModuleParam::checkDeprecated() const {
  if ((traits_ & paramDeprecated) != 0) {
    logging::warning() << "Module parameter " << localPath_ << " is deprecated. "
                       << "See the Kestro Programming Manual for more information.";
  }
}

void ModuleParam::callCallback() const {
  if (handler_) {
    handler_();
  }
}

ModuleParamDouble::ModuleParamDouble(std::mutex& mutex, const std::string& name, double value,
                                     std::unique_ptr<ModuleValueRefBase<double>> binding,
                                     std::function<void()> handler, const ParamLimits<double>& limits,
                                     ModuleParamTraits traits)
    : ModuleParam(mutex, name, traits, std::move(handler)),
      value_(value),
      binding_(std::move(binding)),
      limits_(limits) {}

std::shared_ptr<QvNode> ModuleParamDouble::get() const {
  return std::make_shared<qvData<CoreDouble>>(false, CoreDouble(0, value_));
}

void ModuleParamDouble::checkAccepted(double value) const { checkRange(limits_, value, localPath()); }

void ModuleParamDouble::setImpl(double value, bool withoutCallback) {
  double clamped = value;
  if (value < limits_.min) {
    ParamLimits<double>::logClamping(limits_.min, value, limits_.belowMinFormat, localPath());
    clamped = limits_.min;
  } else if (value > limits_.max) {
    ParamLimits<double>::logClamping(limits_.max, value, limits_.aboveMaxFormat, localPath());
    clamped = limits_.max;
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex());
    // Compared with the requested value: a request beyond a limit the value already sits at
    // publishes the limit again.
    const bool significant = significantDifference(value_, value);
    value_ = clamped;
    if (!significant) {
      return;
    }
    changed = binding_->sync(value_);
  }
  markChanged();
  if (changed && !withoutCallback) {
    callCallback();
  }
}

ModuleParamInt::ModuleParamInt(std::mutex& mutex, const std::string& name, long long value,
                               std::unique_ptr<ModuleValueRefBase<long long>> binding,
                               std::function<void()> handler, const ParamLimits<long long>& limits,
                               ModuleParamTraits traits)
    : ModuleParam(mutex, name, traits, std::move(handler)),
      value_(value),
      binding_(std::move(binding)),
      limits_(limits) {}

std::shared_ptr<QvNode> ModuleParamInt::get() const {
  return std::make_shared<qvData<CoreInteger>>(false, CoreInteger(0, value_));
}

void ModuleParamInt::checkAccepted(double value) const { checkRange(limits_, value, localPath()); }

void ModuleParamInt::checkAccepted(long long value) const { checkRange(limits_, value, localPath()); }

void ModuleParamInt::setImpl(double value, bool withoutCallback) {
  constexpr double lowest = -9223372036854775808.0;  // -2^63, exact
  long long truncated = std::numeric_limits<long long>::min();
  if (!std::isnan(value) && value >= lowest && value < -lowest) {
    truncated = static_cast<long long>(value);
  }
  setImpl(truncated, withoutCallback);
}

void ModuleParamInt::setImpl(long long value, bool withoutCallback) { apply(value, withoutCallback); }

void ModuleParamInt::setWithoutCallback(long long value) { apply(value, true); }

void ModuleParamInt::apply(long long value, bool withoutCallback) {
  {
    std::lock_guard lock(mutex());
    if (value == value_) {
      return;
    }
  }
  if (value < limits_.min) {
    ParamLimits<long long>::logClamping(limits_.min, value, limits_.belowMinFormat, localPath());
    value = limits_.min;
  } else if (value > limits_.max) {
    ParamLimits<long long>::logClamping(limits_.max, value, limits_.aboveMaxFormat, localPath());
    value = limits_.max;
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex());
    value_ = value;
    changed = binding_->sync(value_);
  }
  if (changed && !withoutCallback) {
    callCallback();
  }
  markChanged();
}

void ModuleParamInt::forceSet(long long value) {
  {
    std::lock_guard lock(mutex());
    value_ = value;
  }
  markChanged();
}

ModuleParamString::ModuleParamString(std::mutex& mutex, const std::string& name, std::string value,
                                     std::unique_ptr<ModuleValueRefBase<std::string>> binding,
                                     std::function<void()> handler, const ParamLimits<std::string>&,
                                     ModuleParamTraits traits)
    : ModuleParam(mutex, name, traits, std::move(handler)), value_(std::move(value)), binding_(std::move(binding)) {}

std::shared_ptr<QvNode> ModuleParamString::get() const {
  return std::make_shared<qvData<std::string>>(false, value_);
}

void ModuleParamString::setImpl(double value, bool withoutCallback) { setImpl(numberText(value), withoutCallback); }

void ModuleParamString::setImpl(long long value, bool withoutCallback) {
  setImpl(numberText(value), withoutCallback);
}

void ModuleParamString::setImpl(std::string value, bool withoutCallback) {
  checkDeprecated();
  bool changed = false;
  {
    std::lock_guard lock(mutex());
    if (value == value_) {
      return;
    }
    value_ = std::move(value);
    changed = binding_->sync(value_);
  }
  markChanged();
  if (changed && !withoutCallback) {
    callCallback();
  }
}

ModuleParamCoreAdvisorWave::ModuleParamCoreAdvisorWave(std::mutex& mutex, const std::string& name,
                                                       ModuleParamTraits traits)
    : ModuleParam(mutex, name, traits | paramReadOnly, nullptr) {}

void ModuleParamCoreAdvisorWave::set(CoreAdvisorWave wave) {
  checkDeprecated();
  {
    std::lock_guard lock(mutex());
    std::swap(wave_, wave);
  }
  markChanged();
}

CoreAdvisorWave ModuleParamCoreAdvisorWave::take() {
  CoreAdvisorWave taken;
  {
    std::lock_guard lock(mutex());
    std::swap(wave_, taken);
  }
  markChanged();
  return taken;
}

std::shared_ptr<QvNode> ModuleParamCoreAdvisorWave::get() const {
  auto node = std::make_shared<qvData<CoreAdvisorWave>>(true, wave_);
  setFlags(*node->getLastChunkHeader(), chunkDataFlag, true);
  return node;
}

template <class T>
std::shared_ptr<QvNode> ModuleParamVector<T>::get() const {
  return std::make_shared<qvData<CoreVectorData>>(false, CoreVectorData(value_));
}

template class ModuleParamVector<std::uint8_t>;
template class ModuleParamVector<std::uint16_t>;
template class ModuleParamVector<std::uint32_t>;
template class ModuleParamVector<std::uint64_t>;
template class ModuleParamVector<float>;
template class ModuleParamVector<double>;

bool transferModuleParam(double& variable, const std::shared_ptr<ModuleParamDouble>& param, double min, double max) {
  const double previous = variable;
  variable = param->getDouble();
  if (variable < min || variable > max) {
    variable = previous;
    param->set(previous);
  }
  return significantDifference(previous, variable);
}

}  // namespace vornak
