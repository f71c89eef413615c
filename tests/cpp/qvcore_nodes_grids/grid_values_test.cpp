/*
 * Checks how grid values are computed for each kind of sample, directly through gridInterpolate
 * and gridAverage and also through a whole resampling call. Doubles and demodulator samples are
 * interpolated, and integers are too but rounded. Complex and digital samples are held: one
 * existing sample is taken whole, with its own time stamp. Averaging over passes changes neither
 * integer nor held cells, though the cell counts still rise.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <vector>

#include "qvcore_nodes_grids/grid_source.hpp"
#include "qvInterface/qvCore/nodes/GridValues.hpp"

namespace vornak {
namespace {

using detail::gridAverage;
using detail::gridInterpolate;
using test::every;
using test::gridCells;

// Fixes a single forward row without a forced new chunk, so a second call with the same target,
// metadata and columns continues the same grid.
bool resampleValues(QvNode& target, const QvNode& source, ChunkMetaData& metaData, std::uint64_t start,
              std::size_t columns, GridMode mode, GridOperation operation = GridOperation::replace,
              std::uint64_t step = 10) {
  return target.makeDataChunkResampled(&source, metaData, start, step, 0, columns, mode, operation, false, 0, 1,
                                       GridDirection::forward);
}

TEST(GridValues, doubles_take_the_nearer_sample_or_the_line_between_them) {
  const CoreDouble prev(100, 1.0);
  const CoreDouble next(110, 2.0);
  struct Case {
    std::uint64_t at;
    GridMode mode;
    double value;
  };
  // At 105 both samples are equally near and the earlier one wins; from 106 on it is the later
  // one. At 102 the line gives 1.0 + 0.2 * (2.0 - 1.0) = 1.2.
  for (const auto& c : std::vector<Case>{{105, GridMode::nearest, 1.0},
                                         {105, GridMode::linear, 1.5},
                                         {106, GridMode::nearest, 2.0},
                                         {106, GridMode::exact, 2.0},
                                         {102, GridMode::linear, 1.2}}) {
    const CoreDouble v = gridInterpolate(prev, next, c.at, c.mode);
    EXPECT_EQ(v.timestamp, c.at);
    EXPECT_DOUBLE_EQ(v.value, c.value) << c.at << " " << static_cast<int>(c.mode);
  }
  // Both samples share the time stamp 100, so the fraction along the line would be 0 / 0; the
  // earlier value is returned instead of NaN.
  EXPECT_DOUBLE_EQ(gridInterpolate(prev, CoreDouble(100, 5.0), 100, GridMode::linear).value, 1.0)
      << "no spacing: the earlier sample";
}

TEST(GridValues, demodulator_samples_interpolate_measurements_and_carry_the_rest) {
  const CoreDemodSample prev(QVDemodSample{.timestamp = 0, .x = 0.0, .y = 0.0, .frequency = 0.0,
                                           .phase = 0.0, .dio = 1, .trigger = 8, .auxin0 = 0.0,
                                           .auxin1 = 4.0});
  const CoreDemodSample next(QVDemodSample{.timestamp = 10, .x = 10.0, .y = 0.0, .frequency = 0.0,
                                           .phase = 0.0, .dio = 2, .trigger = 16, .auxin0 = 0.0,
                                           .auxin1 = 8.0});
  // At 7 of 10 ticks auxin1 is 4 + 0.7 * 4 = 6.8. The bit fields dio and trigger cannot be blended
  // and come from the earlier sample, although the later one is nearer.
  const auto linear = gridInterpolate(prev, next, 7, GridMode::linear);
  EXPECT_DOUBLE_EQ(linear.x, 7.0);
  EXPECT_DOUBLE_EQ(linear.auxin1, 6.8);
  EXPECT_EQ(linear.dio, 1u);
  EXPECT_EQ(linear.trigger, 8u);
  // Nearest takes the later sample as a whole, dio included, and only the time stamp is replaced
  // by the grid point.
  const auto nearest = gridInterpolate(prev, next, 7, GridMode::nearest);
  EXPECT_EQ(nearest.dio, 2u);
  EXPECT_DOUBLE_EQ(nearest.x, 10.0);
  EXPECT_EQ(nearest.timestamp, 7u);
}

TEST(GridValues, averaging_a_cell_keeps_the_running_mean) {
  CoreAuxInSample cell;
  CoreAuxInSample value;
  value.timestamp = 40;
  value.ch0 = 1.0;
  // The last argument is the number of values already in the cell, not counting this one. With 0
  // the cell's old content is overwritten.
  gridAverage(cell, value, 0);
  EXPECT_EQ(cell.timestamp, 40u) << "the first value is taken whole";
  value.timestamp = 50;
  value.ch0 = 3.0;
  gridAverage(cell, value, 1);
  EXPECT_DOUBLE_EQ(cell.ch0, 2.0);
  value.ch0 = 5.0;
  // The mean moves by its share of the difference: 2 + (5 - 2) / 3 = 3. The time stamp is not
  // averaged and stays that of the first value.
  gridAverage(cell, value, 2);
  EXPECT_DOUBLE_EQ(cell.ch0, 3.0);
  EXPECT_EQ(cell.timestamp, 40u);
}

TEST(GridValues, integers_round_the_interpolated_step_half_away_from_zero) {
  struct Case {
    std::int64_t from, to;
    std::uint64_t at;
    GridMode mode;
    std::int64_t value;
  };
  // The step is rounded, not the result. From 5 to -2 the half step is -3.5, rounded to -4, which
  // gives 1; rounding the final 1.5 would give 2.
  for (const auto& c : std::vector<Case>{{0, 7, 5, GridMode::linear, 4},
                                         {0, -7, 5, GridMode::linear, -4},
                                         {5, -2, 5, GridMode::linear, 1},
                                         {0, 7, 5, GridMode::nearest, 0},
                                         {0, 7, 6, GridMode::nearest, 7},
                                         {0, 10, 3, GridMode::linear, 3}}) {
    const auto v = gridInterpolate(CoreInteger(0, c.from), CoreInteger(10, c.to), c.at, c.mode);
    EXPECT_EQ(v.value, c.value) << c.from << " " << c.to << " at " << c.at;
    EXPECT_EQ(v.timestamp, c.at);
  }
  // Through the grid: 0..7 over ten ticks, sampled at 5.
  auto source = test::sourceOf<CoreInteger>({{CoreInteger(0, 0), CoreInteger(10, 7)}}, 0);
  qvData<CoreInteger> target(true);
  ChunkMetaData meta;
  resampleValues(target, *source, meta, 5, 1, GridMode::linear);
  EXPECT_EQ(gridCells(target)[0].value, 4);
}

TEST(GridValues, oversampled_integers_average_and_round_instead_of_writing_zero) {
  std::vector<CoreInteger> values;
  for (auto t : every(2, 0, 60)) {
    // The value rises by one every 2 ticks, so the four samples averaged around a grid point have
    // a mean ending in .5 and the rounding becomes visible.
    values.emplace_back(t, static_cast<std::int64_t>(t / 2));
  }
  qvData<CoreInteger> target(true);
  ChunkMetaData meta;
  resampleValues(target, *test::sourceOf<CoreInteger>({values}, 2), meta, 15, 3, GridMode::linear);
  // 11, 12, 13 and 14 around 25: 12.5, rounded up.
  EXPECT_EQ(gridCells(target)[1].timestamp, 25u);
  EXPECT_EQ(gridCells(target)[1].value, 13);
}

TEST(GridValues, averaging_leaves_integer_cells_as_they_are_and_only_counts) {
  auto source = test::sourceOf<CoreInteger>({{CoreInteger(0, 0), CoreInteger(10, 10), CoreInteger(20, 20)}}, 0);
  qvData<CoreInteger> averaged(true);
  ChunkMetaData meta;
  // Even the first averaging pass writes nothing: value and time stamp are those of a fresh cell,
  // while the count of 1 says a value arrived. A count above 0 therefore does not prove that an
  // integer cell was written.
  resampleValues(averaged, *source, meta, 5, 2, GridMode::linear, GridOperation::average);
  EXPECT_EQ(gridCells(averaged)[0].value, 0);
  EXPECT_EQ(gridCells(averaged)[0].timestamp, 0u);
  EXPECT_EQ(meta.cellCounts, (std::vector<std::uint32_t>{1, 1}));

  qvData<CoreInteger> replaced(true);
  resampleValues(replaced, *source, meta, 5, 2, GridMode::linear);
  // The metadata still holds the counts of the other target, but the new target starts its own
  // chunk in the pass before. This second pass only counts, as stdev is treated like average here.
  resampleValues(replaced, *source, meta, 5, 2, GridMode::linear, GridOperation::stdev);
  EXPECT_EQ(gridCells(replaced)[1].value, 15);
  EXPECT_EQ(meta.cellCounts, (std::vector<std::uint32_t>{2, 2}));
}

TEST(GridValues, held_samples_keep_the_earlier_sample_whatever_the_mode) {
  auto source = test::sourceOf<CoreComplex>(
      {{CoreComplex(100, {1.0, 2.0}), CoreComplex(110, {3.0, 4.0}), CoreComplex(120, {5.0, 6.0})}}, 0);
  for (auto mode : {GridMode::nearest, GridMode::linear}) {
    qvData<CoreComplex> target(true);
    ChunkMetaData meta;
    // 105 lies between the samples at 100 and 110. Linear mode does not mix them, and the cell
    // keeps the stamp 100, so it may differ from the grid point.
    resampleValues(target, *source, meta, 105, 1, mode);
    EXPECT_EQ(gridCells(target)[0].timestamp, 100u);
    EXPECT_TRUE(gridCells(target)[0] == std::complex<double>(1.0, 2.0));
  }
  qvData<CoreComplex> averaged(true);
  ChunkMetaData meta;
  // The cell stays as it was created and only its count rises, as with integers.
  resampleValues(averaged, *source, meta, 105, 1, GridMode::linear, GridOperation::average);
  EXPECT_EQ(gridCells(averaged)[0].timestamp, 0u) << "held values are not averaged";
  EXPECT_EQ(meta.cellCounts, std::vector<std::uint32_t>{1});
}

TEST(GridValues, oversampled_held_samples_give_the_sample_nearest_to_the_grid_point) {
  std::vector<CoreDioSample> dio;
  std::vector<CoreComplex> complex;
  // Each sample stores its own time stamp as value, so the checks below can tell which sample was
  // picked whole.
  for (auto t : every(2, 0, 60)) {
    dio.push_back(test::stamped<CoreDioSample>(t));
    dio.back().dio = static_cast<std::uint32_t>(t);
  }
  for (auto t : every(3, 0, 90)) {
    complex.emplace_back(t, std::complex<double>(static_cast<double>(t), 0.0));
  }
  qvData<CoreDioSample> dioGrid(true);
  qvData<CoreComplex> complexGrid(true);
  ChunkMetaData meta;
  resampleValues(dioGrid, *test::sourceOf<CoreDioSample>({dio}, 2), meta, 15, 3, GridMode::linear);
  // A step of 20 over samples 3 apart puts the second grid point at 41, which is 2 ticks after 39
  // but only 1 before 42. The later sample wins, where the less dense source above kept the
  // earlier one.
  resampleValues(complexGrid, *test::sourceOf<CoreComplex>({complex}, 3), meta, 21, 3, GridMode::linear,
           GridOperation::replace, 20);
  // 25 lies midway between 24 and 26: the earlier one wins.
  EXPECT_EQ(gridCells(dioGrid)[1].timestamp, 24u);
  EXPECT_EQ(gridCells(dioGrid)[1].dio, 24u);
  // 41 lies between 39 and 42.
  EXPECT_EQ(gridCells(complexGrid)[1].timestamp, 42u);
  EXPECT_TRUE(gridCells(complexGrid)[1] == std::complex<double>(42.0, 0.0));
}

}  // namespace
}  // namespace vornak
