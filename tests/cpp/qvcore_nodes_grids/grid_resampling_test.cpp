/*
 * Resamples nodes onto a grid of rows and columns and checks both results: the cells in the
 * target's newest chunk and the counts in ChunkMetaData. The sources are mostly ramps whose value
 * equals their time stamp, so a cell's value shows which samples it came from. Target and metadata
 * belong together across calls: a pass over the same grid goes on in the last chunk, while another
 * column count or newChunk appends a chunk and restarts the counts. The returned flag tells
 * whether a chunk was appended.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "waves/captured_log.hpp"
#include "qvcore_nodes_grids/grid_source.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"

namespace vornak {
namespace {

using test::every;
using test::gridCells;
using test::messageOf;
using test::Stamps;

using DecadeGrid = test::GridCall<0, 10, 1>;

// The concrete grid type lets tests pass a braced list; test::resample is a template and could not
// deduce its arguments from one.
bool resampleOnDecades(QvNode& target, const QvNode* source, ChunkMetaData& metaData, const DecadeGrid& g) {
  return test::resample(target, source, metaData, g);
}

// Doubles whose value is their time stamp plus `offset`.
std::shared_ptr<qvData<CoreDouble>> ramp(const std::vector<Stamps>& chunks, std::uint64_t delta,
                                         double offset = 0.0) {
  std::vector<std::vector<CoreDouble>> values;
  for (const auto& stamps : chunks) {
    auto& chunk = values.emplace_back();
    for (auto t : stamps) {
      chunk.emplace_back(t, static_cast<double>(t) + offset);
    }
  }
  // The spacing is only recorded in the source, not derived from the stamps, so it must fit the
  // chunks given.
  return test::sourceOf(values, delta);
}

// (time stamp, value) of every cell; NaN shows as -1.
std::vector<std::pair<std::uint64_t, double>> cellsOf(const qvData<CoreDouble>& grid) {
  std::vector<std::pair<std::uint64_t, double>> result;
  for (const auto& cell : gridCells(grid)) {
    // NaN is not equal to itself, so comparing cells directly would fail; -1 cannot be mistaken
    // for a ramp value, as those are never negative. A cell that was not written appears as {0,
    // -1}.
    result.emplace_back(cell.timestamp, std::isnan(cell.value) ? -1.0 : cell.value);
  }
  return result;
}

using Cells = std::vector<std::pair<std::uint64_t, double>>;
using Counts = std::vector<std::uint32_t>;

// Samples at 0, 10, ..., 100, each valued at its time stamp.
const auto decade = [] { return ramp({every(10, 0, 100)}, 10); };

TEST(GridResampling, grid_points_take_the_nearest_sample_or_interpolate_linearly) {
  struct Case {
    GridMode mode;
    Cells cells;
  };
  // The grid points 5, 15 and 25 lie midway between two samples and the tie goes to the earlier
  // one, so 5 takes the value at 0. The cell carries the time stamp of the grid point, not of the
  // sample.
  const Cells nearest{{5, 0}, {15, 10}, {25, 20}};
  for (const auto& c : std::vector<Case>{{GridMode::nearest, nearest},
                                         {GridMode::linear, {{5, 5}, {15, 15}, {25, 25}}},
                                         {GridMode::off, nearest},
                                         {GridMode::lanczos, nearest},
                                         {GridMode::exact, nearest},
                                         {GridMode{9}, nearest}}) {
    qvData<CoreDouble> target(true);
    ChunkMetaData meta;
    // The temporary source lives until the end of this full expression, which covers the whole
    // call. The trigger is passed in to be found again in the chunk's record.
    EXPECT_TRUE(resampleOnDecades(target, decade().get(), meta,
                         {.start = 5, .columns = 3, .mode = c.mode, .trigger = 77}));
    EXPECT_EQ(cellsOf(target), c.cells) << static_cast<int>(c.mode);
    EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 1}));
    EXPECT_EQ(meta.maxCellCount, 1u);
    EXPECT_EQ(meta.rowValues, std::vector<std::uint64_t>{0});
    EXPECT_EQ(target.getLastDataChunk().continuousTime.trigger, 77u);
    EXPECT_EQ(target.getLastChunkHeader()->flags, 0u);
  }
}

TEST(GridResampling, directions_store_a_row_in_their_order) {
  struct Case {
    GridDirection direction;
    std::size_t row, rows;
    Cells cells;
  };
  // A row that this pass does not write, as it looks right after the grid was sized.
  const Cells none{{0, -1}, {0, -1}, {0, -1}};
  for (const auto& c : std::vector<Case>{
           {GridDirection::reverse, 0, 1, {{25, 20}, {15, 10}, {5, 0}}},
           {GridDirection::bidirectional, 1, 2, {none[0], none[1], none[2], {25, 20}, {15, 10}, {5, 0}}},
           {GridDirection::bidirectional, 0, 2, {{5, 0}, {15, 10}, {25, 20}, none[0], none[1], none[2]}},
           {GridDirection{5}, 0, 1, {{5, 0}, {15, 10}, {25, 20}}}}) {
    qvData<CoreDouble> target(true);
    ChunkMetaData meta;
    // Rows are stored one after another, so row 1 of 2 fills the last three cells. Bidirectional
    // grids turn the odd row round and leave the even one forward; an unknown direction counts as
    // forward.
    resampleOnDecades(target, decade().get(), meta,
             {.start = 5, .columns = 3, .row = c.row, .rows = c.rows, .direction = c.direction});
    EXPECT_EQ(cellsOf(target), c.cells) << static_cast<int>(c.direction) << " row " << c.row;
    EXPECT_EQ(meta.rowValues.size(), c.rows);
  }
}

TEST(GridResampling, a_source_on_the_grid_is_assigned_sample_by_sample) {
  {
    test::CapturedLog log;
    qvData<CoreDouble> target(true);
    ChunkMetaData meta;
    // The source spacing equals the grid step and a sample lies exactly at 20, so samples can be
    // copied to cells without a search.
    resampleOnDecades(target, decade().get(), meta, {.start = 20, .columns = 3});
    EXPECT_EQ(cellsOf(target), (Cells{{20, 20}, {30, 30}, {40, 40}}));
    // The logged line is what shows that the direct path was taken; the cells alone could also
    // come from the general one.
    EXPECT_EQ(log.at(logging::Severity::status), std::vector<std::string>{"Ultra fast grid assignment possible"});
  }
  {
    test::CapturedLog log;
    qvData<CoreDouble> target(true);
    ChunkMetaData meta;
    resampleOnDecades(target, decade().get(), meta, {.start = 5, .columns = 3});
    EXPECT_TRUE(log.at(logging::Severity::status).empty()) << "off the grid by half a step";
  }
  // A missing sample leaves its cell alone; samples beyond the last column are skipped.
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  // The column follows from the time stamp: (50 - 20) / 10 is column 3, so column 2 keeps a count
  // of 0 rather than the later samples moving up.
  resampleOnDecades(target, ramp({{20, 30, 50, 60, 70}}, 10).get(), meta, {.start = 20, .columns = 4});
  EXPECT_EQ(cellsOf(target), (Cells{{20, 20}, {30, 30}, {0, -1}, {50, 50}}));
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 0, 1}));
  qvData<CoreDouble> repeated(true);
  // A repeated stamp takes a cell of its own: the two samples at 20 fill both columns and 30 no
  // longer has a place.
  resampleOnDecades(repeated, ramp({{20, 20, 30}}, 10).get(), meta, {.start = 20, .columns = 2});
  EXPECT_EQ(cellsOf(repeated), (Cells{{20, 20}, {20, 20}}));
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1}));
}

TEST(GridResampling, repeated_passes_over_one_grid_count_and_average) {
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  const DecadeGrid grid{.start = 5, .columns = 3, .mode = GridMode::linear};
  EXPECT_TRUE(resampleOnDecades(target, decade().get(), meta, grid));
  // A marker: it survives a pass that continues the grid and is set back to 0 when a new chunk
  // starts.
  meta.rowValues[0] = 7;
  DecadeGrid averaging = grid;
  averaging.operation = GridOperation::average;
  // The second source lies 10 higher, so the first cell becomes (5 + 15) / 2 = 10. The result is
  // false because the existing chunk was reused.
  EXPECT_FALSE(resampleOnDecades(target, ramp({every(10, 0, 100)}, 10, 10.0).get(), meta, averaging));
  EXPECT_EQ(target.size(), 1u);
  EXPECT_EQ(cellsOf(target), (Cells{{5, 10}, {15, 20}, {25, 30}}));
  EXPECT_EQ(meta.cellCounts, (Counts{2, 2, 2}));
  EXPECT_EQ(meta.maxCellCount, 2u);
  EXPECT_EQ(meta.rowValues, std::vector<std::uint64_t>{7});

  // A different number of columns cannot share the cells, so a second chunk is appended and counts
  // and row values start over.
  DecadeGrid wider = grid;
  wider.columns = 4;
  EXPECT_TRUE(resampleOnDecades(target, decade().get(), meta, wider));
  EXPECT_EQ(target.size(), 2u);
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 1, 1}));
  EXPECT_EQ(meta.maxCellCount, 1u);
  EXPECT_EQ(meta.rowValues, std::vector<std::uint64_t>{0});

  // The shape is unchanged here; newChunk alone forces the third chunk and the fresh counts.
  DecadeGrid fresh = wider;
  fresh.newChunk = true;
  EXPECT_TRUE(resampleOnDecades(target, decade().get(), meta, fresh));
  EXPECT_EQ(target.size(), 3u);
  EXPECT_EQ(meta.maxCellCount, 1u);
}

TEST(GridResampling, oversampled_sources_average_within_half_a_step_of_the_grid_point) {
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  resampleOnDecades(target, ramp({every(2, 0, 60)}, 2).get(), meta, {.start = 15, .columns = 3});
  // 22, 24, 26 and 28; 20 is only the third sample passed on the way to 25.
  EXPECT_EQ(gridCells(target)[1].timestamp, 25u);
  // (22 + 24 + 26 + 28) / 4 = 25. The mode is nearest, and a single nearest sample would give 24
  // or 26, so the value proves that the samples were averaged.
  EXPECT_DOUBLE_EQ(gridCells(target)[1].value, 25.0);
  EXPECT_DOUBLE_EQ(gridCells(target)[2].value, 35.0);
}

TEST(GridResampling, holes_and_the_ends_of_the_data_stay_unwritten) {
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  // The step from 30 to 70 is four times the recorded spacing of 10 and counts as a hole, so 35,
  // 45, 55 and 65 are not interpolated. 75 lies between two regular samples again.
  resampleOnDecades(target, ramp({{0, 10, 20, 30, 70, 80}}, 10).get(), meta,
           {.start = 5, .columns = 8, .mode = GridMode::linear});
  EXPECT_EQ(cellsOf(target), (Cells{{5, 5}, {15, 15}, {25, 25}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {75, 75}}));
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 1, 0, 0, 0, 0, 1}));

  qvData<CoreDouble> tail(true);
  // The last sample is at 100, so 105 and 115 have no later neighbour and stay unwritten instead
  // of repeating the final value.
  resampleOnDecades(tail, decade().get(), meta, {.start = 85, .columns = 4});
  EXPECT_EQ(cellsOf(tail), (Cells{{85, 80}, {95, 90}, {0, -1}, {0, -1}}));
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 0, 0}));
}

TEST(GridResampling, grid_points_between_chunks_interpolate_across_them) {
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  // The gap from 40 to 200 lies between two chunks, not inside one. It is bridged by a line,
  // unlike the hole within a chunk in the test above.
  resampleOnDecades(target, ramp({every(10, 0, 40), {200, 210}}, 10).get(), meta,
           {.start = 105, .columns = 3, .mode = GridMode::linear});
  EXPECT_EQ(cellsOf(target), (Cells{{105, 105}, {115, 115}, {125, 125}}));
}

TEST(GridResampling, the_newest_sample_before_the_window_bounds_a_grid_point_in_a_gap) {
  // The chunk ending at 190 lies wholly before the window around 205, as does the one before it;
  // 205 lies between 190 (valued 0 here) and 210, not between 90 and 210.
  std::vector<std::vector<CoreDouble>> chunks{{}, {}, {{210, 210.0}, {220, 220.0}}};
  for (auto t : every(10, 0, 90)) {
    chunks[0].emplace_back(t, static_cast<double>(t));
  }
  for (auto t : every(10, 100, 190)) {
    // The value at 190 is taken off the ramp on purpose, otherwise every choice of earlier sample
    // would give the same line.
    chunks[1].emplace_back(t, t == 190 ? 0.0 : static_cast<double>(t));
  }
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  resampleOnDecades(target, test::sourceOf(chunks, 10).get(), meta,
           {.start = 205, .columns = 1, .mode = GridMode::linear});
  // Between 190 (value 0) and 210 (value 210) the point 205 is at three quarters: 0.75 * 210 =
  // 157.5. Starting from 90 instead would give 205.
  EXPECT_DOUBLE_EQ(gridCells(target)[0].value, 157.5);
}

TEST(GridResampling, a_source_without_chunks_fails_after_the_grid_was_sized) {
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  const qvData<CoreDouble> empty(true);
  // The target is prepared before the source is read, so the exception leaves a chunk of 3 * 2
  // unwritten cells behind, with trigger and metadata already set. A caller that catches it must
  // expect that chunk.
  EXPECT_EQ(messageOf<QVAPIException>([&] {
              resampleOnDecades(target, &empty, meta, {.start = 5, .columns = 3, .rows = 2, .trigger = 9});
            }),
            "Accessing last data chunk on empty data.");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(gridCells(target).size(), 6u);
  EXPECT_EQ(target.getLastDataChunk().continuousTime.trigger, 9u);
  EXPECT_EQ(meta.cellCounts, Counts(6, 0));
  EXPECT_EQ(meta.rowValues.size(), 2u);
}

TEST(GridResampling, grid_arguments_are_checked_before_anything_changes) {
  const auto source = decade();
  const qvData<CoreInteger> integers(true);
  const QvNodeNone none;
  struct Case {
    const QvNode* source;
    DecadeGrid grid;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           {nullptr, {}, "Nodes of different types cannot be transferred."},
           {&integers, {}, "Nodes of different types cannot be transferred."},
           {&none, {}, "Nodes of different types cannot be transferred."},
           {source.get(), {.step = 0}, "The grid column delta must not be 0."},
           {source.get(), {.row = 1, .rows = 1}, "Grid row 1 lies outside a grid of 1 rows."},
           {source.get(), {.row = 0, .rows = 0}, "Grid row 0 lies outside a grid of 0 rows."}}) {
    qvData<CoreDouble> target(true);
    ChunkMetaData meta;
    // Values from an earlier pass; they must still be there after the refusal, which shows that
    // the checks run before the metadata is reset.
    meta.cellCounts = {3};
    meta.maxCellCount = 3;
    // A null source, another value type and the null node share one message. Rows count from 0, so
    // row 1 of 1 is already outside, and a grid of 0 rows has no valid row.
    EXPECT_EQ(messageOf<QVAPIException>([&] { resampleOnDecades(target, c.source, meta, c.grid); }), c.message);
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(meta.cellCounts, Counts{3});
    EXPECT_EQ(meta.maxCellCount, 3u);
  }
}

TEST(GridResampling, text_and_word_nodes_and_the_null_node_do_not_resample) {
  ChunkMetaData meta;
  meta.cellCounts = {3};
  qvData<std::string> text(false, std::string("x"));
  // False is the only sign that nothing happened: the four requested columns are not made and the
  // metadata keeps its counts.
  EXPECT_FALSE(resampleOnDecades(text, &text, meta, {.columns = 4}));
  EXPECT_EQ(text.getLastDataChunk().data.size(), 1u);
  qvData<std::uint64_t> words(false, std::uint64_t{5});
  EXPECT_FALSE(resampleOnDecades(words, &words, meta, {.columns = 4}));
  EXPECT_EQ(words.getLastDataChunk().data.size(), 1u);
  EXPECT_EQ(meta.cellCounts, Counts{3});
  QvNodeNone none;
  // As a target the null node throws instead of returning false, even though the source is valid.
  EXPECT_EQ(messageOf<Exception>([&] { resampleOnDecades(none, decade().get(), meta, {}); }),
            "qvNodeNone does not contain data chunks.");
}

TEST(GridResampling, a_node_resampled_onto_itself_reads_its_data_as_it_was) {
  const auto node = decade();
  ChunkMetaData meta;
  // Source and target are the same node, so the chunk appended for the grid must not be taken for
  // the newest source data; the samples are those held before the call.
  EXPECT_TRUE(resampleOnDecades(*node, node.get(), meta, {.start = 5, .columns = 3}));
  ASSERT_EQ(node->size(), 2u);
  EXPECT_EQ(cellsOf(*node), (Cells{{5, 0}, {15, 10}, {25, 20}}));
  // The original chunk stays in front, with its 11 samples from 0 to 100.
  EXPECT_EQ((*node->begin())->data.size(), 11u);
}

}  // namespace
}  // namespace vornak
