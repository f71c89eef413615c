/*
 * Checks the per-thread counters of a compilation, the questions long operations put to a cancel
 * callback, and the printed form of an instruction list. The cancel tests share one pattern: a
 * CancelScope makes a counting callback current, one large operation runs inside it, and the
 * number of questions is compared with a bound. A yes is then looked for either as an exception
 * from the operation itself or, where the work is a release, from the next pollCancel. The
 * counters live in thread state that outlasts a test, so tests that expect exact numbers reset
 * them first.
 */
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {
namespace {

TEST(CompileThreadState, counters_start_where_a_compilation_expects_them) {
  CompileThreadState& state = CompileThreadState::current();
  state.resetScopeCounters();
  EXPECT_EQ(state.takeRegister(), 1);
  EXPECT_EQ(state.takeRegister(), 2);
  EXPECT_EQ(state.takeLabelIndex(), 0);
  std::mt19937_64 reference;  // default seed 5489
  EXPECT_EQ(state.random_i(), reference());

  // This reset starts from used counters: reg stands at 3, labelIndex at 1 and the generator is
  // one draw in. All three go back, so the generator repeats its first draw.
  state.resetScopeCounters();
  EXPECT_EQ(state.reg, 1);
  EXPECT_EQ(state.labelIndex, 0);
  std::mt19937_64 again;
  EXPECT_EQ(state.random_i(), again());

  // A call with true restarts the numbering and returns 0 without using it up, so the next call
  // with false gives 0 again and the one after it 1.
  EXPECT_EQ(AsmList::Asm::createUniqueID(true), 0);
  EXPECT_EQ(AsmList::Asm::createUniqueID(false), 0);
  EXPECT_EQ(AsmList::Asm::createUniqueID(false), 1);
}

TEST(CompileThreadState, timing_ids_start_at_one_and_wrap_back_to_one) {
  CompileThreadState state;
  EXPECT_EQ(state.takeTimingElementId(), 1);
  EXPECT_EQ(state.takeTimingLinkId(), 1);
  // The wrap comes one short of the type's maximum: max - 1 is still handed out, and the id after
  // it is 1, not max.
  state.nextTimingElementId = std::numeric_limits<std::int32_t>::max() - 1;
  EXPECT_EQ(state.takeTimingElementId(), std::numeric_limits<std::int32_t>::max() - 1);
  EXPECT_EQ(state.takeTimingElementId(), 1);
}

TEST(CompileThreadState, each_thread_numbers_on_its_own) {
  CompileThreadState::current().resetScopeCounters();
  CompileThreadState::current().takeRegister();
  AsmList::Asm::createUniqueID(true);
  AsmList::Asm::createUniqueID(false);
  std::int32_t otherRegister = 0;
  // Starts at a value the thread cannot be expected to give, as does otherRegister with 0, so a
  // thread body that did not run would show.
  std::int32_t otherId = -1;
  std::thread other([&] {
    otherRegister = CompileThreadState::current().takeRegister();
    otherId = AsmList::Asm::createUniqueID(false);
  });
  other.join();
  EXPECT_EQ(otherRegister, 1);
  EXPECT_EQ(otherId, 0);
  EXPECT_EQ(CompileThreadState::current().takeRegister(), 2);
  EXPECT_EQ(AsmList::Asm::createUniqueID(false), 1);
}

// Counts its questions and answers true from the `from`-th on (never with `from` 0), or
// throws there with `throwing`.
struct CountingCancel : CancelCallback {
  explicit CountingCancel(int from, bool throwing = false) : from(from), throwing(throwing) {}
  bool cancel() const override {
    // The count goes up before the test of `from`, so questions are counted with `from` 0 too;
    // with the operands swapped, the short circuit would leave `asked` at 0.
    const bool yes = ++asked >= from && from > 0;
    if (yes && throwing) {
      throw std::runtime_error("stop now");
    }
    return yes;
  }
  int from;
  bool throwing;
  mutable int asked = 0;
};

// A wave of 64 MiB of samples, every page touched.
Signal largeSignal() { return Signal(std::vector<double>(std::size_t{8} << 20, 0.5), 1); }

TEST(CancelQuestions, freeing_a_large_wave_asks_between_slices_and_a_yes_there_stops_the_next_poll) {
  {
    auto counting = std::make_shared<CountingCancel>(0);
    const CancelScope asked(counting);
    { const Signal wave = largeSignal(); }
    // 64 MiB in slices of 2 MiB.
    EXPECT_GE(counting->asked, 15);
    EXPECT_NO_THROW(pollCancel());
  }
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing);
    // The third question falls inside the wave's destructor, from which an exception must not
    // escape. Both kinds of yes, the returned one and the thrown one, therefore have to be kept
    // until an ordinary poll can raise them.
    auto cancel = std::make_shared<CountingCancel>(3, throwing);
    const CancelScope asked(cancel);
    { const Signal wave = largeSignal(); }
    // Asked no more once it has said yes; the yes (or its exception) comes out of the next poll.
    EXPECT_EQ(cancel->asked, 3);
    if (throwing) {
      EXPECT_THROW(pollCancel(), std::runtime_error);
    } else {
      EXPECT_THROW(pollCancel(), CompilationCancelled);
    }
    // The kept yes is used up by the first throw. The callback would still say yes if asked, but a
    // single further poll does not ask it.
    EXPECT_NO_THROW(pollCancel());
  }
  // A yes kept for one compilation is not thrown in the next.
  {
    // Says yes at the first question, and the scope ends without a poll, so the yes is still
    // pending when the next scope opens.
    auto cancel = std::make_shared<CountingCancel>(1);
    const CancelScope asked(cancel);
    { const Signal wave = largeSignal(); }
  }
  auto other = std::make_shared<CountingCancel>(0);
  const CancelScope next(other);
  EXPECT_NO_THROW(pollCancel());
}

