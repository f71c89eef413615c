// Step responses of state-space models with a fourth-order Rosenbrock method at fixed steps.
#include "qvControlSystems/state_space.hpp"

#include <cmath>
#include <limits>

#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/lu.hpp>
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

// The step of odeint's rosenbrock4, computed as it computes it (so the results are the same to
// the bit), except that the factorisation of I / (gamma h) - A is made once per step size
// rather than at every step: the model is linear, so its Jacobian is A throughout, and the PID
// advisor's search integrates thousands of steps of one size for every candidate.
class RosenbrockStep {
public:
  explicit RosenbrockStep(const Matrix& A)
      : A_(A),
        dfdt_(ublas::zero_vector<double>(A.size1())),
        pm_(A.size1()),
        dxdt_(A.size1()),
        dxdtnew_(A.size1()),
        g1_(A.size1()),
        g2_(A.size1()),
        g3_(A.size1()),
        g4_(A.size1()),
        g5_(A.size1()),
        xtmp_(A.size1()),
        xerr_(A.size1()) {}

  void operator()(const StateSpaceSys& deriv, Vector& x, double t, double dt) {
    const std::size_t n = x.size();
    const auto& c = coef_;
    deriv(x, dxdt_, t);
    if (!factored_ || dt != factoredStep_) {
      factor(dt);
    }
    for (std::size_t i = 0; i < n; ++i) {
      g1_[i] = dxdt_[i] + dt * c.d1 * dfdt_[i];
    }
    ublas::lu_substitute(jac_, pm_, g1_);

    for (std::size_t i = 0; i < n; ++i) {
      xtmp_[i] = x[i] + c.a21 * g1_[i];
    }
    deriv(xtmp_, dxdtnew_, t + c.c2 * dt);
    for (std::size_t i = 0; i < n; ++i) {
      g2_[i] = dxdtnew_[i] + dt * c.d2 * dfdt_[i] + c.c21 * g1_[i] / dt;
    }
    ublas::lu_substitute(jac_, pm_, g2_);

    for (std::size_t i = 0; i < n; ++i) {
      xtmp_[i] = x[i] + c.a31 * g1_[i] + c.a32 * g2_[i];
    }
    deriv(xtmp_, dxdtnew_, t + c.c3 * dt);
    for (std::size_t i = 0; i < n; ++i) {
      g3_[i] = dxdtnew_[i] + dt * c.d3 * dfdt_[i] + (c.c31 * g1_[i] + c.c32 * g2_[i]) / dt;
    }
    ublas::lu_substitute(jac_, pm_, g3_);

    for (std::size_t i = 0; i < n; ++i) {
      xtmp_[i] = x[i] + c.a41 * g1_[i] + c.a42 * g2_[i] + c.a43 * g3_[i];
    }
    deriv(xtmp_, dxdtnew_, t + c.c4 * dt);
    for (std::size_t i = 0; i < n; ++i) {
      g4_[i] = dxdtnew_[i] + dt * c.d4 * dfdt_[i] +
               (c.c41 * g1_[i] + c.c42 * g2_[i] + c.c43 * g3_[i]) / dt;
    }
    ublas::lu_substitute(jac_, pm_, g4_);

    for (std::size_t i = 0; i < n; ++i) {
      xtmp_[i] = x[i] + c.a51 * g1_[i] + c.a52 * g2_[i] + c.a53 * g3_[i] + c.a54 * g4_[i];
    }
    deriv(xtmp_, dxdtnew_, t + dt);
    for (std::size_t i = 0; i < n; ++i) {
      g5_[i] =
          dxdtnew_[i] + (c.c51 * g1_[i] + c.c52 * g2_[i] + c.c53 * g3_[i] + c.c54 * g4_[i]) / dt;
    }
    ublas::lu_substitute(jac_, pm_, g5_);

    for (std::size_t i = 0; i < n; ++i) {
      xtmp_[i] += g5_[i];
    }
    deriv(xtmp_, dxdtnew_, t + dt);
    for (std::size_t i = 0; i < n; ++i) {
      xerr_[i] =
          dxdtnew_[i] +
          (c.c61 * g1_[i] + c.c62 * g2_[i] + c.c63 * g3_[i] + c.c64 * g4_[i] + c.c65 * g5_[i]) / dt;
    }
    ublas::lu_substitute(jac_, pm_, xerr_);

    for (std::size_t i = 0; i < n; ++i) {
      x[i] = xtmp_[i] + xerr_[i];
    }
  }

private:
  void factor(double dt) {
    const std::size_t n = A_.size1();
    for (std::size_t i = 0; i < n; ++i) {
      pm_(i) = i;
    }
    jac_ = A_;
    jac_ *= -1.0;
    jac_ += 1.0 / coef_.gamma / dt * ublas::identity_matrix<double>(n);
    ublas::lu_factorize(jac_, pm_);
    factored_ = true;
    factoredStep_ = dt;
  }

  const boost::numeric::odeint::default_rosenbrock_coefficients<double> coef_;
  Matrix A_;
  Vector dfdt_;
  Matrix jac_;
  ublas::permutation_matrix<std::size_t> pm_;
  bool factored_ = false;
  double factoredStep_ = 0.0;
  Vector dxdt_, dxdtnew_, g1_, g2_, g3_, g4_, g5_, xtmp_, xerr_;
};

// Steps the model through the recorded times and turns the states into outputs.
class Integration {
public:
 Integration(const StateSpace& sys, double initialValue, const std::atomic<bool>& interrupt)
     : sys_(sys),
       rhs_(sys, interrupt),
       stepper_(sys.A),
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
    stepper_(rhs_, x_, t, h);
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
  RosenbrockStep stepper_;
  Vector x_;
  const std::atomic<bool>& interrupt_;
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
  double t = startTime;
  for (std::uint64_t k = 0; k + 1 < points; ++k) {
    run.record(t);
    run.step(t, h);
    t = startTime + static_cast<double>(k + 1) * h;
  }
  run.record(t);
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
