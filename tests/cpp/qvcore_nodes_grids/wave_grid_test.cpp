#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "waves/captured_log.hpp"
#include "qvcore_nodes_grids/grid_source.hpp"

namespace vornak {
namespace {

using test::every;
using test::gridCells;
using test::sourceAt;
using test::Stamps;

using WaveGridCall = test::GridCall<1000, 100, 3>;

bool resampleOnWaveGrid(QvNode& target, const QvNode& source, ChunkMetaData& metaData, const WaveGridCall& g) {
  return test::resample(target, &source, metaData, g);
}

template <class T>
Stamps cellStamps(const qvData<T>& grid) {
  Stamps result;
  for (const T& cell : gridCells(grid)) {
    result.push_back(detail::valueTimestamp(cell));
  }
  return result;
}

using Counts = std::vector<std::uint32_t>;

template <class T>
class WaveGrid : public ::testing::Test {};

using WaveTypes = ::testing::Types<CorePwaWave, CoreScopeWave, CoreVectorData, WqtDemodulatorVectorData,
                                   WqtScopeVectorData, WqtResultLoggerVectorData, WqtWaveformVectorData,
                                   CoreSweeperWave, CoreSpectrumWave, CoreAdvisorWave>;
TYPED_TEST_SUITE(WaveGrid, WaveTypes);

TYPED_TEST(WaveGrid, a_source_on_the_grid_fills_the_columns_of_its_waves) {
  test::CapturedLog log;
  qvData<TypeParam> target(true);
  ChunkMetaData meta;
  EXPECT_TRUE(resampleOnWaveGrid(target, *sourceAt<TypeParam>({{1000, 1100, 1300, 1400}}, 100), meta, {.columns = 4}));
  EXPECT_EQ(cellStamps(target), (Stamps{1000, 1100, 0, 1300}));
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 0, 1}));
  EXPECT_EQ(log.at(logging::Severity::status), std::vector<std::string>{"Ultra fast grid assignment possible"});

  qvData<TypeParam> repeated(true);
  resampleOnWaveGrid(repeated, *sourceAt<TypeParam>({{1000, 1000, 1100}}, 100), meta, {});
  EXPECT_EQ(cellStamps(repeated), (Stamps{1000, 1000, 1100}));

  qvData<TypeParam> overlapping(true);
  resampleOnWaveGrid(overlapping, *sourceAt<TypeParam>({{1000, 1100}, {1050, 1200, 1300}}, 100), meta, {.columns = 4});
  EXPECT_EQ(cellStamps(overlapping), (Stamps{1000, 1100, 1200, 1300}));

  qvData<TypeParam> crowded(true);
  resampleOnWaveGrid(crowded, *sourceAt<TypeParam>({{1000, 1000, 1000, 1100}}, 100), meta, {.columns = 2});
  EXPECT_EQ(cellStamps(crowded), (Stamps{1000, 1000})) << "no column is left for the rest";
}

TYPED_TEST(WaveGrid, other_sources_give_each_column_the_wave_at_or_before_it) {
  const auto source = sourceAt<TypeParam>({every(50, 950, 1300)}, 50);
  for (auto mode : {GridMode::off, GridMode::nearest, GridMode::linear, GridMode::exact}) {
    qvData<TypeParam> target(true);
    ChunkMetaData meta;
    resampleOnWaveGrid(target, *source, meta,
             {.mode = mode, .row = 1, .rows = 2, .direction = GridDirection::bidirectional});
    EXPECT_EQ(cellStamps(target), (Stamps{0, 0, 0, 1200, 1100, 1000})) << static_cast<int>(mode);
  }
}

TYPED_TEST(WaveGrid, an_oversampled_column_takes_the_nearest_wave) {
  qvData<TypeParam> target(true);
  ChunkMetaData meta;
  resampleOnWaveGrid(target, *sourceAt<TypeParam>({every(10, 960, 1020)}, 10), meta, {.columns = 1});
  EXPECT_EQ(cellStamps(target), Stamps{1000});
  EXPECT_EQ(meta.cellCounts, Counts{1});

  qvData<TypeParam> after(true);
  resampleOnWaveGrid(after, *sourceAt<TypeParam>({every(10, 951, 1021)}, 10), meta, {.columns = 1});
  EXPECT_EQ(cellStamps(after), Stamps{1001});
}

