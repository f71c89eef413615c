/*
 * Exercises Hopefully, which carries a value or an exception through a kj promise, and the helpers
 * around it: joins, map-reduce, timeouts, a delay and a destructor guard. An ordinary failure
 * travels as an ExceptionOr inside a promise that resolves normally, whereas a broken kj promise
 * is a separate channel, and the tests hold the two apart. Tests that need an event loop create a
 * LocalLoop first and drive their chains by waiting or polling on its wait scope. Where two
 * exception_ptr values are compared, the check is for the same exception object, not for an equal
 * message.
 */
#include "utils/kj/hopefully.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <kj/debug.h>

#include "foundation/Exception.hpp"
#include "kj_test_support.hpp"
#include "test_support.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/map_reduce.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak::kj_asio {
namespace {

using testing::await;
using testing::failed;
using testing::LocalLoop;
using namespace std::chrono_literals;

TEST(Hopefully, failure_skips_the_continuation_and_keeps_the_very_exception_object) {
  LocalLoop loop;
  const auto original = testing::failure(QVIOException("lost"));
  bool called = false;
  // A failure held as ExceptionOr<void> can start a Hopefully of another value type, here int,
  // since no value has to be supplied.
  auto result = Hopefully<int>(utils::ts::ExceptionOr<void>(original)).then([&](int value) {
    called = true;
    return value + 1;
  });
  const auto outcome = await(std::move(result), loop.waitScope);
  EXPECT_FALSE(called);
  ASSERT_TRUE(outcome.hasException());
  // Equal exception_ptr values refer to one object, so a chain that rethrew and copied the
  // exception would keep the message "lost" and still fail here.
  EXPECT_EQ(outcome.exception(), original);
}

TEST(Hopefully, continuation_that_throws_fails_the_result_with_its_exception) {
  LocalLoop loop;
  // The lambda only throws, so its return type is spelled out; without it the type would be
  // deduced as void and the step would not stand for one that yields a double.
  auto result = Hopefully<int>(kj::Promise<utils::ts::ExceptionOr<int>>(utils::ts::ExceptionOr<int>(3)))
                    .then([](int) -> double { throw QVIOException("thrown in step"); });
  const auto outcome = await(std::move(result), loop.waitScope);
  EXPECT_EQ(testing::messageOf<QVIOException>(outcome.exception()), "thrown in step");
}

TEST(Hopefully, continuation_returning_a_hopefully_is_flattened) {
  LocalLoop loop;
  auto later = kj::newPromiseAndFulfiller<utils::ts::ExceptionOr<std::string>>();
  auto result = Hopefully<void>(utils::ts::ok()).then([&] {
    // The lambda reaches `later` by reference and may run as late as the wait below, so `later`
    // has to outlive that wait.
    return Hopefully<std::string>(std::move(later.promise));
  });
  static_assert(std::is_same_v<decltype(result), Hopefully<std::string>>);
  // The inner promise settles only after the chain is built, so the outer result must follow the
  // inner one and take over its failure.
  later.fulfiller->fulfill(testing::failure(QVTimeoutException("inner failed")));
  const auto outcome = await(std::move(result), loop.waitScope);
  EXPECT_EQ(testing::messageOf<QVTimeoutException>(outcome.exception()), "inner failed");
}

TEST(Hopefully, values_move_through_chains_and_do_return_supplies_a_value) {
  LocalLoop loop;
  // A unique_ptr cannot be copied, so this compiles only if values are moved from step to step.
  // The value goes from 20 to 21, then 21 * 2 is turned into the text "42".
  auto result = Hopefully<void>(utils::ts::ok())
                    .then(doReturn(std::make_unique<int>(20)))
                    .then([](std::unique_ptr<int> value) { return *value + 1; })
                    .then([](int value) { return std::to_string(value * 2); });
  EXPECT_EQ(await(std::move(result), loop.waitScope).unwrap(), "42");
}

TEST(Hopefully, ignore_result_keeps_success_and_failure) {
  LocalLoop loop;
  auto success = Hopefully<double>(kj::Promise<utils::ts::ExceptionOr<double>>(utils::ts::ExceptionOr<double>(1.5)));
  EXPECT_TRUE(await(std::move(success).ignoreResult(), loop.waitScope).hasValue());
  const auto original = testing::failure(QVIOException("gone"));
  auto failure = Hopefully<double>(utils::ts::ExceptionOr<void>(original));
  EXPECT_EQ(await(std::move(failure).ignoreResult(), loop.waitScope).exception(), original);
}

TEST(Hopefully, catch_hands_failures_to_the_handler_as_exceptions) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string expected;
  };
  // The handler takes a const Exception&, so foreign failures have to be converted. Those from kj
  // and std keep their own text behind a prefix, while a thrown int has no text and gets a fixed
  // sentence.
  const std::vector<Case> cases = {
      {"ours", testing::failure(QVIOException("io broke")), "io broke"},
      {"kj", std::make_exception_ptr(kj::Exception(kj::Exception::Type::FAILED, "f.c++", 1,
                                                   kj::str("kj broke"))),
       "Unexpected exception occurred: kj broke"},
      {"std", std::make_exception_ptr(std::runtime_error("std broke")),
       "std::exception occurred: std broke"},
      {"int", std::make_exception_ptr(7), "Unexpected exception occurred."},
  };
  LocalLoop loop;
  for (const auto& c : cases) {
    std::string seen;
    // Starts at a code other than the expected one, so a handler that is not called cannot pass
    // the check by accident.
    QVResult_enum code = QV_INFO_SUCCESS;
    Hopefully<void>(utils::ts::ExceptionOr<void>(c.failure))
        .catch_([&](const Exception& e) {
          seen = e.what();
          code = e.code();
        })
        .wait(loop.waitScope);
    EXPECT_EQ(seen, c.expected) << c.name;
    EXPECT_EQ(code, QV_ERROR_GENERAL) << c.name;
  }

  bool called = false;
  Hopefully<void>(utils::ts::ok()).catch_([&](const Exception&) { called = true; }).wait(loop.waitScope);
  EXPECT_FALSE(called);
}

