// Step responses of state-space models with a fourth-order Rosenbrock method at fixed steps.
#include "qvControlSystems/state_space.hpp"

#include <cmath>
#include <limits>

#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/matrix_proxy.hpp>
#include <boost/numeric/ublas/operation.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak::control {

namespace {

namespace ublas = boost::numeric::ublas;
using Vector = ublas::vector<double>;

// The right-hand side dx/dt = A x + B for a unit input; the stop flag is read at every
// evaluation, so that a long integration ends soon after a request.
class StateSpaceSys {
public:
  StateSpaceSys(const StateSpace& sys, const std::atomic<bool>& interrupt)
      : A_(sys.A), g_(sys.A.size1()), interrupt_(&interrupt) {
    for (std::size_t i = 0; i < g_.size(); ++i) {
      g_[i] = sys.B.size2() > 0 ? sys.B(i, 0) : 0.0;
    }
  }

  void operator()(const Vector& x, Vector& dxdt, double /*t*/) const {
    if (interrupt_->load()) {
      QV_THROW(QVInterruptException());
    }
    Vector next = ublas::prod(A_, x) + g_;
    dxdt = next;
  }

private:
  Matrix A_;
  Vector g_;
  const std::atomic<bool>* interrupt_;
};

class StateSpaceSysJacobian {
public:
  explicit StateSpaceSysJacobian(const Matrix& A) : A_(A) {}
  void operator()(const Vector& /*x*/, Matrix& J, double /*t*/, Vector& dfdt) const {
    J = A_;
    dfdt = ublas::zero_vector<double>(A_.size1());
  }

private:
  Matrix A_;
};

// Steps the model through the recorded times and turns the states into outputs.
class Integration {
public:
  Integration(const StateSpace& sys, double initialValue, const std::atomic<bool>& interrupt)
      : sys_(sys),
        rhs_(sys, interrupt),
        jacobian_(sys.A),
        x_(ublas::scalar_vector<double>(sys.A.size1(), initialValue)),
        interrupt_(interrupt) {
    if (interrupt.load()) {
      QV_THROW(QVInterruptException());
    }
  }

  void step(double t, double h) {
    if (x_.size() == 0) {
      if (interrupt_.load()) {
        QV_THROW(QVInterruptException());
      }
      return;
    }
    stepper_.do_step(std::make_pair(std::ref(rhs_), std::ref(jacobian_)), x_, t, h);
  }

  // Records the state and steps on, `count` times at steps of `h` from `startTime`. A
  // Rosenbrock step of a linear time-invariant model is an affine map of the state,
  // x -> M x + c, the same at every step of one size: taken once from the stepper (c from the
  // zero state, each column of M from a unit state), it makes each step one product instead of
  // a factorisation and four linear solves.
  void recordSteps(double startTime, double h, std::uint64_t count) {
    const auto time = [&](std::uint64_t k) { return startTime + static_cast<double>(k) * h; };
    const std::size_t n = x_.size();
    if (n == 0 || count <= n + 1) {
      for (std::uint64_t k = 0; k < count; ++k) {
        record(time(k));
        step(time(k), h);
      }
      return;
    }
    const auto system = std::make_pair(std::ref(rhs_), std::ref(jacobian_));
    Vector offset = ublas::zero_vector<double>(n);
    stepper_.do_step(system, offset, startTime, h);
    Matrix map(n, n);
    for (std::size_t j = 0; j < n; ++j) {
      Vector unit = ublas::unit_vector<double>(n, j);
      stepper_.do_step(system, unit, startTime, h);
      ublas::column(map, j) = unit - offset;
    }
    Vector next(n);
    for (std::uint64_t k = 0; k < count; ++k) {
      if (interrupt_.load()) {
        QV_THROW(QVInterruptException());
      }
      record(time(k));
      ublas::axpy_prod(map, x_, next, true);
      next += offset;
      x_.swap(next);
    }
  }

  // The model's output for a unit step: C x + D.
  void record(double t) {
    double value = 0.0;
    for (std::size_t j = 0; j < x_.size(); ++j) {
      value += sys_.C(0, j) * x_[j];
    }
    for (std::size_t k = 0; k < sys_.D.size2(); ++k) {
      value += sys_.D(0, k);
    }
    result_.emplace_back(t, value);
  }

  std::vector<std::pair<double, double>> take() { return std::move(result_); }

private:
  const StateSpace& sys_;
  StateSpaceSys rhs_;
  StateSpaceSysJacobian jacobian_;
  Vector x_;
  const std::atomic<bool>& interrupt_;
  boost::numeric::odeint::rosenbrock4<double> stepper_;
  std::vector<std::pair<double, double>> result_;
};

void warnTooFewPoints() {
  logging::warning() << "At least two time points needed to integrate state space..";
}

}  // namespace

std::vector<std::pair<double, double>> integrateStateSpace(const StateSpace& sys, double startTime,
                                                           double endTime, std::uint64_t points,
                                                           double initialValue,
                                                           const std::atomic<bool>& interrupt) {
  if (points < 2) {
    warnTooFewPoints();
    return {};
  }
  Integration run(sys, initialValue, interrupt);
  const double h = (endTime - startTime) / static_cast<double>(points - 1);
  run.recordSteps(startTime, h, points - 1);
  run.record(startTime + static_cast<double>(points - 1) * h);
  return run.take();
}

std::vector<std::pair<double, double>> integrateStateSpace(const StateSpace& sys,
                                                           std::vector<double> times,
                                                           double initialValue,
                                                           const std::atomic<bool>& interrupt) {
  // Equal first and last times leave no step size to advance by.
  if (times.size() < 2 || times.front() == times.back()) {
    warnTooFewPoints();
    return {};
  }
  Integration run(sys, initialValue, interrupt);
  const double h = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double T = times.front();
  for (std::size_t i = 0; i < times.size(); ++i) {
    T = times[i];
    run.record(T);
    if (i + 1 == times.size()) {
      break;
    }
    const double target = times[i + 1];
    while ((h > 0.0 ? target - T : T - target) > eps) {
      const double rest = target - T;
      const double dt = std::abs(h) < std::abs(rest) ? h : rest;
      run.step(T, dt);
      T += dt;
    }
  }
  return run.take();
}

}  // namespace vornak::control
