#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"

namespace vornak {

// Bit set of a parameter: 1 an ordinary parameter, 2 read-only, 4 deprecated.
using ModuleParamTraits = std::uint32_t;
inline constexpr ModuleParamTraits paramOrdinary = 1;
inline constexpr ModuleParamTraits paramReadOnly = 2;
inline constexpr ModuleParamTraits paramDeprecated = 4;

// True when the two differ by more than 1e-12 of `b`, or exactly one of them is NaN, or
// exactly one of them is infinite.
bool significantDifference(double a, double b);

// Clamping range of a numeric parameter, with optional own messages for a value raised to the
// minimum and one lowered to the maximum (printf-style, arguments: local path, requested
// value, limit; used positionally and need not all appear). With `refuseOutside` a caller's
// value outside the range (an infinity beyond a range of the largest doubles too) is refused
// instead, giving the range: a value the module cannot mean is not stored as the nearest
// limit either. The module's own writes are clamped as ever.
template <class T>
struct ParamLimits {
  T min = std::numeric_limits<T>::lowest();
  T max = std::numeric_limits<T>::max();
  const char* belowMinFormat = nullptr;
  const char* aboveMaxFormat = nullptr;
  bool refuseOutside = false;

  // Logs one clamping at warning severity.
  static void logClamping(T limit, T requested, const char* format, const std::string& localPath);
};

// A range whose outside a caller's write is refused (QVOutOfRangeException).
template <class T>
ParamLimits<T> refusedOutside(T min, T max) {
  return ParamLimits<T>{min, max, nullptr, nullptr, true};
}

template <>
struct ParamLimits<std::string> {};
template <>
struct ParamLimits<std::vector<double>> {};

// Limits of boolean parameters: 0 and 1, no own messages.
ParamLimits<long long> boolLimits();

// Writes a parameter's new value into a member of its module. `sync` returns whether the
// member changed; some bindings adjust the value first.
template <class T>
class ModuleValueRefBase {
public:
  virtual ~ModuleValueRefBase() = default;
  virtual bool sync(T& value) = 0;
};

template <class T>
class ModuleValueRefVoid final : public ModuleValueRefBase<T> {
public:
  bool sync(T&) override { return true; }
};

template <class T>
class ModuleValueRef;

template <>
class ModuleValueRef<double> final : public ModuleValueRefBase<double> {
public:
  explicit ModuleValueRef(double& member) : member_(member) {}
  bool sync(double& value) override {
    const bool changed = significantDifference(member_, value);
    member_ = value;
    return changed;
  }

private:
  double& member_;
};

template <>
class ModuleValueRef<std::string> final : public ModuleValueRefBase<std::string> {
public:
  explicit ModuleValueRef(std::string& member) : member_(member) {}
  bool sync(std::string& value) override {
    const bool changed = member_ != value;
    member_ = value;
    return changed;
  }

private:
  std::string& member_;
};

// An integer parameter bound to a member of type M: bool, int, unsigned int, unsigned long
// or long long. Unsigned members clamp the value to 0 ... 4294967295 and write that back.
template <class M>
class ModuleValueIntRef final : public ModuleValueRefBase<long long> {
public:
  explicit ModuleValueIntRef(M& member) : member_(member) {}
  bool sync(long long& value) override {
    const M before = member_;
    if constexpr (std::is_same_v<M, bool>) {
      member_ = value != 0;
    } else if constexpr (std::is_unsigned_v<M>) {
      value = std::clamp<long long>(value, 0, 4294967295LL);
      member_ = static_cast<M>(value);
    } else {
      member_ = static_cast<M>(value);  // an int member keeps the low 32 bits
    }
    return member_ != before;
  }

private:
  M& member_;
};

class ModuleParam;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;
class ModuleParamCoreAdvisorWave;
template <class T>
class ModuleParamVector;

namespace detail {

// Acts on a parameter of unknown kind; each kind's `accept` calls the visit of its own kind.
class ModuleParamVisitor {
public:
  virtual void visit(ModuleParam& param) = 0;
  virtual void visit(ModuleParamDouble& param) = 0;
  virtual void visit(ModuleParamInt& param) = 0;
  virtual void visit(ModuleParamString& param) = 0;
  virtual void visit(ModuleParamCoreAdvisorWave& param) = 0;
  virtual void visit(ModuleParamVector<std::uint8_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint16_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint32_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint64_t>& param) = 0;
  virtual void visit(ModuleParamVector<float>& param) = 0;
  virtual void visit(ModuleParamVector<double>& param) = 0;

protected:
  ~ModuleParamVisitor() = default;
};

}  // namespace detail

// A typed value of a module, addressed by its local path ("/grid/cols"). Every value is
// stored under the module's parameter mutex. A parameter counts as changed while its change
// mark is at least its update count, so a new one is published at its first update.
class ModuleParam {
public:
  ModuleParam(std::mutex& mutex, const std::string& name, ModuleParamTraits traits, std::function<void()> handler);
  virtual ~ModuleParam() = default;
  ModuleParam(const ModuleParam&) = delete;
  ModuleParam& operator=(const ModuleParam&) = delete;