TEST(CancelQuestions, a_long_list_put_behind_its_first_records_asks_as_it_moves) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace);
    const auto longList = [inPlace] {
      AsmList list;
      if (inPlace) {
        list.reserveWithRoom(200000);
      }
      list.asmList.resize(200000);
      return list;
    };
    // The counted block covers building, prepending and destroying the list. Forty questions for
    // 200000 records is one per 5000 on average.
    auto counting = std::make_shared<CountingCancel>(0);
    {
      const CancelScope asked(counting);
      AsmList list = longList();
      AsmList front;
      front.append(AsmList::Asm{});
      list.prepend(std::move(front), 3);
      EXPECT_EQ(list.size(), 200001u);
    }
    EXPECT_GE(counting->asked, 40);
    auto cancel = std::make_shared<CountingCancel>(10);
    const CancelScope asked(cancel);
    // Built outside EXPECT_THROW, so the tenth question has to come up during prepend; an
    // exception while the list is made would fail the test.
    AsmList list = longList();
    AsmList front;
    front.append(AsmList::Asm{});
    EXPECT_THROW(list.prepend(std::move(front), 3), CompilationCancelled);
  }
}

TEST(CancelQuestions, a_long_list_asks_while_it_grows_and_while_it_is_destroyed) {
  const struct {
    const char* name;
    void (*act)(AsmList&);
  } cases[] = {
      {"grows", [](AsmList& list) { list.append(AsmList::Asm{}); }},
      {"destroyed", [](AsmList& list) { list.clearGradually(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsmList list;
    list.asmList.resize(200000);
    // Without spare capacity the single append of the first case has to move the 200000 records to
    // larger storage, which is the work being measured. The list is filled before the scope opens
    // and outlives it, so only `act` is counted.
    list.asmList.shrink_to_fit();
    auto counting = std::make_shared<CountingCancel>(0);
    {
      const CancelScope asked(counting);
      c.act(list);
    }
    EXPECT_GE(counting->asked, 40);
  }
}

// Steps that take long each (a scope let go of, a level of a long chain) are asked about by
// the clock as well as by their count: at every 16th poll once a millisecond has passed.
TEST(CancelQuestions, slow_polls_ask_at_every_sixteenth_once_a_millisecond_has_passed) {
  auto counting = std::make_shared<CountingCancel>(0);
  const CancelScope asked(counting);
  for (int i = 0; i < 64; ++i) {
    // Sixteen polls take at least 1.6 ms, so the millisecond has passed between one 16th poll and
    // the next. Slower sleeps add no questions, as only polls 16, 32, 48 and 64 can ask.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    pollCancel();
  }
  // Four 16th polls among 64, the first of them possibly within a millisecond of the last ask.
  EXPECT_GE(counting->asked, 3);
  EXPECT_LE(counting->asked, 4);
}

// A prefetch tree as long as the program goes node by node, asking as it goes; a yes there
// comes out of the next poll.
TEST(CancelQuestions, a_long_prefetch_chain_asks_while_it_is_released) {
  // Each new node takes the chain so far as its `next`, so node 99999 ends up as the head and
  // dropping that one pointer releases all 100000.
  const auto longChain = [] {
    std::shared_ptr<Node> head;
    for (int i = 0; i < 100000; ++i) {
      auto node = Node::make(i, Node::PLAY);
      node->next = std::move(head);
      head = std::move(node);
    }
    return head;
  };
  auto counting = std::make_shared<CountingCancel>(0);
  {
    const CancelScope asked(counting);
    longChain().reset();
  }
  EXPECT_GE(counting->asked, 20);
  auto cancel = std::make_shared<CountingCancel>(2);
  const CancelScope asked(cancel);
  longChain().reset();
  // Exactly two: after the yes the rest of the chain is released without further questions.
  EXPECT_EQ(cancel->asked, 2);
  EXPECT_THROW(pollCancel(), CompilationCancelled);
}

TEST(CancelQuestions, a_scope_lets_go_of_its_functions_and_variables_one_by_one) {
  auto scope = std::make_shared<Resources>("global", std::weak_ptr<Resources>());
  for (int i = 0; i < 3000; ++i) {
    scope->addFunction("f" + std::to_string(i), "", VAR_TYPE_VOID)->addBody(
        std::make_shared<Expression>(eSTMTLIST));
    scope->variables.emplace_back();
  }
  // Static so that the lambda can count without a capture; set to 0 separately because the value
  // survives a repeated run of the test in one process.
  static int steps = 0;
  steps = 0;
  scope->release([] { ++steps; });
  EXPECT_TRUE(scope->functions.empty());
  EXPECT_TRUE(scope->variables.empty());
  // At least one step for each of the 3000 functions and 3000 variables.
  EXPECT_GE(steps, 6000);
}

TEST(InstructionList, print_shows_line_id_and_placeholders_on_request) {
  // Restarts the ids before the first record is made, so the three records from `commands` print
  // as 0, 1 and 2; the empty one gets its 3 by hand.
  AsmList::Asm::createUniqueID(true);
  AsmCommands commands(AWG_DEVICE_PALLUN, [](const std::string&) {});
  commands.currentLine = 12;
  AsmList list;
  list.append(commands.NOP());
  list.append(commands.asmPlay(nullptr, false, false, false, -1, 0, false, 0, 0, -1, 0));
  list.append(commands.asmLabel("L"));
  AsmList::Asm empty;
  empty.id = 3;
  list.append(empty);

  std::ostringstream shown;
  list.print(shown, true);
  EXPECT_EQ(shown.str(),
            " 12 (  0): \tnop\n"
            " 12 (  1): // placeholder: Node (asm id 1, type play)\n"
            "  0 (  2): L:\n"
            "  0 (  3): // <empty command>\n");
  // With false the placeholder and the empty record keep their row, line and id; only the text
  // after the colon is left out.
  std::ostringstream hidden;
  list.print(hidden, false);
  EXPECT_EQ(hidden.str(), " 12 (  0): \tnop\n 12 (  1): \n  0 (  2): L:\n  0 (  3): \n");
}

}  // namespace
}  // namespace vornak
