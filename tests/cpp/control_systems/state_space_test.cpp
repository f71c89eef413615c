/*
 * Checks state-space models against matrices and step responses worked out beforehand. One group
 * builds models from transfer functions and joins them in series or feedback, comparing each block
 * of the result. The other integrates small models for a unit step, at evenly spaced points or at
 * given times, and covers refused time ranges and the stop flag. Models without states run through
 * both groups, because their empty matrices still need the right number of rows and columns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "foundation/Exception.hpp"
#include "qvControlSystems/state_space.hpp"
#include "support/log_records.hpp"

using namespace vornak::control;

namespace {

// The first row sets the width, so no later row may be longer. An empty list gives 0 by 0; a shape
// such as 0 by 1 cannot be written this way and is built with Matrix(0, 1) instead.
Matrix matrix(std::initializer_list<std::initializer_list<double>> rows) {
  const std::size_t cols = rows.size() ? rows.begin()->size() : 0;
  Matrix m(rows.size(), cols);
  std::size_t i = 0;
  for (const auto& row : rows) {
    std::size_t j = 0;
    for (double v : row) {
      m(i, j++) = v;
    }
    ++i;
  }
  return m;
}

void expectMatrix(const Matrix& actual, const Matrix& expected, double tolerance = 1e-12) {
  // A failed size check leaves this helper before any element is read out of range, but the
  // calling test carries on.
  ASSERT_EQ(actual.size1(), expected.size1());
  ASSERT_EQ(actual.size2(), expected.size2());
  for (std::size_t i = 0; i < actual.size1(); ++i) {
    for (std::size_t j = 0; j < actual.size2(); ++j) {
      EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << i << "," << j;
    }
  }
}

StateSpace model(Matrix A, Matrix B, Matrix C, Matrix D) {
  StateSpace s;
  s.A = std::move(A);
  s.B = std::move(B);
  s.C = std::move(C);
  s.D = std::move(D);
  return s;
}

// The two examples use the numbers 1 to 25 once each, which makes it easy to trace an entry of a
// joined model to the blocks it came from.
StateSpace firstExample() {
  return model(matrix({{1, 2}, {3, 4}}), matrix({{5}, {6}}), matrix({{7, 8}}), matrix({{9}}));
}

StateSpace secondExample() {
  return model(matrix({{10, 11, 12}, {13, 14, 15}, {16, 17, 18}}), matrix({{19}, {20}, {21}}),
               matrix({{22, 23, 24}}), matrix({{25}}));
}

std::vector<double> values(const std::vector<std::pair<double, double>>& result) {
  std::vector<double> out;
  for (const auto& [t, v] : result) {
    out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(StateSpace, controllable_canonical_realisation) {
  const StateSpace empty;
  EXPECT_EQ(empty.A.size1(), 0u);
  // A default model has no states and passes its input straight through with gain 1.
  expectMatrix(empty.D, matrix({{1}}));

  // Dividing by the leading 2 gives the denominator 1, 2, 3, 4 and the numerator 2.5, 0.5, 1, 1.5.
  // D is the leading 2.5, and each entry of C is b - D * a, for example 0.5 - 2.5 * 2 = -4.5.
  const StateSpace s(TransferFn({5, 1, 2, 3}, {2, 4, 6, 8}, {}));
  expectMatrix(s.A, matrix({{-2, -3, -4}, {1, 0, 0}, {0, 1, 0}}));
  expectMatrix(s.B, matrix({{1}, {0}, {0}}));
  expectMatrix(s.C, matrix({{-4.5, -6.5, -8.5}}));
  expectMatrix(s.D, matrix({{2.5}}));

  TFProperties delayed;
  delayed.delay = 0.25;
  const StateSpace lag(TransferFn({3}, {1, 2}, delayed));
  expectMatrix(lag.C, matrix({{3}}));
  EXPECT_EQ(lag.properties.delay, 0.25);
  ASSERT_EQ(lag.properties.labels.size1(), 1u);

  // A constant ratio has no states, so D = 2 / 4 is the whole model. The delay of 0.25 is not
  // carried over here, unlike in the lag above.
  const StateSpace gain(TransferFn({2}, {4}, delayed));
  expectMatrix(gain.D, matrix({{0.5}}));
  EXPECT_EQ(gain.A.size1(), 0u);
  EXPECT_EQ(gain.B.size1(), 0u);
  EXPECT_EQ(gain.C.size2(), 0u);
  EXPECT_EQ(gain.properties.delay, 0.0);
  EXPECT_THROW(StateSpace(TransferFn{}), std::length_error);
}

TEST(StateSpace, series_and_feedback_connections) {
  // The first model drives the second, and the second model's states come first. The coupling
  // block is B2 * C1, for example 19 * 7 = 133, and the input reaches the second model through B2
  // * D1 = 19 * 9 = 171.
  const auto series = mult(firstExample(), secondExample());
  expectMatrix(series.A, matrix({{10, 11, 12, 133, 152},
                                 {13, 14, 15, 140, 160},
                                 {16, 17, 18, 147, 168},
                                 {0, 0, 0, 1, 2},
                                 {0, 0, 0, 3, 4}}));
  expectMatrix(series.B, matrix({{171}, {180}, {189}, {5}, {6}}));
  // The first model's states reach the output through D2 * C1, which is 25 * 7 = 175 and 25 * 8 =
  // 200.
  expectMatrix(series.C, matrix({{22, 23, 24, 175, 200}}));
  expectMatrix(series.D, matrix({{225}}));

  // Here the forward model's states come first. Both feedthroughs close a loop of their own, so
  // terms are divided by 1 + D1 * D2 = 1 + 9 * 25 = 226. The feedback states enter the output as
  // -D1 * C2, for example -9 * 22 = -198.
  const auto loop = feedback(firstExample(), secondExample());
  expectMatrix(loop.D, matrix({{9.0 / 226}}));
  expectMatrix(loop.C, matrix({{7.0 / 226, 8.0 / 226, -198.0 / 226, -207.0 / 226, -216.0 / 226}}));
  expectMatrix(loop.B, matrix({{5.0 / 226}, {6.0 / 226}, {171.0 / 226}, {180.0 / 226}, {189.0 / 226}}));

  const auto lag = model(matrix({{-1}}), matrix({{1}}), matrix({{1}}), matrix({{0}}));
  // A pure gain keeps one input column in B and one output row in C even with no states, so that
  // the block products still fit together.
  const auto two = model(Matrix(0, 0), Matrix(0, 1), Matrix(1, 0), matrix({{2}}));
  const auto closed = feedback(lag, two);
  // The loop moves the pole to -1 - 1 * 2 * 1 = -3.
  expectMatrix(closed.A, matrix({{-3}}));
  expectMatrix(closed.D, matrix({{0}}));
  // With the gain in the forward path the pole is the same, but the gain now scales B and C, and D
  // stays 2 because the lag has no feedthrough.
  const auto swapped = feedback(two, lag);
  expectMatrix(swapped.A, matrix({{-3}}));
  expectMatrix(swapped.B, matrix({{2}}));
  expectMatrix(swapped.C, matrix({{-2}}));
  expectMatrix(swapped.D, matrix({{2}}));
}

// The feedthroughs 1 and -1 make 1 + D1 * D2 zero, and the loop equations cannot be solved.
TEST(StateSpace, singular_feedback_loop_is_refused) {
  const auto forward = model(Matrix(0, 0), Matrix(0, 1), Matrix(1, 0), matrix({{1}}));
  const auto back = model(Matrix(0, 0), Matrix(0, 1), Matrix(1, 0), matrix({{-1}}));
  try {
    feedback(forward, back);
    FAIL() << "no exception";
  } catch (const vornak::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Matrix is not invertible. Therefore cannot compute aggregate state space for "
                 "feedback connection.");
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
  }
}

TEST(StateSpaceIntegration, step_response_at_fixed_steps) {
  const std::atomic<bool> stop{false};
  auto lag = model(matrix({{-1}}), matrix({{1}}), matrix({{1}}), matrix({{0}}));
  const auto result = integrateStateSpace(lag, 0, 2, 5, 0.0, stop);
  ASSERT_EQ(result.size(), 5u);
  // The exact value at 0.5 is 1 - exp(-0.5) = 0.393469. The tolerance of 1e-6 is finer than that
  // gap, so these numbers pin the result of the integration steps and not the exact curve.
  const double expected[] = {0, 0.393455, 0.632103, 0.776854, 0.864652};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(result[i].first, 0.5 * static_cast<double>(i));
    EXPECT_NEAR(result[i].second, expected[i], 1e-6);
  }
  // A feedthrough is the model's own output for a unit step, not a lagged copy.
  lag.D = matrix({{0.5}});
  const double withFeedthrough[] = {0.5, 0.893455, 1.132103, 1.276854, 1.364652};
  const auto direct = values(integrateStateSpace(lag, 0, 2, 5, 0.0, stop));
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(direct[i], withFeedthrough[i], 1e-6);
  }
  lag.D = matrix({{0}});
  // Started at 1, the lag is already at rest for a unit step, since -1 * 1 + 1 = 0.
  for (double v : values(integrateStateSpace(lag, 0, 2, 5, 1.0, stop))) {
    EXPECT_NEAR(v, 1.0, 1e-12);
  }
  const auto gain = model(Matrix(0, 0), Matrix(0, 1), Matrix(1, 0), matrix({{2}}));
  for (double v : values(integrateStateSpace(gain, 0, 1, 3, 0.0, stop))) {
    EXPECT_EQ(v, 2.0);
  }
}

TEST(StateSpaceIntegration, a_model_of_several_states_steps_as_its_own_steps_would) {
  // A resonance behind a lag, whose states feed each other unevenly: fixed steps give what the
  // stepper gives step by step.
  const std::atomic<bool> stop{false};
  const auto sys = model(matrix({{-0.4, -4, -2}, {1, 0, 0.5}, {0, 1, -1}}), matrix({{1}, {0.2}, {0}}),
                         matrix({{0.3, 1, 2}}), matrix({{0.1}}));
  std::vector<double> times;
  // These are the 41 points that the fixed-step call covers, since 2 / 40 = 0.05.
  for (int k = 0; k <= 40; ++k) {
    times.push_back(0.05 * k);
  }
  const auto fixed = integrateStateSpace(sys, 0, 2, 41, 0.5, stop);
  const auto stepped = integrateStateSpace(sys, times, 0.5, stop);
  ASSERT_EQ(fixed.size(), stepped.size());
  for (std::size_t k = 0; k < fixed.size(); ++k) {
    // The bound is relative for values above 1 and absolute below, so a response passing near zero
    // does not fail on rounding.
    EXPECT_NEAR(fixed[k].second, stepped[k].second, 1e-12 * std::max(1.0, std::abs(stepped[k].second))) << k;
  }
  // Two flat responses would also agree, so the output must really have moved.
  EXPECT_GT(std::abs(fixed.back().second - fixed.front().second), 0.1);
}

TEST(StateSpaceIntegration, given_times_are_reached_exactly) {
  const std::atomic<bool> stop{false};
  const auto lag = model(matrix({{-1}}), matrix({{1}}), matrix({{1}}), matrix({{0}}));
  // The gaps of 0.3, 0.7 and 0.1 are uneven, so no single step size fits them.
  const auto result = integrateStateSpace(lag, std::vector<double>{0, 0.3, 1.0, 1.1}, 0.0, stop);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[2].first, 1.0);
  EXPECT_NEAR(result[2].second, 1 - std::exp(-1.0), 1e-4);
  EXPECT_NEAR(result[3].second, 1 - std::exp(-1.1), 1e-4);
}

TEST(StateSpaceIntegration, too_few_points_warn_and_give_nothing) {
  vornak::test::LogRecords records;
  const std::atomic<bool> stop{false};
  const auto lag = model(matrix({{-1}}), matrix({{1}}), matrix({{1}}), matrix({{0}}));
  EXPECT_TRUE(integrateStateSpace(lag, 0, 1, 1, 0.0, stop).empty());
  EXPECT_TRUE(integrateStateSpace(lag, 0, 1, 0, 0.0, stop).empty());
  EXPECT_TRUE(integrateStateSpace(lag, std::vector<double>{0.5}, 0.0, stop).empty());
  // Three times are given, but they run back to where they started, and the call is refused like
  // one with a single point.
  EXPECT_TRUE(integrateStateSpace(lag, std::vector<double>{1, 2, 1}, 0.0, stop).empty());
  EXPECT_EQ(records.count(vornak::logging::Severity::warning,
                          "At least two time points needed to integrate state space.."),
            4u);
}

TEST(StateSpaceIntegration, stop_flag_ends_the_integration) {
  const auto lag = model(matrix({{-1}}), matrix({{1}}), matrix({{1}}), matrix({{0}}));
  const std::atomic<bool> raised{true};
  EXPECT_THROW(integrateStateSpace(lag, 0, 1, 10, 0.0, raised), vornak::QVInterruptException);
  const auto gain = model(Matrix(0, 0), Matrix(0, 1), Matrix(1, 0), matrix({{2}}));
  // A model without states has nothing to integrate, yet the flag still has to end the call.
  EXPECT_THROW(integrateStateSpace(gain, 0, 1, 10, 0.0, raised), vornak::QVInterruptException);

  // Raised while running: a long integration ends early instead of finishing.
  std::atomic<bool> stop{false};
  // The flag is declared before the thread that refers to it, so it outlives the thread.
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  // Half a billion points keep the integration busy well beyond the 20 ms the other thread waits.
  EXPECT_THROW(integrateStateSpace(lag, 0, 1e6, 500000000, 0.0, stop),
               vornak::QVInterruptException);
  // A thread destroyed while still joinable would terminate the program.
  raiser.join();
}
