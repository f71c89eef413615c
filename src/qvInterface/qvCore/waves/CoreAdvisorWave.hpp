#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvInterface/qvCore/waves/CoreMultiSignal.hpp"

namespace vornak {

// "grid", "x" and "y".
const std::vector<std::string>& advisorDoubleSignalStrings();

// The result of an advisor module: an axis and two curves over it.
class CoreAdvisorWave : public CoreMultiSignal {
public:
  // Carried for the producer; the wave does not interpret it.
  using AdvisorResultType_enum = std::uint8_t;

  std::uint64_t timestamp = 0;
  std::uint64_t samplecount = 0;
  std::uint8_t flags = 0;
  std::uint8_t sampleformat = 0;

  // The three signals, empty.
  CoreAdvisorWave();
  // The three signals with `length` NaN each.
  CoreAdvisorWave(AdvisorResultType_enum type, std::size_t length, std::uint8_t flags);
  // Copies of the three vectors; QVAPIException when x or y is not as long as the grid.
  // The signals are taken over: a caller that moves them in copies nothing.
  CoreAdvisorWave(AdvisorResultType_enum type, std::uint8_t flags, std::vector<double> grid, std::vector<double> x,
                  std::vector<double> y);

  void resize(std::size_t n);
  void assign(const std::string& name, double value, std::size_t index);
  const std::map<std::string, std::vector<double>>& doubleSignals() const noexcept { return signals_; }
  // The fallback of the wave's length (logged) when the name is missing.
  const std::vector<double>& doubleSignal(const std::string& name) const;
  std::vector<double>& doubleSignal(const std::string& name);
  void updateTimeStamp(std::uint64_t ts) noexcept { timestamp = ts; }
  std::size_t size() const noexcept { return samplecount; }
  // Replaces (or adds) the signal by the single value; the length is not changed.
  void setDoubleVectorsTestOnly(const std::string& name, double value);

private:
  std::map<std::string, std::vector<double>> signals_;
};

}  // namespace vornak
