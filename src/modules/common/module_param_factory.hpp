#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "modules/common/module_param.hpp"

namespace vornak {

// The local path of a path a caller gave: the first occurrence of "<moduleName>/" removed
// (spelled exactly), the rest lower-cased, with a leading "/".
std::string getLocalPath(const std::string& moduleName, const std::string& path);

namespace detail {

template <class Value>
struct ParamKindOf;
template <>
struct ParamKindOf<long long> {
  using type = ModuleParamInt;
};
template <>
struct ParamKindOf<double> {
  using type = ModuleParamDouble;
};
template <>
struct ParamKindOf<std::string> {
  using type = ModuleParamString;
};

// The binding that writes a parameter of Value into a member of type M.
template <class Value, class M>
std::unique_ptr<ModuleValueRefBase<Value>> makeBinding(M& member) {
  if constexpr (std::is_same_v<Value, long long>) {
    return std::make_unique<ModuleValueIntRef<M>>(member);
  } else {
    static_assert(std::is_same_v<Value, M>, "a double or text parameter binds a member of its own type");
    return std::make_unique<ModuleValueRef<Value>>(member);
  }
}

template <class Module>
std::function<void()> makeHandler(Module& module, void (Module::*handler)()) {
  return [&module, handler] { (module.*handler)(); };
}

}  // namespace detail

// The declaration of one parameter: name, limits, default and traits.
template <class T>
struct ModuleNode {
  std::string name;
  ParamLimits<T> limits;
  T defaultValue;
  ModuleParamTraits traits = paramOrdinary;
};

class ModuleParamFactory;

// Built by ModuleParamFactory::make from a ModuleNode; binds a member and a handler before
// the parameter is made.
template <class Value>
class ModuleParamBuilder {
public:
  using Param = typename detail::ParamKindOf<Value>::type;

  ModuleParamBuilder(ModuleParamFactory& factory, const ModuleNode<Value>& node) : factory_(factory), node_(node) {}

  // Installs the binding and writes the default into the member at once.
  template <class M>
  ModuleParamBuilder& bindReference(M& member) {
    binding_ = detail::makeBinding<Value>(member);
    Value value = node_.defaultValue;
    binding_->sync(value);
    return *this;
  }
  template <class Module>
  ModuleParamBuilder& onChange(Module& module, void (Module::*handler)()) {
    handler_ = detail::makeHandler(module, handler);
    return *this;
  }
  std::shared_ptr<Param> makeAndRegister();

private:
  ModuleParamFactory& factory_;
  ModuleNode<Value> node_;
  std::unique_ptr<ModuleValueRefBase<Value>> binding_;
  std::function<void()> handler_;
};

// Declares a module's parameters: makes each with its binding and handler, subscribes it and
// enters it into the module's parameter map under its local path. Both references must
// outlive the factory; it is copied freely.
class ModuleParamFactory {
public:
  using ParamMap = std::map<std::string, std::shared_ptr<ModuleParam>>;

  ModuleParamFactory(ParamMap& params, std::mutex& mutex) : params_(params), mutex_(mutex) {}

  // A parameter already registered under the same path is replaced.
  void registerParam(const std::shared_ptr<ModuleParam>& param) {
    param->subscribe();
    params_[param->localPath()] = param;
  }

  // Holds its own value.
  template <class P, class Value, class D>
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                                D defaultValue, ModuleParamTraits traits) {
    return doMake(out, name, limits, Value(defaultValue), std::make_unique<ModuleValueRefVoid<Value>>(), nullptr,
                  traits);
  }
  // Bound to a member, starting from the member's value.
  template <class P, class Value, class M>
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                                M* member, ModuleParamTraits traits) {
    return doMake(out, name, limits, Value(*member), detail::makeBinding<Value>(*member), nullptr, traits);
  }
  // Bound to a member, starting from `defaultValue`; the member is not written now.
  template <class P, class Value, class D, class M>
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                                D defaultValue, M* member, ModuleParamTraits traits) {
    return doMake(out, name, limits, Value(defaultValue), detail::makeBinding<Value>(*member), nullptr, traits);
  }
  template <class P, class Value, class M, class Module>
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                                M* member, Module& module, void (Module::*handler)(), ModuleParamTraits traits) {
    return doMake(out, name, limits, Value(*member), detail::makeBinding<Value>(*member),
                  detail::makeHandler(module, handler), traits);
  }
  template <class P, class Value, class D, class M, class Module>
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                                D defaultValue, M* member, Module& module, void (Module::*handler)(),
                                ModuleParamTraits traits) {
    return doMake(out, name, limits, Value(defaultValue), detail::makeBinding<Value>(*member),
                  detail::makeHandler(module, handler), traits);
  }
  // Holds its own value and calls the handler on change.
  template <class P, class Value, class D, class Module>
    requires(!std::is_pointer_v<D>)
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                                D defaultValue, Module& module, void (Module::*handler)(), ModuleParamTraits traits) {
    return doMake(out, name, limits, Value(defaultValue), std::make_unique<ModuleValueRefVoid<Value>>(),
                  detail::makeHandler(module, handler), traits);
  }
  std::shared_ptr<ModuleParamCoreAdvisorWave>& makeParam(std::shared_ptr<ModuleParamCoreAdvisorWave>& out,
                                                         const std::string& name, ModuleParamTraits traits) {
    out = std::make_shared<ModuleParamCoreAdvisorWave>(mutex_, name, traits);
    registerParam(out);
    return out;
  }
  template <class Module>
  std::shared_ptr<ModuleParamVector<double>>& makeParam(std::shared_ptr<ModuleParamVector<double>>& out,
                                                        const std::string& name,
                                                        const ParamLimits<std::vector<double>>& limits,
                                                        std::vector<double> defaultValue, Module& module,
                                                        void (Module::*handler)(), ModuleParamTraits traits) {
    out = std::make_shared<ModuleParamVector<double>>(mutex_, name, std::move(defaultValue),
                                                      std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
                                                      detail::makeHandler(module, handler), limits, traits);
    registerParam(out);
    return out;
  }

  template <class Value>
  ModuleParamBuilder<Value> make(const ModuleNode<Value>& node) {
    return ModuleParamBuilder<Value>(*this, node);
  }

  template <class P, class Value>
  std::shared_ptr<P>& doMake(std::shared_ptr<P>& out, const std::string& name, const ParamLimits<Value>& limits,
                             std::type_identity_t<Value> defaultValue,
                             std::unique_ptr<ModuleValueRefBase<std::type_identity_t<Value>>> binding,
                             std::function<void()> handler, ModuleParamTraits traits) {
    static_assert(std::is_same_v<P, typename detail::ParamKindOf<Value>::type>, "parameter kind and value differ");
    out = std::make_shared<P>(mutex_, name, std::move(defaultValue), std::move(binding), std::move(handler), limits,
                              traits);
    registerParam(out);
    return out;
  }

private:
  ParamMap& params_;
  std::mutex& mutex_;
};

template <class Value>
std::shared_ptr<typename ModuleParamBuilder<Value>::Param> ModuleParamBuilder<Value>::makeAndRegister() {
  std::shared_ptr<Param> out;
  auto binding = binding_ ? std::move(binding_) : std::make_unique<ModuleValueRefVoid<Value>>();
  return factory_.doMake(out, node_.name, node_.limits, node_.defaultValue, std::move(binding), std::move(handler_),
                         node_.traits);
}

}  // namespace vornak
