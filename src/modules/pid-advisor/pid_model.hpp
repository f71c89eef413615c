#pragma once

#include <cstddef>
#include <vector>

#include "modules/pid-advisor/device_params.hpp"
#include "modules/pid-advisor/pid_advisor_params.hpp"
#include "qvControlSystems/transfer_fn.hpp"

namespace vornak::detail {

// The loop one PID closes, as a ring of five continuous blocks with their own transport
// delays: input (0), demodulator (1), PID (2), output (3), device under test (4). Built afresh
// for every computation; the time-constant bookkeeping sizes the optimizer's target and the
// plot grids.
class PidModel {
public:
  // Exception when the PID's input or output selection is not one the family offers.
  PidModel(const DeviceParams& deviceParams, const PidAdvisorParams& params);

  PidInputSignalType_enum getInputSignalType(long long selection) const;
  PidOutputSignalType_enum getOutputSignalType(long long selection) const;
  const control::TransferFn& getSystemByIdx(std::size_t index) const;
  // From the point after block a to the point after block b, and the rest of the ring.
  static std::vector<std::size_t> getForwardRange(std::size_t a, std::size_t b);
  static std::vector<std::size_t> getFeedbackRange(std::size_t a, std::size_t b);
  // The full loop is cut after the demodulator; otherwise between the plotted points.
  control::TransferFn openPathTf(bool fullLoop) const;
  control::TransferFn feedbackPathTf(bool fullLoop) const;

  DeviceParams deviceParams;
  PidAdvisorParams params;
  double sumTimeConstants = 0.0;
  double dominantTimeConstant;
  long long dominantOrder = 1;
  long long integratorCount = 0;
  control::TransferFn input;
  control::TransferFn demodulator;
  control::TransferFn pid;
  control::TransferFn output;
  control::TransferFn dut;

private:
  void track(double timeConstant, long long order);
  control::TransferFn series(const std::vector<std::size_t>& blocks) const;
};

}  // namespace vornak::detail
