/*
 * Builds the tables that say, for the voltage and current range pairs of two instrument families,
 * which compensation steps are measured and which are derived from other ranges. An empty
 * reference list means measured; a filled one holds positions in a range list. The factories fill
 * these lists, and the small query functions read them for the four-terminal and two-terminal
 * sides. Since references are positions, inserting, removing or reordering ranges changes what the
 * rules point to.
 */
#include "modules/impedance/calib_range_lists.hpp"

#include <array>
#include <initializer_list>

namespace vornak::detail {

namespace {

// Short and open ignore the load step. With loadStep 3 and an empty load list, step 3 gives true
// and step 2 gives false.
bool isStepCalibrated(const std::vector<std::uint64_t>& shortRef, const std::vector<std::uint64_t>& openRef,
                      const std::vector<std::uint64_t>& loadRef, std::uint64_t loadStep, std::uint64_t step) {
  if (step == 0) {
    return shortRef.empty();
  }
  if (step == 1) {
    return openRef.empty();
  }
  return step == loadStep && loadRef.empty();
}

using Rule = std::initializer_list<std::uint64_t>;

void append(std::vector<std::uint64_t>& list, Rule rule) { list.insert(list.end(), rule.begin(), rule.end()); }

}  // namespace

bool isStepCalibrated4T(const CalibRange& range, std::uint64_t step) {
  return isStepCalibrated(range.shortRef4T, range.openRef4T, range.loadRef4T, range.loadStep4T, step);
}

bool isStepCalibrated2T(const CalibRange& range, std::uint64_t step) {
  return isStepCalibrated(range.shortRef2T, range.openRef2T, range.loadRef2T, range.loadStep2T, step);
}

// Returns a reference into `range`, valid only while that range lives. The load step is not
// compared, so steps 2 and 3 give the same list.
const std::vector<std::uint64_t>& reference4T(const CalibRange& range, std::uint64_t step) {
  return step == 0 ? range.shortRef4T : step == 1 ? range.openRef4T : range.loadRef4T;
}

const std::vector<std::uint64_t>& reference2T(const CalibRange& range, std::uint64_t step) {
  return step == 0 ? range.shortRef2T : step == 1 ? range.openRef2T : range.loadRef2T;
}

// Takes copies, so the four-terminal rules must be complete before the call; later changes to them
// do not reach the two-terminal side.
void transfer4Tto2T(CalibRange& range) {
  range.shortRef2T = range.shortRef4T;
  range.openRef2T = range.openRef4T;
  range.loadRef2T = range.loadRef4T;
  range.loadStep2T = range.loadStep4T;
}

CalibRangeLists makeJnCalibRanges() {
  CalibRangeLists lists;
  constexpr std::array<float, 6> currents{1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
  constexpr std::array<float, 6> voltages{3.0f, 1.0f, 0.3f, 0.1f, 0.03f, 0.01f};
  // Per range: four-terminal short and load rules, the four-terminal load step, two-terminal
  // short and load rules and the two-terminal load step.
  struct Row {
    Rule short4T;
    Rule load4T;
    std::uint64_t loadStep4T;
    Rule short2T;
    Rule load2T;
    std::uint64_t loadStep2T;
  };
  // Row i has current i / 6 and voltage i % 6. A rule {a, b, c} names the other three corners of a
  // rectangle in that grid: a shares the row's current, b its voltage, and c has b's current and
  // a's voltage. Row 18 (10 uA, 3 V) takes its load from 20 (10 uA, 0.3 V), 12 (100 uA, 3 V) and
  // 14 (100 uA, 0.3 V). Its short comes from 12, whose own short is derived in turn.
  const std::array<Row, 36> rows{{
      {{}, {}, 2, {}, {}, 2},
      {{}, {}, 2, {0}, {0}, 2},
      {{}, {}, 2, {0}, {0}, 2},
      {{}, {2, 15, 14}, 2, {0}, {0}, 2},
      {{}, {2, 16, 14}, 2, {0}, {0}, 2},
      {{}, {2, 17, 14}, 2, {0}, {0}, 2},
      {{10, 0, 4}, {}, 2, {}, {}, 2},
      {{10, 1, 4}, {}, 2, {6}, {6}, 2},
      {{10, 2, 4}, {}, 2, {6}, {6}, 2},
      {{10, 3, 4}, {8, 15, 14}, 2, {6}, {6}, 2},
      {{}, {8, 16, 14}, 2, {6}, {6}, 2},
      {{}, {8, 17, 14}, 2, {6}, {6}, 2},
      {{17, 0, 5}, {}, 2, {}, {}, 2},
      {{17, 1, 5}, {}, 2, {12}, {12}, 2},
      {{17, 2, 5}, {}, 2, {12}, {12}, 2},
      {{17, 3, 5}, {}, 2, {12}, {12}, 2},
      {{17, 4, 5}, {}, 2, {12}, {12}, 2},
      {{}, {}, 2, {12}, {12}, 2},
      {{12}, {20, 12, 14}, 2, {12}, {}, 3},
      {{13}, {20, 13, 14}, 2, {12}, {18}, 3},
      {{14}, {}, 2, {12}, {18}, 3},
      {{15}, {22, 15, 16}, 2, {12}, {18}, 3},
      {{16}, {}, 2, {12}, {18}, 3},
      {{17}, {22, 17, 16}, 2, {12}, {18}, 3},
      {{12}, {}, 3, {12}, {}, 3},
      {{13}, {}, 3, {12}, {24}, 3},
      {{14}, {}, 3, {12}, {24}, 3},
      {{15}, {}, 3, {12}, {24}, 3},
      {{16}, {}, 3, {12}, {24}, 3},
      {{17}, {}, 3, {12}, {24}, 3},
      {{12}, {33, 24, 27}, 3, {12}, {}, 3},
      {{13}, {33, 25, 27}, 3, {12}, {30}, 3},
      {{14}, {33, 26, 27}, 3, {12}, {30}, 3},
      {{15}, {}, 3, {12}, {30}, 3},
      {{16}, {33, 28, 27}, 3, {12}, {30}, 3},
      {{17}, {33, 29, 27}, 3, {12}, {30}, 3},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CalibRange range(voltages[i % voltages.size()], currents[i / voltages.size()]);
    // A rule only views the table's numbers; append copies them into the range, which outlives the
    // table. There are no open rules, so step 1 is measured on each internal range.
    append(range.shortRef4T, rows[i].short4T);
    append(range.loadRef4T, rows[i].load4T);
    range.loadStep4T = rows[i].loadStep4T;
    append(range.shortRef2T, rows[i].short2T);
    append(range.loadRef2T, rows[i].load2T);
    range.loadStep2T = rows[i].loadStep2T;
    lists.internalRanges.push_back(std::move(range));
  }

  // The lower current ranges of a user compensation take their short and open from the
  // 10 mA range.
  const auto derived = [](float current, std::uint64_t loadStep) {
    CalibRange range(3.0f, current);
    // Position 0 is the 10 mA entry, which therefore has to stay first in both user lists below.
    range.shortRef4T = {0};
    range.openRef4T = {0};
    range.loadStep4T = loadStep;
    return range;
  };
  lists.userRanges = {CalibRange(3.0f, 1e-2f), derived(1e-4f, 2), derived(1e-6f, 2)};
  lists.userRangesHighLoad = {CalibRange(3.0f, 1e-2f), derived(1e-3f, 2), derived(1e-4f, 2),
                              derived(1e-5f, 2),       derived(1e-6f, 3), derived(1e-7f, 3)};
  return lists;
}

CalibRangeLists makeKt5CalibRanges() {
  CalibRangeLists lists;
  struct Current {
    float range;
    std::int64_t currentGain;
    std::int64_t voltageGain;
  };
  // The gains scale the current range to the input range: 100 x 1 x 10 mA gives 1.0, and 1000 x 10
  // x 10 uA gives 0.1.
  constexpr std::array<Current, 4> currents{{{1e-2f, 100, 1}, {1e-3f, 1000, 1}, {1e-4f, 1000, 1}, {1e-5f, 1000, 10}}};
  constexpr std::array<float, 4> voltages{1.5f, 1.0f, 0.3f, 0.05f};
  for (const auto& current : currents) {
    for (const float voltage : voltages) {
      lists.internalRanges.emplace_back(voltage, current.range, current.currentGain, current.voltageGain);
    }
  }
  auto& r = lists.internalRanges;
  // A position is 4 times the current's index plus the voltage's index, so r[2] is 10 mA at 0.3 V.
  // The three-index rules form the same rectangles as in makeJnCalibRanges.
  append(r[2].loadRef4T, {1, 6, 5});
  append(r[3].loadRef4T, {1, 7, 5});
  for (const auto& [index, rule] : {std::pair<std::size_t, std::array<std::uint64_t, 3>>{8, {10, 4, 6}},
                                    {9, {10, 5, 6}},
                                    {12, {15, 4, 7}},
                                    {13, {15, 5, 7}},
                                    {14, {15, 10, 11}}}) {
    r[index].shortRef4T.assign(rule.begin(), rule.end());
    r[index].loadRef4T.assign(rule.begin(), rule.end());
  }
  for (auto& range : r) {
    transfer4Tto2T(range);
  }
  lists.userRanges.emplace_back(1.0f, 1e-2f, 100, 1);
  transfer4Tto2T(lists.userRanges.back());
  return lists;
}

}  // namespace vornak::detail