TYPED_TEST(WaveGrid, gaps_before_and_between_chunks) {
  struct Case {
    std::vector<Stamps> chunks;
    std::size_t columns;
    Stamps cells;
    Counts counts;
  };
  for (const auto& c : std::vector<Case>{
           {{{1000, 1100, 1500, 1600}}, 6, {1000, 0, 0, 0, 0, 1500}, {1, 0, 0, 0, 0, 1}},
           {{{990}, {5000}}, 3, {990, 990, 990}, {1, 1, 1}},
           {{{900}, {1050, 1150}}, 3, {900, 1050, 0}, {1, 1, 0}},
           {{{800}, {900}, {1050}}, 1, {900}, {1}}}) {
    qvData<TypeParam> target(true);
    ChunkMetaData meta;
    resampleOnWaveGrid(target, *sourceAt<TypeParam>(c.chunks, 7), meta, {.columns = c.columns});
    EXPECT_EQ(cellStamps(target), c.cells) << c.chunks.size() << " chunks, " << c.columns << " columns";
    EXPECT_EQ(meta.cellCounts, c.counts);
  }
}

TYPED_TEST(WaveGrid, averaging_counts_but_leaves_the_waves_alone) {
  const auto source = sourceAt<TypeParam>({every(50, 950, 1300)}, 50);
  qvData<TypeParam> target(true);
  ChunkMetaData meta;
  EXPECT_TRUE(resampleOnWaveGrid(target, *source, meta, {.operation = GridOperation::average}));
  EXPECT_EQ(cellStamps(target), (Stamps{0, 0, 0}));
  EXPECT_EQ(meta.cellCounts, (Counts{1, 1, 1}));
  EXPECT_FALSE(resampleOnWaveGrid(target, *source, meta, {}));
  EXPECT_EQ(cellStamps(target), (Stamps{1000, 1100, 1200}));
  EXPECT_EQ(meta.cellCounts, (Counts{2, 2, 2}));
  EXPECT_EQ(meta.maxCellCount, 2u);
  EXPECT_EQ(target.size(), 1u);
}

TYPED_TEST(WaveGrid, a_source_without_chunks_fails_after_a_new_chunk_was_made) {
  qvData<TypeParam> target(true);
  ChunkMetaData meta;
  resampleOnWaveGrid(target, *sourceAt<TypeParam>({{1000}}, 100), meta, {});
  const qvData<TypeParam> empty(true);
  EXPECT_EQ(test::messageOf<QVAPIException>([&] { resampleOnWaveGrid(target, empty, meta, {.newChunk = true}); }),
            "Accessing last data chunk on empty data.");
  EXPECT_EQ(target.size(), 2u);
  EXPECT_EQ(meta.cellCounts, (Counts{0, 0, 0}));
  EXPECT_EQ(meta.maxCellCount, 0u);
  EXPECT_EQ(cellStamps(target), (Stamps{0, 0, 0}));
}

TEST(WaveGridCopies, vector_cells_share_the_payload_and_wave_cells_own_their_samples) {
  CoreVectorData vector(std::vector<double>{1.0, 2.0});
  vector.timestamp = 1000;
  qvData<CoreVectorData> vectors(true);
  ChunkMetaData meta;
  const auto vectorSource = test::sourceOf<CoreVectorData>({{vector}}, 100);
  resampleOnWaveGrid(vectors, *vectorSource, meta, {.columns = 1});
  EXPECT_EQ(gridCells(vectors)[0].vectorData(), vector.vectorData());

  CoreScopeWave scope;
  scope.timestamp = 1000;
  scope.floatData = {1.0F, 2.0F};
  const auto scopeSource = test::sourceOf<CoreScopeWave>({{scope}}, 100);
  qvData<CoreScopeWave> scopes(true);
  resampleOnWaveGrid(scopes, *scopeSource, meta, {.columns = 1});
  const auto& cell = gridCells(scopes)[0].floatData;
  EXPECT_EQ(cell.size(), 2u);
  EXPECT_NE(cell.data(), scopeSource->getLastDataChunk().data[0].floatData.data());
}

TEST(WaveGridCopies, a_source_of_another_type_is_refused) {
  qvData<CoreScopeWave> target(true);
  ChunkMetaData meta;
  const auto doubles = sourceAt<CoreDouble>({{1000}}, 100);
  EXPECT_EQ(test::messageOf<QVAPIException>([&] { resampleOnWaveGrid(target, *doubles, meta, {}); }),
            "Nodes of different types cannot be transferred.");
  EXPECT_TRUE(target.empty());
}

}  // namespace
}  // namespace vornak
