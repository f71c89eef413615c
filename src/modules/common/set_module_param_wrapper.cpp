/*
 * Turns a caller's value into a task that writes it to a parameter later. Each overload puts the
 * value and a share of the parameter's ownership into one task object. When the queue runs the
 * task, the parameter calls back the visit overload for its own kind, so both the parameter's kind
 * and the value's type are known at compile time there. One template then accepts the pair or
 * throws, which means that a refusal appears when the task runs and not when it is wrapped.
 */
#include "modules/common/set_module_param_wrapper.hpp"

#include <cmath>
#include <type_traits>

#include "foundation/Exception.hpp"

namespace vornak::detail {

namespace {

// Gives the word for the value in the refusal message. A type that is not listed falls through to
// "Vector", so a new value type needs its own branch here.
template <class T>
constexpr const char* valueName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "String";
  } else if constexpr (std::is_same_v<T, long long>) {
    return "Integer";
  } else if constexpr (std::is_same_v<T, double>) {
    return "Double";
  } else if constexpr (std::is_same_v<T, std::complex<double>>) {
    return "Complex";
  } else {
    return "Vector";
  }
}

template <class T, class P>
void setValue(P& param, T&& value) {
  using V = std::decay_t<T>;
  // Text is the one value a string parameter takes, and a string parameter is the one kind that
  // takes text.
  if constexpr (std::is_same_v<P, ModuleParamString> && std::is_same_v<V, std::string>) {
    param.set(std::forward<T>(value));
  } else if constexpr ((std::is_same_v<P, ModuleParamDouble> || std::is_same_v<P, ModuleParamInt>) &&
                       (std::is_same_v<V, long long> || std::is_same_v<V, double>)) {
    if constexpr (std::is_same_v<V, double>) {
      // No module can use NaN: limits let it through (every comparison with it is false) and
      // it would reach the measurement as a setting that silently does nothing.
      if (std::isnan(value)) {
        QV_THROW(QVTypeMismatchException("Cannot set NaN to a " + param.getTypeString() +
                                         " module parameter for the node " + param.localPath() + "."));
      }
    }
    // The range check comes before the write, so a refused number throws while the parameter still
    // holds its old value.
    param.checkAccepted(value);
    // Going through the base class picks the overloads declared in ModuleParam, whatever set
    // functions the derived kind declares itself.
    static_cast<ModuleParam&>(param).set(value);
  } else if constexpr (std::is_same_v<V, CoreVectorData> && requires { param.getVector(); }) {
    param.set(value);
  } else {
    QV_THROW(QVTypeMismatchException(std::string("Cannot set a ") + valueName<V>() + " to a " +
                                     param.getTypeString() + " module parameter for the node " +
                                     param.localPath() + "."));
  }
}

template <class T>
class ModuleParamSetter final : public threading::Task, public ModuleParamVisitor {
public:
  ModuleParamSetter(std::shared_ptr<ModuleParam> param, T value) : param_(std::move(param)), value_(std::move(value)) {}

  void visit(ModuleParam& param) override { set(param); }
  void visit(ModuleParamDouble& param) override { set(param); }
  void visit(ModuleParamInt& param) override { set(param); }
  void visit(ModuleParamString& param) override { set(param); }
  void visit(ModuleParamCoreAdvisorWave& param) override { set(param); }
  void visit(ModuleParamVector<std::uint8_t>& param) override { set(param); }
  void visit(ModuleParamVector<std::uint16_t>& param) override { set(param); }
  void visit(ModuleParamVector<std::uint32_t>& param) override { set(param); }
  void visit(ModuleParamVector<std::uint64_t>& param) override { set(param); }
  void visit(ModuleParamVector<float>& param) override { set(param); }
  void visit(ModuleParamVector<double>& param) override { set(param); }

  std::string describe() const override { return param_->localPath(); }

private:
  void doExecute() override { param_->accept(*this); }

  template <class P>
  void set(P& param) {
    // The text is handed over as an rvalue and may be gone afterwards, so a task is good for one
    // execution. The other values are passed as lvalues, which is why setValue() decays its
    // deduced type before comparing it.
    if constexpr (std::is_same_v<T, std::string>) {
      setValue(param, std::move(value_));
    } else {
      setValue(param, value_);
    }
  }

  // Shared ownership keeps the parameter alive while the task waits in the queue.
  std::shared_ptr<ModuleParam> param_;
  T value_;
};

template <class T>
std::unique_ptr<threading::Task> wrap(std::shared_ptr<ModuleParam> param, T value) {
  return std::make_unique<ModuleParamSetter<T>>(std::move(param), std::move(value));
}

}  // namespace

std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, std::string value) {
  return wrap(std::move(param), std::move(value));
}
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, long long value) {
  return wrap(std::move(param), value);
}
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, double value) {
  return wrap(std::move(param), value);
}
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, std::complex<double> value) {
  return wrap(std::move(param), value);
}
// The caller's reference need not outlive this call, so the task holds a vector object of its own.
std::unique_ptr<threading::Task> wrapSetCommand(std::shared_ptr<ModuleParam> param, const CoreVectorData& value) {
  return wrap(std::move(param), CoreVectorData(value));
}

}  // namespace vornak::detail