TEST(Hopefully, catch_passes_a_broken_promise_through_without_the_handler) {
  LocalLoop loop;
  bool called = false;
  // Here the promise itself is broken, instead of resolving to an ExceptionOr that holds a
  // failure. catch_ handles only the second kind, so the break must reach the waiter with its
  // description unchanged.
  auto broken = Hopefully<void>(kj::Promise<utils::ts::ExceptionOr<void>>(KJ_EXCEPTION(FAILED, "loop gone")));
  const auto description = testing::breakOf(
      std::move(broken).catch_([&](const Exception&) { called = true; }), loop.waitScope);
  EXPECT_EQ(description, "loop gone");
  EXPECT_FALSE(called);
}

TEST(Hopefully, never_done_stays_pending_and_can_be_dropped) {
  LocalLoop loop;
  testing::LogCapture log;
  {
    // The promise lives in an inner scope so that it is destroyed while still pending, before the
    // log is counted.
    auto promise = neverDone().takePromise();
    // Polling returns false for a pending promise, whereas a wait on this one would not return.
    EXPECT_FALSE(promise.poll(loop.waitScope));
  }
  EXPECT_EQ(log.count("DestructorCatcher"), 0u);
}

TEST(DestructorCatcher, failure_while_destroying_is_logged_not_thrown) {
  struct Throwing {
    // Destructors are noexcept by default; without noexcept(false) the throw would end the process
    // before the guard could catch it.
    ~Throwing() noexcept(false) { throw QVIOException("dtor failed"); }
  };
  testing::LogCapture log;
  EXPECT_NO_THROW({ utils::DestructorCatcher<Throwing> guarded; });
  EXPECT_EQ(log.count("DestructorCatcher dtor: Caught exception: Exception: dtor failed"), 1u);
}

TEST(JoinPromises, first_failure_in_array_order_wins_and_the_others_are_logged) {
  LocalLoop loop;
  testing::LogCapture log;
  std::vector<kj::Own<kj::PromiseFulfiller<utils::ts::ExceptionOr<void>>>> fulfillers;
  kj::Vector<kj::Promise<utils::ts::ExceptionOr<void>>> promises;
  for (int i = 0; i < 3; ++i) {
    auto paf = kj::newPromiseAndFulfiller<utils::ts::ExceptionOr<void>>();
    promises.add(std::move(paf.promise));
    fulfillers.push_back(std::move(paf.fulfiller));
  }
  auto joined = joinPromises(promises.releaseAsArray()).takePromise();
  fulfillers[2]->fulfill(testing::failure(QVIOException("A")));
  // One failure is already in, yet the join stays pending: it waits for all three results instead
  // of ending at the first failure.
  EXPECT_FALSE(joined.poll(loop.waitScope));
  const auto b = testing::failure(QVIOException("B"));
  fulfillers[1]->fulfill(utils::ts::ExceptionOr<void>(b));
  fulfillers[0]->fulfill(utils::ts::ok());
  // Slot 0 succeeded, slot 1 holds B and slot 2 holds A, so B wins by position although A failed
  // earlier. Two failures are collapsed into one, and the log names only the dropped A.
  EXPECT_EQ(joined.wait(loop.waitScope).exception(), b);
  EXPECT_EQ(log.count("Collapsing 2 ExceptionOr<void> objects into one. The dropped exceptions "
                      "are:\nA"),
            1u);
}

