#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace vornak {

// Base of the waves that keep their data as named signals. A reader that asks for a signal the
// wave lacks gets a fallback vector of the wave's length instead of a failure.
class CoreMultiSignal {
public:
  CoreMultiSignal() = default;
  CoreMultiSignal(const CoreMultiSignal&) = default;
  CoreMultiSignal& operator=(const CoreMultiSignal&) = default;
  CoreMultiSignal(CoreMultiSignal&&) noexcept = default;
  CoreMultiSignal& operator=(CoreMultiSignal&&) noexcept = default;

  // `n` NaN values (respectively zeros), held in scratch storage of this object until its next
  // call. The storage is filled anew on every call, so what a caller wrote into one answer
  // never shows up in another. Const, yet a write: concurrent readers must be serialised.
  std::vector<double>& nullDoubleSignal(std::size_t n) const;
  std::vector<std::uint64_t>& nullUint64Signal(std::size_t n) const;

protected:
  ~CoreMultiSignal() = default;

  // The named signal of `signals` (a map of double or u64 signals), or, logged, the fallback of
  // that element type with `n` entries.
  template <class Map>
  auto& signalOrNull(Map& signals, const std::string& name, std::size_t n) const;

private:
  mutable std::vector<double> nullDouble_;
  mutable std::vector<std::uint64_t> nullUint64_;
};

namespace detail {

// Logs "Signal '<name>' not found." at severity error.
void logSignalNotFound(const std::string& name);

// The named signal, or null after logging that it is missing.
template <class Map>
auto* findSignal(Map& signals, const std::string& name) {
  auto found = signals.find(name);
  if (found == signals.end()) {
    logSignalNotFound(name);
    return static_cast<decltype(&found->second)>(nullptr);
  }
  return &found->second;
}

// Adds each name with `n` entries of `fill`; a name already present keeps its signal.
template <class Value>
void addSignals(std::map<std::string, std::vector<Value>>& signals, const std::vector<std::string>& names,
                std::size_t n, Value fill) {
  for (const auto& name : names) {
    signals.try_emplace(name, n, fill);
  }
}

// Sets element `index` of the named signal; a missing name is logged and nothing changes, an
// index beyond the signal throws std::out_of_range.
template <class Value>
void assignSignal(std::map<std::string, std::vector<Value>>& signals, const std::string& name,
                  Value value, std::size_t index) {
  if (auto* signal = findSignal(signals, name)) {
    signal->at(index) = value;
  }
}

// Cuts every signal to `n` entries or extends it with `fill`.
template <class Value>
void resizeSignals(std::map<std::string, std::vector<Value>>& signals, std::size_t n, Value fill) {
  for (auto& [name, values] : signals) {
    values.resize(n, fill);
  }
}

}  // namespace detail

template <class Map>
auto& CoreMultiSignal::signalOrNull(Map& signals, const std::string& name, std::size_t n) const {
  auto* signal = detail::findSignal(signals, name);
  if (signal == nullptr) {
    if constexpr (std::is_same_v<typename Map::mapped_type::value_type, double>) {
      signal = &nullDoubleSignal(n);
    } else {
      signal = &nullUint64Signal(n);
    }
  }
  return *signal;
}

}  // namespace vornak
