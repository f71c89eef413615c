/*
 * Checks how a node path and a signal name are turned into a trigger's signal index or hardware
 * trigger mask, and which pairs are refused. Both lookups depend on the kind of path as well as on
 * the name, so a signal such as x is accepted under demods and raises QVAPIException under auxins.
 * Tables hold the accepted pairs, messageOf compares the text of refusals, and the path predicates
 * in detail are tested on their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"

namespace vornak {
namespace {

using test::messageOf;

TEST(TriggerIndex, signal_indices_by_path_class_and_name) {
  struct Case {
    const char* path;
    const char* signal;
    std::uint32_t index;
  };
  // Upper and lower case give the same index. Names starting with trig map to 254 on demods and
  // cnts paths, and trigxyz shows that the rest of the name does not matter for this index. A
  // triggers stream gives 254 even with an empty signal.
  for (const auto& c : std::vector<Case>{{"/DEV8/DEMODS/0/SAMPLE", "X", 0},
                                         {"/DEV8/DEMODS/0/SAMPLE", "frequency", 4},
                                         {"/DEV8/DEMODS/0/SAMPLE", "trigin2", 254},
                                         {"/dev8/demods/1/sample", "phase", 5},
                                         {"/dev8/demods/1/sample", "theta", 3},
                                         {"/dev8/imps/0/sample", "param1", 7},
                                         {"/dev8/imps/0/sample", "absz", 2},
                                         {"/dev8/auxins/0/sample", "auxin1", 7},
                                         {"/dev8/cnts/0/sample", "value", 9},
                                         {"/dev8/cnts/0/sample", "trigxyz", 254},
                                         {"/dev8/triggers/streams/0/sample", "", 254}}) {
    EXPECT_EQ(signalIndexFromNode({c.path, c.signal}), c.index) << c.path << " " << c.signal;
  }
}

TEST(TriggerIndex, pairs_no_trigger_can_watch_are_named_in_the_users_letter_case) {
  // A signal must match in full: fre is only the start of frequency and is refused. The message
  // repeats Demods as it was passed in, so any lowercasing must be done on a copy.
  EXPECT_EQ(messageOf<QVAPIException>([] { signalIndexFromNode({"/dev8/Demods/0/sample", "fre"}); }),
            "Illegal source path/signal for trigger: /dev8/Demods/0/sample.fre.");
  EXPECT_THROW(signalIndexFromNode({"/dev8/auxins/0/sample", "x"}), QVAPIException);
  // With an empty signal the message leaves out the dot between path and signal; the dot that
  // remains ends the sentence.
  EXPECT_EQ(messageOf<QVAPIException>([] { signalIndexFromNode({"/dev8/pids/0/stream/value", ""}); }),
            "Illegal source path/signal for trigger: /dev8/pids/0/stream/value.");
  EXPECT_EQ(messageOf<QVAPIException>([] { hwTriggerIndexFromNode({"/dev8/pids/0/stream/value", ""}); }),
            "Illegal source path/signal for HW trigger: /dev8/pids/0/stream/value.");
  // This same pair has signal index 254 above, but without a signal name there is no hardware line
  // to build a mask from.
  EXPECT_EQ(messageOf<QVAPIException>([] { hwTriggerIndexFromNode({"/dev8/triggers/streams/0/sample", ""}); }),
            "Illegal source path/signal for HW trigger: /dev8/triggers/streams/0/sample.");
  EXPECT_THROW(hwTriggerIndexFromNode({"/dev8/cnts/0/sample", "trigout1"}), QVAPIException);
}

TEST(TriggerIndex, hardware_trigger_masks_by_path_class) {
  struct Case {
    const char* path;
    const char* signal;
    std::uint32_t mask;
  };
  // Each mask has a single bit, and its position depends on the path: trigin1 is 0x4 on a demods
  // path but 0x1 on a triggers stream. On the stream, input n sets bit n - 1, so trigin8 gives
  // 0x80.
  for (const auto& c : std::vector<Case>{{"/dev8/demods/0/sample", "TrigIn3", 0x1},
                                         {"/dev8/demods/0/sample", "trigdio1", 0x2},
                                         {"/dev8/demods/0/sample", "trigin1", 0x4},
                                         {"/dev8/demods/0/sample", "trigout2", 0x80},
                                         {"/dev8/demods/0/sample", "trigdemod2phase", 0x200},
                                         {"/dev8/imps/0/sample", "trigawgtrig4", 0x2000},
                                         {"/dev8/imps/0/sample", "trigawgmarker1", 0x4000},
                                         {"/dev8/cnts/0/sample", "triginhd3", 0x4},
                                         {"/dev8/cnts/0/sample", "trigawgtrig2", 0x800},
                                         {"/dev8/triggers/streams/0/sample", "trigin1", 0x1},
                                         {"/dev8/triggers/streams/0/sample", "trigin8", 0x80},
                                         {"/dev8/triggers/streams/0/sample", "trigawgtrig3", 0x4},
                                         {"/dev8/triggers/streams/0/sample", "trigmiss2", 0x2}}) {
    EXPECT_EQ(hwTriggerIndexFromNode({c.path, c.signal}), c.mask) << c.path << " " << c.signal;
  }
  // Input 8 is the last one accepted on a stream, so 9 must throw and not shift on to 0x100.
  EXPECT_THROW(hwTriggerIndexFromNode({"/dev8/triggers/streams/0/sample", "trigin9"}), QVAPIException);
}

TEST(TriggerIndex, path_classes_match_whole_paths) {
  // One extra letter or one extra path segment is enough to make a predicate false, which rules
  // out prefix matching.
  EXPECT_TRUE(detail::isPid("/dev1/pids/2/stream/shift"));
  EXPECT_FALSE(detail::isPid("/dev1/pids/2/stream/shifts"));
  EXPECT_TRUE(detail::isBoxcar("/dev1/boxcars/0/sample"));
  EXPECT_FALSE(detail::isDemodSignal("/dev1/demods/0/sample/x"));
}

}  // namespace
}  // namespace vornak