TEST(JoinPromises, typed_join_gives_values_in_array_order_whatever_the_completion_order) {
  LocalLoop loop;
  auto first = kj::newPromiseAndFulfiller<utils::ts::ExceptionOr<int>>();
  auto second = kj::newPromiseAndFulfiller<utils::ts::ExceptionOr<int>>();
  auto joined = joinPromises<int>(kj::arr(std::move(first.promise), std::move(second.promise)));
  // Fulfilled in reverse, so a join that collected values as they arrived would give 2, 1.
  second.fulfiller->fulfill(2);
  first.fulfiller->fulfill(1);
  auto outcome = await(std::move(joined), loop.waitScope);
  const auto& values = outcome.unwrap();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);

  // An empty array must resolve at once with success, as there is no promise left that could
  // complete the join.
  EXPECT_TRUE(await(joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<void>>>()),
                    loop.waitScope)
                  .hasValue());
  EXPECT_EQ(await(joinPromises<int>(kj::Array<kj::Promise<utils::ts::ExceptionOr<int>>>()),
                  loop.waitScope)
                .unwrap()
                .size(),
            0u);
}

TEST(MapReduce, reduces_all_values_in_range_order_and_only_on_success) {
  LocalLoop loop;
  const std::vector<int> numbers = {1, 2, 3};
  auto doubled = [](int n) {
    return Hopefully<int>(kj::evalLater([n] { return utils::ts::ExceptionOr<int>(n * 2); }));
  };
  auto concatenate = [](kj::Array<int>&& values) {
    std::string text;
    for (int v : values) text += std::to_string(v);
    return text;
  };
  // 1, 2, 3 become 2, 4, 6. Joining text depends on order, so "246" also shows that the values
  // reach the reducer in range order, which a sum would not.
  EXPECT_EQ(await(mapReduce(numbers, doubled, concatenate), loop.waitScope).unwrap(), "246");
  EXPECT_EQ(await(mapReduce(std::vector<int>{}, doubled, concatenate), loop.waitScope).unwrap(), "");

  bool reduced = false;
  auto someFail = [](int n) {
    // Only the middle item fails. The values 1 and 3 are there, but a partial set must not reach
    // the reducer.
    if (n == 2) return failed<int>(QVIOException("no 2"));
    return Hopefully<int>(kj::Promise<utils::ts::ExceptionOr<int>>(utils::ts::ExceptionOr<int>(n)));
  };
  const auto outcome = await(mapReduce(numbers, someFail,
                                       [&](kj::Array<int>&&) {
                                         reduced = true;
                                         return 0;
                                       }),
                             loop.waitScope);
  EXPECT_FALSE(reduced);
  EXPECT_EQ(testing::messageOf<QVIOException>(outcome.exception()), "no 2");
}

TEST(PreciseTimeoutAfter, late_work_is_cancelled_and_fails_with_a_timeout) {
  LocalLoop loop;
  bool cancelled = false;
  // NEVER_DONE cannot resolve, so only the timeout can end the wait. The attached defer runs when
  // the promise is destroyed, which makes the cancellation visible.
  auto work = Hopefully<int>(kj::Promise<utils::ts::ExceptionOr<int>>(kj::NEVER_DONE)
                                 .attach(kj::defer([&] { cancelled = true; })));
  auto limited = preciseTimeoutAfter(loop.context->timer(), 20ms, std::move(work), "the slow call");
  const auto outcome = await(std::move(limited), loop.waitScope);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(testing::messageOf<QVTimeoutException>(outcome.exception()),
            "Execution of the slow call timed out");
}

TEST(PreciseTimeoutAfter, failure_of_the_work_passes_unchanged) {
  LocalLoop loop;
  const auto original = testing::failure(QVIOConnectionResetException("reset"));
  // The failure is there from the start, so the 10 s limit plays no part and the test does not
  // have to wait for it.
  auto limited = preciseTimeoutAfter(loop.context->timer(), 10s,
                                     Hopefully<int>(utils::ts::ExceptionOr<void>(original)), "x");
  EXPECT_EQ(await(std::move(limited), loop.waitScope).exception(), original);

  auto quick = preciseTimeoutAfter(loop.context->timer(), 10s,
                                   Hopefully<int>(kj::Promise<utils::ts::ExceptionOr<int>>(utils::ts::ExceptionOr<int>(5))), "x");
  EXPECT_EQ(await(std::move(quick), loop.waitScope).unwrap(), 5);
}

TEST(PreciseAfterDelay, fulfils_after_the_delay) {
  LocalLoop loop;
  // Read before the delay is requested, so the measured span covers all of it. Only the lower
  // bound is checked, because a busy machine may wake the loop late.
  const auto start = kj::systemPreciseMonotonicClock().now();
  preciseAfterDelay(loop.context->timer(), 5ms).wait(loop.waitScope);
  EXPECT_GE(kj::systemPreciseMonotonicClock().now() - start, 5 * kj::MILLISECONDS);
}

}  // namespace
}  // namespace vornak::kj_asio
