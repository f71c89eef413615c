/*
 * Builds state-space models from transfer functions and joins two models in series or in negative
 * feedback. Both connections stack the states of their operands and fill one larger set of
 * matrices block by block, after eliminating the signals between the two models. A delay never
 * enters the matrices: it is at best carried along in the properties. `mult` copies only some of
 * those properties, and `feedback` leaves them all at their defaults.
 */
#include "qvControlSystems/state_space.hpp"

#include <stdexcept>

#include <boost/numeric/ublas/lu.hpp>

#include "foundation/Exception.hpp"

namespace vornak::control {

namespace ublas = boost::numeric::ublas;

namespace {

Matrix zeros(std::size_t rows, std::size_t cols) {
  return ublas::zero_matrix<double>(rows, cols);
}

// Returning a `Matrix` evaluates the lazy uBLAS expression at once, so a result can be an operand
// of the next product without an explicit temporary.
Matrix prod(const Matrix& a, const Matrix& b) { return ublas::prod(a, b); }

}  // namespace

StateSpaceProperties::StateSpaceProperties(bool flag_,
                                           boost::numeric::ublas::matrix<std::string> labels_,
                                           double samplingTime_, double inputDelay_,
                                           double outputDelay_, std::string inputName_,
                                           std::string outputName_, std::string name_)
    : flag(flag_),
      labels(std::move(labels_)),
      samplingTime(samplingTime_),
      inputDelay(inputDelay_),
      outputDelay(outputDelay_),
      inputName(std::move(inputName_)),
      outputName(std::move(outputName_)),
      name(std::move(name_)) {}

// A static gain of one: no states, so A, B and C stay empty.
StateSpace::StateSpace() : D(1, 1, 1.0) {}

StateSpace::StateSpace(const TransferFn& tf) {
  const auto& den = tf.denominator;
  if (den.empty()) {
    throw std::length_error("A transfer function without denominator has no state space.");
  }
  const std::size_t N = den.size();
  const std::size_t n = N - 1;
  std::vector<double> b(N, 0.0);
  const auto& num = tf.numerator;
  // Right-aligns a shorter numerator so that b[i] and den[i] belong to the same power: [1] over
  // [1, 3, 2] gives offset 2 and b = [0, 0, 1].
  const std::size_t offset = N > num.size() ? N - num.size() : 0;
  for (std::size_t i = 0; i + offset < N && i < num.size(); ++i) {
    b[i + offset] = num[i] / den[0];
  }
  A = zeros(n, n);
  B = zeros(n, 1);
  C = zeros(1, n);
  D = Matrix(1, 1, b[0]);
  // A constant has no states, so B has no row and the write to B(0, 0) below would fall outside
  // it.
  if (N == 1) {
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double a = den[j + 1] / den[0];
    A(0, j) = -a;
    // Splits off the direct term b[0] and keeps the remainder. For (2s + 5)/(s + 3), D = 2, A = -3
    // and C = 5 - 2 * 3 = -1, and 2 - 1/(s + 3) is the same function.
    C(0, j) = b[j + 1] - b[0] * a;
  }
  for (std::size_t i = 1; i < n; ++i) {
    A(i, i - 1) = 1.0;
  }
  B(0, 0) = 1.0;
  properties.delay = tf.properties.delay;
  properties.samplingTime = tf.properties.samplingTime;
  properties.labels = ublas::matrix<std::string>(1, 1, std::string());
}

StateSpace mult(const StateSpace& first, const StateSpace& second) {
  const std::size_t n1 = first.A.size1();
  const std::size_t n2 = second.A.size1();
  StateSpace out;
  out.A = zeros(n1 + n2, n1 + n2);
  ublas::subrange(out.A, 0, n2, 0, n2) = second.A;
  // The input of `second` is C1 x1 + D1 u, so x1 reaches x2 through B2 C1 and the outer input
  // reaches it through B2 D1. The lower left block stays zero because nothing flows back.
  ublas::subrange(out.A, 0, n2, n2, n2 + n1) = prod(second.B, first.C);
  ublas::subrange(out.A, n2, n2 + n1, n2, n2 + n1) = first.A;
  const Matrix b2d1 = prod(second.B, first.D);
  const Matrix d2c1 = prod(second.D, first.C);
  out.B = zeros(n1 + n2, 1);
  out.C = zeros(1, n1 + n2);
  for (std::size_t i = 0; i < n2; ++i) {
    out.B(i, 0) = b2d1(i, 0);
    out.C(0, i) = second.C(0, i);
  }
  for (std::size_t i = 0; i < n1; ++i) {
    out.B(n2 + i, 0) = first.B(i, 0);
    out.C(0, n2 + i) = d2c1(0, i);
  }
  out.D = prod(second.D, first.D);
  out.properties.samplingTime = first.properties.samplingTime;
  out.properties.inputDelay = first.properties.inputDelay;
  out.properties.outputDelay = second.properties.outputDelay;
  return out;
}

StateSpace feedback(const StateSpace& forward, const StateSpace& back) {
  const Matrix& A1 = forward.A;
  const Matrix& B1 = forward.B;
  const Matrix& C1 = forward.C;
  const Matrix& D1 = forward.D;
  const Matrix& A2 = back.A;
  const Matrix& B2 = back.B;
  const Matrix& C2 = back.C;
  const Matrix& D2 = back.D;
  const std::size_t m = D1.size1();

  // F = (I + D1 D2)^-1 is the top-left block of the inverse of [[I, -D1], [D2, I]].
  Matrix loop = ublas::identity_matrix<double>(2 * m);
  ublas::subrange(loop, 0, m, m, 2 * m) = -D1;
  ublas::subrange(loop, m, 2 * m, 0, m) = D2;
  ublas::permutation_matrix<std::size_t> pivots(2 * m);
  // A nonzero result reports a zero pivot. With scalar gains the determinant is 1 + D1 D2, so D1 =
  // 1 and D2 = -1 end here.
  if (ublas::lu_factorize(loop, pivots) != 0) {
    QV_THROW(Exception("Matrix is not invertible. Therefore cannot compute aggregate state space "
                       "for feedback connection."));
  }
  Matrix inverse = ublas::identity_matrix<double>(2 * m);
  ublas::lu_substitute(loop, pivots, inverse);
  const Matrix F = ublas::subrange(inverse, 0, m, 0, m);

  const std::size_t n1 = A1.size1();
  const std::size_t n2 = A2.size1();
  // The loop output is y = F C1 x1 - F D1 C2 x2 + F D1 r. Every block below comes from putting
  // this y into the input of `back` and r - C2 x2 - D2 y into that of `forward`. An integrator (A
  // = 0, B = C = 1, D = 0) with a feedback gain of 2 gives A = 0 - 1 * 2 * 1 = -2.
  const Matrix FC1 = prod(F, C1);
  const Matrix FD1 = prod(F, D1);
  const Matrix FD1C2 = prod(FD1, C2);
  const Matrix B1D2 = prod(B1, D2);

  StateSpace out;
  out.A = zeros(n1 + n2, n1 + n2);
  ublas::subrange(out.A, 0, n1, 0, n1) = A1 - prod(B1D2, FC1);
  ublas::subrange(out.A, 0, n1, n1, n1 + n2) = -prod(B1, C2) + prod(B1D2, FD1C2);
  ublas::subrange(out.A, n1, n1 + n2, 0, n1) = prod(B2, FC1);
  ublas::subrange(out.A, n1, n1 + n2, n1, n1 + n2) = A2 - prod(B2, FD1C2);
  out.B = zeros(n1 + n2, B1.size2());
  ublas::subrange(out.B, 0, n1, 0, B1.size2()) = B1 - prod(B1D2, FD1);
  ublas::subrange(out.B, n1, n1 + n2, 0, B1.size2()) = prod(B2, FD1);
  out.C = zeros(FC1.size1(), n1 + n2);
  ublas::subrange(out.C, 0, FC1.size1(), 0, n1) = FC1;
  ublas::subrange(out.C, 0, FC1.size1(), n1, n1 + n2) = -FD1C2;
  out.D = FD1;
  return out;
}

}  // namespace vornak::control
