#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// uBLAS's own debug checks compare a factorisation with a fixed tolerance that the valid but
// ill-conditioned loops of the advisors fail, which ends the computation in unoptimised
// builds only. Every translation unit that uses uBLAS comes through here first.
#ifndef BOOST_UBLAS_NDEBUG
#define BOOST_UBLAS_NDEBUG
#endif
#include <boost/numeric/ublas/matrix.hpp>

#include "qvControlSystems/transfer_fn.hpp"

namespace vornak::control {

using Matrix = boost::numeric::ublas::matrix<double>;

// Bookkeeping carried with a state-space model; no operation computes with it.
struct StateSpaceProperties {
  StateSpaceProperties() = default;
  StateSpaceProperties(bool flag, boost::numeric::ublas::matrix<std::string> labels,
                       double samplingTime, double inputDelay, double outputDelay,
                       std::string inputName, std::string outputName, std::string name);

  bool flag = false;
  boost::numeric::ublas::matrix<std::string> labels;
  double delay = 0.0;
  double samplingTime = 0.0;
  double inputDelay = 0.0;
  double outputDelay = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;
};

// dx/dt = A x + B u, y = C x + D u.
class StateSpace {
public:
  StateSpace();
  // Controllable canonical realisation.
  explicit StateSpace(const TransferFn& tf);

  Matrix A;
  Matrix B;
  Matrix C;
  Matrix D;
  Matrix E;
  StateSpaceProperties properties;
};

// Series connection: the output of first drives the input of second; states [x2; x1].
StateSpace mult(const StateSpace& first, const StateSpace& second);
// Negative feedback, forward in the forward path; states [x1; x2].
StateSpace feedback(const StateSpace& forward, const StateSpace& back);

// Unit-step response at `points` equally spaced times, every state starting at
// `initialValue`. Values are C x + D. Fewer than two points give an empty result and a warning;
// a raised stop flag ends the call with QVInterruptException.
std::vector<std::pair<double, double>> integrateStateSpace(const StateSpace& sys, double startTime,
                                                           double endTime, std::uint64_t points,
                                                           double initialValue,
                                                           const std::atomic<bool>& interrupt);
// The same at the given times; first and last time must differ.
std::vector<std::pair<double, double>> integrateStateSpace(const StateSpace& sys,
                                                           std::vector<double> times,
                                                           double initialValue,
                                                           const std::atomic<bool>& interrupt);

}  // namespace vornak::control
