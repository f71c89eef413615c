#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/pid-advisor/device_params.hpp"
#include "modules/pid-advisor/pid_advisor_params.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvTypes.h"

namespace vornak {
class ClientSession;
}

namespace vornak::detail {

// The cost of PID coefficients measured on the running instrument: each evaluation writes
// the coefficients, waits until they are applied and returns the squared variance plus the
// squared mean of the PID's error stream over the tuner's averaging time. Copies share the
// session, the stop flag, the poll buffer and the record of the best vector measured; each
// object unsubscribes the error stream when it goes.
class Tuner {
public:
  Tuner(ClientSession& session, const std::string& device, unsigned long pidIndex, const DeviceParams& deviceParams,
        const PidAdvisorParams& params, const std::atomic<bool>& stopFlag);
  Tuner(const Tuner& other);
  Tuner& operator=(const Tuner&) = delete;
  ~Tuner();

  std::vector<double> getInitVector() const;
  double operator()(const std::vector<double>& x);

  // Samples one evaluation averages: the averaging time times the stream's rate, clamped to
  // what a count can hold; 0 when the product is not a positive finite number.
  std::uint64_t sampleCount();
  // Writes the coefficients without measuring.
  void apply(const std::vector<double>& x);
  // The vector with the lowest cost measured so far; empty before the first measurement.
  std::vector<double> bestVector() const { return shared_->best; }

private:
  struct Shared {
    std::vector<double> best;
    double bestCost = std::numeric_limits<double>::infinity();
    std::chrono::steady_clock::time_point lastSkipWarning{};
  };

  std::string path(const std::string& pattern) const;

  ClientSession& session;
  std::string device;
  unsigned long pidIndex;
  Pather pather;
  DeviceParams deviceParams;
  PidAdvisorParams params;
  const std::atomic<bool>* stopFlag;
  std::shared_ptr<QVEvent> event;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vornak::detail