  const std::string& localPath() const { return localPath_; }
  bool isReadOnly() const { return (traits_ & paramReadOnly) != 0; }
  void subscribe() { subscribed_ = true; }
  void unsubscribe() { subscribed_ = false; }
  bool hasSubscribers() const { return subscribed_; }
  bool hasChanged() const;
  void forceRefresh();
  // Puts the value into `tree` under the local path when subscribed and changed; every
  // update of a subscribed parameter advances its update count.
  void update(CoreNodeTree& tree);
  void set(double value);
  void set(long long value);
  void checkDeprecated() const;
  void callCallback() const;

  // A new node holding the current value in one chunk. Takes no lock: the module holds the
  // parameter mutex around it, or calls it on its own thread.
  virtual std::shared_ptr<QvNode> get() const = 0;
  virtual std::string getTypeString() const = 0;
  virtual void accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }
  virtual void setImpl(double value, bool withoutCallback) = 0;
  virtual void setImpl(long long value, bool withoutCallback) = 0;

protected:
  std::mutex& mutex() const { return mutex_; }
  // Records a change for the next update.
  void markChanged();

private:
  std::mutex& mutex_;
  const std::string localPath_;
  const ModuleParamTraits traits_;
  std::atomic<bool> subscribed_{false};
  std::atomic<std::uint64_t> changeMark_{0};
  std::atomic<std::uint64_t> updateCount_{0};
  std::function<void()> handler_;
};

class ModuleParamDouble final : public ModuleParam {
public:
  using Value = double;
  ModuleParamDouble(std::mutex& mutex, const std::string& name, double value,
                    std::unique_ptr<ModuleValueRefBase<double>> binding, std::function<void()> handler,
                    const ParamLimits<double>& limits, ModuleParamTraits traits);

  void setWithoutCallback(double value) { setImpl(value, true); }
  // For a caller's write: QVOutOfRangeException giving the range when the limits refuse it.
  void checkAccepted(double value) const;
  double getDouble() const { return value_; }
  long long getInt() const { return static_cast<long long>(value_); }

  std::shared_ptr<QvNode> get() const override;
  std::string getTypeString() const override { return "Double"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  void setImpl(double value, bool withoutCallback) override;
  void setImpl(long long value, bool withoutCallback) override {
    setImpl(static_cast<double>(value), withoutCallback);
  }

private:
  double value_;
  std::unique_ptr<ModuleValueRefBase<double>> binding_;
  ParamLimits<double> limits_;
};

class ModuleParamInt final : public ModuleParam {
public:
  using Value = long long;
  ModuleParamInt(std::mutex& mutex, const std::string& name, long long value,
                 std::unique_ptr<ModuleValueRefBase<long long>> binding, std::function<void()> handler,
                 const ParamLimits<long long>& limits, ModuleParamTraits traits);

  void setWithoutCallback(long long value);
  // For a caller's write: QVOutOfRangeException giving the range when the limits refuse it.
  void checkAccepted(double value) const;
  void checkAccepted(long long value) const;
  // Stores the value and marks a change; no clamping, no binding, no handler.
  void forceSet(long long value);
  long long getInt() const { return value_; }
  double getDouble() const { return static_cast<double>(value_); }

