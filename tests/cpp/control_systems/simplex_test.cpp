/*
 * Runs the simplex minimiser on cost functions whose minimum is known by hand and checks the point
 * it returns and how the search ends. Functors that count or throw are passed in as the cost, so
 * the number of evaluations per iteration and the path of an exception become visible. The last
 * test calls the search form that also reports a reason and an iteration count, and ties each
 * reason to its log output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "modules/pid-advisor/simplex.hpp"
#include "support/log_records.hpp"

namespace {

constexpr double kTolerance = 2.220446049250313e-8;

// The minimum is 0 at (1, -2), and (3, 3) costs 4 + 250 = 254. Coordinates after the second are
// ignored.
struct Bowl {
  double operator()(const std::vector<double>& p) const {
    return (p[0] - 1) * (p[0] - 1) + 10 * (p[1] + 2) * (p[1] + 2);
  }
};

// Copies share the count, since the minimiser works on its own copy of the functor.
struct CountingBowl {
  // The initialiser runs for each newly built functor, so a fresh one starts again at zero.
  std::shared_ptr<unsigned long> calls = std::make_shared<unsigned long>(0);
  double operator()(const std::vector<double>& p) const {
    ++*calls;
    return Bowl{}(p);
  }
};

}  // namespace

TEST(Simplex, finds_the_minimum_of_a_bowl) {
  const auto result = vornak::Simplex<double>(Bowl{}, {3.0, 3.0}, kTolerance, {}, 100000, {});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_NEAR(result[0], 1.0, 1e-6);
  EXPECT_NEAR(result[1], -2.0, 1e-6);
}

TEST(Simplex, every_iteration_evaluates_all_vertices_again) {
  unsigned long previous = 0;
  for (unsigned long iterations = 1; iterations <= 30; ++iterations) {
    CountingBowl cost;
    // A limit of k repeats the run with k - 1 and adds one iteration, so the difference between
    // the two counts is the price of that iteration. The tiny tolerance keeps convergence from
    // ending a run early. With three coordinates the price is N + 2 = 5 or N + 3 = 6.
    vornak::Simplex<double>(cost, {3.0, 3.0, 1.0}, 1e-300, {}, iterations, {});
    const unsigned long added = *cost.calls - previous;
    EXPECT_TRUE(added == 5 || added == 6) << iterations << ": " << added;
    previous = *cost.calls;
  }
}

TEST(Simplex, iteration_limit_warns_and_zero_iterations_return_vertex_zero) {
  vornak::test::LogRecords records;
  CountingBowl cost;
  const auto result = vornak::Simplex<double>(cost, {3.0, 3.0}, kTolerance, {}, 0, {});
  EXPECT_EQ(*cost.calls, 0u);
  // Vertex zero is the start with its first coordinate grown by a twentieth, here (3.15, 3).
  EXPECT_EQ(result, (std::vector<double>{3.0 + 3.0 / 20, 3.0}));
  EXPECT_EQ(records.count(vornak::logging::Severity::warning,
                          "Iteration limit achieves, result may not be optimal."),
            1u);
  // The costs are 506, 369 and 41, so returning the first vertex shows that nothing was compared.
  // The given vertices also replace the start (9, 9).
  const std::vector<std::vector<double>> given{{5, 5}, {4, 4}, {0, 0}};
  EXPECT_EQ(vornak::Simplex<double>(Bowl{}, {9.0, 9.0}, kTolerance, given, 0, {}), given[0]);
}

// The first vertices are spread in proportion to the start, so a zero coordinate is zero in each
// of them and no combination of them can leave it. The search then minimises along p[0] = 0.
TEST(Simplex, zero_start_coordinate_stays_zero) {
  const auto result = vornak::Simplex<double>(Bowl{}, {0.0, 3.0}, kTolerance, {}, 100000, {});
  EXPECT_EQ(result[0], 0.0);
  EXPECT_NEAR(result[1], -2.0, 1e-6);
}

TEST(Simplex, progress_runs_from_zero_and_never_exceeds_one) {
  std::vector<double> reported;
  vornak::Simplex<double>(Bowl{}, {3.0, 3.0}, kTolerance, {}, 100000,
                          [&reported](double p) { reported.push_back(p); });
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported.front(), 0.0);
  for (double p : reported) {
    EXPECT_LE(p, 1.0);
  }
  EXPECT_EQ(reported.back(), 1.0);
}

TEST(Simplex, cost_exception_leaves_the_minimiser) {
  struct Failing {
    // Two coordinates cost 4 or 5 calls an iteration, so the seventh call falls in the second
    // iteration.
    int left = 7;
    double operator()(const std::vector<double>& p) {
      if (--left == 0) {
        throw std::runtime_error("instrument gone");
      }
      return Bowl{}(p);
    }
  };
  EXPECT_THROW(vornak::Simplex<double>(Failing{}, {3.0, 3.0}, kTolerance, {}, 100, {}),
               std::runtime_error);
}

// Vertices of equal cost accept every reflection and swap back and forth for ever: only the
// stall bound ends such a search, and it leaves a converging one alone.
TEST(Simplex, a_search_going_round_in_circles_ends_as_stalled) {
  using Reason = vornak::SimplexEnd<double>::Reason;
  struct Case {
    const char* name;
    std::function<double(const std::vector<double>&)> cost;
    std::vector<double> start;
    unsigned long stallLimit;
    Reason reason;
  };
  const auto plateau = [](const std::vector<double>&) { return 1.0; };
  // Flat within a band around a minimum far from 0, which the tolerance cannot resolve there.
  const auto flatBottom = [](const std::vector<double>& p) {
    // Within 1e3 of 4e9 the first term stays at 1e3, and doubles near 8e14 lie 0.125 apart.
    return std::max(std::abs(p[0] - 4e9), 1e3) + std::abs(p[1] - 8e14);
  };
  const std::vector<Case> cases{
      {"plateau", plateau, {3.0, 3.0}, 50, Reason::stalled},
      {"plateau without a bound", plateau, {3.0, 3.0}, 0, Reason::iterationLimit},
      {"flat bottom", flatBottom, {4.2e9, 8.6e14}, 50, Reason::stalled},
      {"bowl", Bowl{}, {3.0, 3.0}, 50, Reason::converged},
  };
  for (const auto& c : cases) {
    vornak::test::LogRecords logs;
    const auto calls = std::make_shared<unsigned long>(0);
    const auto counted = [&c, calls](const std::vector<double>& p) {
      ++*calls;
      return c.cost(p);
    };
    const auto end = vornak::SimplexSearch<double>(counted, c.start, kTolerance, {}, 5000, {}, c.stallLimit);
    EXPECT_EQ(end.reason, c.reason) << c.name;
    EXPECT_EQ(end.best.size(), 2u) << c.name;
    // N + 2 or N + 3 calls an iteration.
    EXPECT_LE(*calls, 5 * end.iterations) << c.name;
    // A stalled search ends without this warning.
    EXPECT_EQ(logs.count(vornak::logging::Severity::warning, "Iteration limit achieves, result may not be optimal."),
              c.reason == Reason::iterationLimit ? 1u : 0u)
        << c.name;
    if (c.reason == Reason::stalled) {
      EXPECT_LT(end.iterations, 1000u) << c.name;
    } else if (c.reason == Reason::iterationLimit) {
      EXPECT_EQ(end.iterations, 5000u) << c.name;
    } else {
      // With the stall bound set, the converging search must return exactly the point found
      // without it.
      EXPECT_EQ(end.best, vornak::Simplex<double>(Bowl{}, c.start, kTolerance, {}, 5000, {})) << c.name;
    }
  }
}
