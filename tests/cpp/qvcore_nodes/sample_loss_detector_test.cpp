/*
 * Feeds blocks of time stamps to the detector and checks what it notes in a ContinuousTime record.
 * With detect set, it learns the usual spacing as mindelta and tells lost samples from a changed
 * rate; with fill set and a loss on record, it returns the time stamps missing from the grid.
 * Detector and record both carry state from call to call, so blocks must be passed in stream order
 * and each example starts with a fresh pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/SampleLossDetector.hpp"

namespace vornak::detail {
namespace {

using Stamps = std::vector<std::uint64_t>;

// Leaves mindelta at 0, so the detector has to learn the spacing from the first stamps it sees.
ContinuousTime detecting() {
  ContinuousTime record;
  record.detect = true;
  return record;
}

// Puts the record in the state that a confirmed loss leaves behind, with the spacing given, so the
// filling tests need no detection run first.
ContinuousTime filling(std::uint64_t mindelta) {
  ContinuousTime record;
  record.fill = true;
  record.dataloss = true;
  record.blockloss = true;
  record.mindelta = mindelta;
  return record;
}

TEST(SampleLossDetector, deviation_followed_by_regular_spacing_is_a_loss) {
  SampleLossDetector detector;
  auto record = detecting();
  detector.missingTimestamps({0, 1000, 2000}, record);
  EXPECT_EQ(record.mindelta, 1000u);
  EXPECT_FALSE(record.dataloss);
  // From 2000 to 4000 is twice the learned 1000, which alone is only a suspicion; the regular step
  // to 5000 confirms it as a loss and clears pending.
  detector.missingTimestamps({4000, 5000}, record);
  EXPECT_TRUE(record.dataloss);
  EXPECT_TRUE(record.blockloss);
  EXPECT_FALSE(record.pending);
  EXPECT_FALSE(record.ratechange);
  EXPECT_EQ(detector.last(), 5000u);
}

TEST(SampleLossDetector, two_deviations_in_a_row_are_a_rate_change) {
  SampleLossDetector detector;
  auto record = detecting();
  // The steps are 1000, 1000, 2500, 2500. The second deviation in a row settles the first one as a
  // rate change, and mindelta becomes 2500.
  detector.missingTimestamps({0, 1000, 2000, 4500, 7000}, record);
  EXPECT_TRUE(record.ratechange);
  EXPECT_EQ(record.mindelta, 2500u);
  EXPECT_FALSE(record.dataloss);
  EXPECT_FALSE(record.pending);
}

TEST(SampleLossDetector, block_start_and_inner_spacings_have_different_tolerances) {
  struct Case {
    Stamps first;
    Stamps second;
    bool pending;
  };
  // The learned spacing is 1000 throughout. A step of 1015 or 1016 decides at a block start, 1016
  // or 1017 inside a block; the empty second block leaves the verdict of the first as it was.
  const std::vector<Case> cases = {
      {{0, 1000}, {1000 + 1000 + 15}, false},  // block start within 15 ticks
      {{0, 1000}, {1000 + 1000 + 16}, true},   // block start deviates at 16
      {{0, 1000, 2016}, {}, false},            // inside a block 16 is still regular
      {{0, 1000, 2017}, {}, true},
  };
  for (const auto& c : cases) {
    SampleLossDetector detector;
    auto record = detecting();
    detector.missingTimestamps(c.first, record);
    detector.missingTimestamps(c.second, record);
    EXPECT_EQ(record.pending, c.pending) << c.first.back();
  }
}

TEST(SampleLossDetector, one_sample_block_only_checks_its_start) {
  SampleLossDetector detector;
  auto record = detecting();
  // A single first stamp gives no spacing, so mindelta stays 0 until the next block arrives.
  detector.missingTimestamps({100}, record);
  EXPECT_EQ(record.mindelta, 0u);
  detector.missingTimestamps({110}, record);
  EXPECT_EQ(record.mindelta, 10u);
  // The step is 40 against a learned 10. It stays pending because no further step has confirmed or
  // refuted it.
  detector.missingTimestamps({150}, record);
  EXPECT_TRUE(record.pending);
}

TEST(SampleLossDetector, earlier_block_start_is_not_judged) {
  SampleLossDetector detector;
  auto record = detecting();
  detector.missingTimestamps({100, 110}, record);
  // The block starts at 50, before the remembered 110. That step is skipped, since the unsigned
  // difference would wrap to a huge gap, but last() still follows the stream back to 60.
  detector.missingTimestamps({50, 60}, record);
  EXPECT_FALSE(record.pending);
  EXPECT_FALSE(record.dataloss);
  EXPECT_EQ(detector.last(), 60u);
}

TEST(SampleLossDetector, empty_block_changes_nothing) {
  SampleLossDetector detector;
  auto record = detecting();
  // With no stamps there is no last sample to remember, so a following block would still count as
  // the first.
  EXPECT_TRUE(detector.missingTimestamps({}, record).empty());
  EXPECT_FALSE(detector.hasPrevious());
}

TEST(SampleLossDetector, lists_the_grid_points_missing_in_each_gap) {
  SampleLossDetector detector;
  auto record = filling(1000);
  // From 2000 to 7000 is five steps of 1000, so four points lie between; the two ends are present
  // and are not listed.
  EXPECT_EQ(detector.missingTimestamps({0, 1000, 2000, 7000, 8000}, record),
            (Stamps{3000, 4000, 5000, 6000}));
  // The gap from the previous block counts too.
  EXPECT_EQ(detector.missingTimestamps({10000}, record), (Stamps{9000}));
  EXPECT_FALSE(record.invalidtimestamp);
}

TEST(SampleLossDetector, lists_nothing_before_a_loss_is_confirmed_or_without_filling) {
  SampleLossDetector detector;
  auto record = filling(1000);
  record.dataloss = false;
  EXPECT_TRUE(detector.missingTimestamps({0, 1000, 3000}, record).empty());
  // The opposite case: the loss is on record and the spacing known, but fill is off.
  auto detectOnly = detecting();
  detectOnly.dataloss = true;
  detectOnly.mindelta = 1000;
  EXPECT_TRUE(SampleLossDetector{}.missingTimestamps({0, 1000, 3000}, detectOnly).empty());
}

TEST(SampleLossDetector, after_a_rate_change_nothing_is_placed_on_the_grid) {
  SampleLossDetector detector;
  auto record = filling(1000);
  // The step from 1000 to 3000 would fit the grid of 1000, yet mindelta is no longer trusted to
  // describe the stream, so the record is marked instead of filled.
  record.ratechange = true;
  EXPECT_TRUE(detector.missingTimestamps({0, 1000, 3000}, record).empty());
  EXPECT_TRUE(record.invalidtimestamp);
}

TEST(SampleLossDetector, a_long_gap_is_filled_with_at_most_9999_samples_and_marked) {
  SampleLossDetector detector;
  auto record = filling(10);
  // The gap is 20000 steps of 10, hence 19999 missing points. The list stops after 9999 of them,
  // at 9999 * 10 = 99990.
  const auto missing = detector.missingTimestamps({0, 20000 * 10}, record);
  ASSERT_EQ(missing.size(), 9999u);
  EXPECT_EQ(missing.front(), 10u);
  EXPECT_EQ(missing.back(), 99990u);
  EXPECT_TRUE(record.invalidtimestamp);
}

TEST(SampleLossDetector, missing_samples_of_one_block_are_capped) {
  SampleLossDetector detector;
  auto record = filling(1);
  // Long gaps between regular steps: each one is a loss, none a rate change.
  Stamps block{0};
  // Each gap of 10000 lacks 9999 points, just within the limit for one gap, so it is the sum over
  // 20 gaps that meets the limit for the block.
  for (int i = 0; i < 20; ++i) {
    block.push_back(block.back() + 10000);
    block.push_back(block.back() + 1);
  }
  const auto missing = detector.missingTimestamps(block, record);
  EXPECT_EQ(missing.size(), SampleLossDetector::maxMissingPerBlock);
  EXPECT_TRUE(record.invalidtimestamp);
  // Reaching the limit ends the listing, not the bookkeeping: the next block is still measured
  // from the true end of this one.
  EXPECT_EQ(detector.last(), block.back());
}

TEST(SampleLossDetector, a_gap_off_the_grid_throws_with_what_was_found_before_it) {
  SampleLossDetector detector;
  auto record = filling(1000);
  detector.missingTimestamps({0}, record);
  try {
    // From 0 to 3000 yields 1000 and 2000, and 4000 is regular. From 4000 to 6500 is 2.5 steps,
    // which no grid point can match, so the call throws there.
    detector.missingTimestamps({3000, 4000, 6500, 7500}, record);
    FAIL() << "nothing thrown";
  } catch (const InvalidTimeDeltaException& e) {
    // The exception carries the points found so far, because the return value is lost when the
    // call throws.
    EXPECT_EQ(e.missingTimestamps(), (Stamps{1000, 2000}));
    // Position of 6500, the sample after the bad gap, within the block.
    EXPECT_EQ(e.index(), 2u);
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
  }
  EXPECT_TRUE(record.invalidtimestamp);
  // The remembered time stamp moves on, so the next block is judged from the last sample.
  EXPECT_EQ(detector.last(), 7500u);
}

TEST(SampleLossDetector, a_backwards_gap_is_off_the_grid) {
  SampleLossDetector detector;
  auto record = filling(1000);
  detector.missingTimestamps({5000}, record);
  // When filling, a block that starts before the remembered stamp throws; when only detecting, it
  // is passed over.
  EXPECT_THROW(detector.missingTimestamps({1000, 2000}, record), InvalidTimeDeltaException);
  EXPECT_TRUE(record.invalidtimestamp);
}

TEST(SampleLossDetector, vector_transfers_are_checked_against_the_expected_start) {
  SampleLossDetector detector;
  auto record = detecting();
  // The arguments are first time stamp, spacing and number of samples. A transfer of no samples is
  // ignored and leaves no previous stamp.
  detector.detectVectorTransferGap(100, 10, 0, record);
  EXPECT_FALSE(detector.hasPrevious());
  detector.detectVectorTransferGap(100, 10, 5, record);
  EXPECT_EQ(detector.last(), 140u);  // the last of the samples 100, 110, ..., 140
  EXPECT_EQ(record.mindelta, 10u);
  detector.detectVectorTransferGap(150, 10, 5, record);  // gapless
  EXPECT_FALSE(record.dataloss);
  // After 150 to 190 the next start should be 200. A vector start at 300 counts as a loss at once,
  // without waiting for a second step.
  detector.detectVectorTransferGap(300, 10, 5, record);
  EXPECT_TRUE(record.dataloss && record.blockloss);
  // The previous transfer ended at 340, and 360 follows it by exactly the new spacing of 20, so
  // only the changed spacing is reported.
  detector.detectVectorTransferGap(360, 20, 5, record);
  EXPECT_TRUE(record.ratechange);
  EXPECT_EQ(record.mindelta, 20u);
}

TEST(ContinuousTime, clone_settings_copies_the_flags_and_last_time_stamp_only) {
  // The values are positional, so a new or moved field in ContinuousTime shifts them. None is left
  // at its default, which makes any field copied by mistake show up below.
  ContinuousTime from{true, true, true, 10, true, true, true, true, true, 5, 99};
  ContinuousTime to;
  cloneSettings(from, to);
  EXPECT_TRUE(to.detect && to.fill && to.throwOnLoss);
  EXPECT_EQ(to.lastTimestamp, 99u);
  EXPECT_EQ(to.mindelta, 0u);
  EXPECT_FALSE(to.pending || to.dataloss || to.blockloss || to.ratechange || to.invalidtimestamp);
  EXPECT_EQ(to.trigger, 0u);
}

TEST(ContinuousTime, update_last_time_stamp_stores_earlier_stamps_too) {
  ContinuousTime record;
  updateLastTimestamp(record, 9);
  // The newest call wins, not the largest stamp; keeping a maximum would hold on to 9 here.
  updateLastTimestamp(record, 5);
  EXPECT_EQ(record.lastTimestamp, 5u);
}

}  // namespace
}  // namespace vornak::detail