  std::shared_ptr<QvNode> get() const override;
  std::string getTypeString() const override { return "Integer (64 bit)"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  // NaN and values outside the 64-bit range become the smallest 64-bit integer.
  void setImpl(double value, bool withoutCallback) override;
  void setImpl(long long value, bool withoutCallback) override;

private:
  void apply(long long value, bool withoutCallback);

  long long value_;
  std::unique_ptr<ModuleValueRefBase<long long>> binding_;
  ParamLimits<long long> limits_;
};

class ModuleParamString final : public ModuleParam {
public:
  using Value = std::string;
  ModuleParamString(std::mutex& mutex, const std::string& name, std::string value,
                    std::unique_ptr<ModuleValueRefBase<std::string>> binding, std::function<void()> handler,
                    const ParamLimits<std::string>& limits, ModuleParamTraits traits);

  using ModuleParam::set;
  void set(std::string value) { setImpl(std::move(value), false); }
  void setWithoutCallback(std::string value) { setImpl(std::move(value), true); }
  std::string getString() const { return value_; }

  std::shared_ptr<QvNode> get() const override;
  std::string getTypeString() const override { return "String"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  // Numbers become text as a default output stream writes them.
  void setImpl(double value, bool withoutCallback) override;
  void setImpl(long long value, bool withoutCallback) override;
  void setImpl(std::string value, bool withoutCallback);

private:
  std::string value_;
  std::unique_ptr<ModuleValueRefBase<std::string>> binding_;
};

// An advisor's result curves; always read-only, published at every set.
class ModuleParamCoreAdvisorWave final : public ModuleParam {
public:
  ModuleParamCoreAdvisorWave(std::mutex& mutex, const std::string& name, ModuleParamTraits traits);

  using ModuleParam::set;
  // Takes the wave over: a caller that moves it in copies nothing.
  void set(CoreAdvisorWave wave);
  const CoreAdvisorWave& getWave() const { return wave_; }
  // Hands the wave over, holding an empty one, so that its memory can be given back elsewhere.
  CoreAdvisorWave take();

  std::shared_ptr<QvNode> get() const override;
  std::string getTypeString() const override { return "QVAdvisorWave"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  void setImpl(double, bool) override {}
  void setImpl(long long, bool) override {}

private:
  CoreAdvisorWave wave_;
};

// A vector of elements T. Only the double instance is made; the others exist for the visitor.
template <class T>
class ModuleParamVector final : public ModuleParam {
public:
  ModuleParamVector(std::mutex& mutex, const std::string& name, std::vector<T> value,
                    std::unique_ptr<ModuleValueRefBase<std::vector<T>>> binding, std::function<void()> handler,
                    const ParamLimits<std::vector<double>>&, ModuleParamTraits traits)
      : ModuleParam(mutex, name, traits, std::move(handler)), value_(std::move(value)), binding_(std::move(binding)) {}

  using ModuleParam::set;
  void set(const CoreVectorData& value) { setImpl(value.getVectorData<T>(), false); }
  const std::vector<T>& getVector() const { return value_; }

  void setImpl(std::vector<T> value, bool withoutCallback) {
    checkDeprecated();
    if (equal(value)) {
      return;
    }
    bool changed;
    {
      std::lock_guard lock(mutex());
      value_ = std::move(value);
      changed = binding_->sync(value_);
    }
    forceRefresh();
    if (changed && !withoutCallback) {
      callCallback();
    }
  }

  std::shared_ptr<QvNode> get() const override;
  std::string getTypeString() const override { return "QVVectorData"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  // Fills every element with the number; the length, the change mark and the handler stay.
  void setImpl(double value, bool) override {
    std::lock_guard lock(mutex());
    std::fill(value_.begin(), value_.end(), static_cast<T>(value));
  }
  void setImpl(long long value, bool withoutCallback) override {
    setImpl(static_cast<double>(value), withoutCallback);
  }

private:
  // A NaN on either side counts as a difference.
  bool equal(const std::vector<T>& other) const {
    if (other.size() != value_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (!(other[i] == value_[i])) {
        return false;
      }
    }
    return true;
  }

  std::vector<T> value_;
  std::unique_ptr<ModuleValueRefBase<std::vector<T>>> binding_;
};

// Copies the parameter's value into `variable`; a value outside [min, max] is refused: the
// variable keeps its previous value and the parameter is set back to it. Returns whether the
// variable's value changed significantly.
bool transferModuleParam(double& variable, const std::shared_ptr<ModuleParamDouble>& param, double min, double max);

}  // namespace vornak
