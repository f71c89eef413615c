/*
 * Drives the handle registry, the exception barrier, the last-error text and the lazily filled
 * slot of the C API, with a stub object in place of one that needs a server. The fixture registers
 * a fresh holder for each of its tests, and the barrier reaches the stub through a specialised
 * getInstance that returns the shared probe or throws on request. The tests then compare the
 * returned code with the text read back from the holder and with the number of calls the probe
 * counted. The destroy test uses atomic flags as gates to force the overlap of threads that it
 * checks.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/c/connection_holder.hpp"
#include "api/c/lazy_slot.hpp"
#include "foundation/api_error.hpp"

namespace vornak {

// Stands in for the objects a holder owns, so that the barrier can be driven without a server.
struct Probe {
  int calls = 0;
};

namespace {
// SetUp replaces the object, so call counts start at zero in each fixture test.
std::shared_ptr<Probe> probe;
bool failCreation = false;
}  // namespace

// The specialisation has to be declared before the first use of the barrier with Probe, which
// would otherwise instantiate the general template. It ignores the holder, so all handles lead to
// the same probe.
template <>
std::shared_ptr<Probe> getInstance<Probe>(ConnectionHolder&) {
  if (failCreation) {
    throw std::bad_alloc();
  }
  return probe;
}

namespace {

std::string lastError(const ConnectionHolder& holder) {
  // The result is cut at the first NUL, so with this filling the helper relies on getLastError to
  // write a terminator. Texts of up to 255 characters fit.
  std::string buffer(256, 'y');
  holder.getLastError(buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.c_str();
}

std::string lastError(QVConnectionProxy* handle) {
  // The handle must be live, since the lease is dereferenced without a test.
  const HandleLease holder(handle);
  return lastError(*holder);
}

class ApiExceptionBarrier : public testing::Test {
protected:
  void SetUp() override {
    probe = std::make_shared<Probe>();
    failCreation = false;
    handle = registerHandle(std::make_unique<ConnectionHolder>());
  }
  void TearDown() override {
    // The result is ignored because a test may have destroyed the handle already, and then this
    // returns false.
    destroyHandle(handle);
    probe.reset();
  }

  QVConnectionProxy* handle = nullptr;
};

TEST_F(ApiExceptionBarrier, bad_handles_give_connection_invalid_without_running_anything) {
  // A foreign pointer, even one to memory that looks like a holder, and a destroyed handle.
  ConnectionHolder foreign;
  QVConnectionProxy* destroyed = registerHandle(std::make_unique<ConnectionHolder>());
  ASSERT_TRUE(destroyHandle(destroyed));
  for (QVConnectionProxy* bad : {static_cast<QVConnectionProxy*>(nullptr),
                                 reinterpret_cast<QVConnectionProxy*>(&foreign), destroyed}) {
    EXPECT_EQ(apiExceptionBarrier<Probe>(bad, [](Probe& p) { ++p.calls; }), QV_ERROR_CONNECTION);
    EXPECT_FALSE(HandleLease(bad));
    EXPECT_FALSE(destroyHandle(bad));
  }
  // All three calls were refused before the probe was reached, and the failed destroys left the
  // fixture's own handle valid.
  EXPECT_EQ(probe->calls, 0);
  EXPECT_TRUE(HandleLease(handle));
}

TEST_F(ApiExceptionBarrier, handles_are_never_given_twice) {
  std::vector<QVConnectionProxy*> seen{handle};
  for (int i = 0; i < 100; ++i) {
    QVConnectionProxy* made = registerHandle(std::make_unique<ConnectionHolder>());
    // Each handle is destroyed before the next is registered, which is when an allocator may hand
    // out the same address again. The new handle must still differ from all earlier ones.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), made), 0);
    seen.push_back(made);
    destroyHandle(made);
  }
}

TEST_F(ApiExceptionBarrier, destroy_waits_for_running_calls_and_refuses_new_ones) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> destroyed{false};
  std::thread caller([&] {
    const QVResult_enum code = apiExceptionBarrier<Probe>(handle, [&](Probe&) {
      entered = true;
      while (!release) {
        std::this_thread::yield();
      }
      // Thrown after the destroy has begun: the barrier still has to record this text, so the
      // holder must outlive the call.
      throw std::runtime_error("written into a live holder");
    });
    EXPECT_EQ(code, QV_ERROR_GENERAL);
  });
  // Without this wait the destroyer could come first, and the first call would be refused instead
  // of running.
  while (!entered) {
    std::this_thread::yield();
  }
  std::thread destroyer([&] {
    EXPECT_TRUE(destroyHandle(handle));
    destroyed = true;
  });
  // Once the destroy has begun, a new call finds the handle gone while the first still runs.
  while (HandleLease(handle)) {
    std::this_thread::yield();
  }
  EXPECT_EQ(apiExceptionBarrier<Probe>(handle, [](Probe& p) { ++p.calls; }), QV_ERROR_CONNECTION);
  // Gives a destroy that does not wait the time to finish and set its flag. One that waits is
  // still blocked here, because release is false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);
  // Must come before the joins: the caller spins until it is set, and the destroyer waits for the
  // caller.
  release = true;
  caller.join();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(probe->calls, 0);
}

TEST_F(ApiExceptionBarrier, failures_found_outside_the_barrier_become_the_last_error) {
  apiExceptionBarrier<Probe>(handle, [](Probe&) { throw std::runtime_error("earlier"); });
  EXPECT_EQ(refuseArguments(handle), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(lastError(handle).find("Invalid argument"), std::string::npos) << lastError(handle);

  char buffer[4] = "abc";
  unsigned length = 0;
  // The eight characters need nine bytes with the terminator, and the buffer has four.
  EXPECT_EQ(copyToCaller(handle, QV_INFO_SUCCESS, std::string("too long"), buffer, 4u, length), QV_ERROR_LENGTH);
  EXPECT_EQ(lastError(handle), ApiLengthException().what());
  // A code that the barrier gave stays, with the text the barrier recorded.
  apiExceptionBarrier<Probe>(handle, [](Probe&) { throw std::runtime_error("inside"); });
  EXPECT_EQ(copyToCaller(handle, QV_ERROR_GENERAL, std::string("x"), buffer, 4u, length), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(handle), "inside");
  // Bad handles record nothing and keep their code.
  EXPECT_EQ(refuseArguments(nullptr), QV_ERROR_INVALID_ARGUMENT);
}

TEST_F(ApiExceptionBarrier, failures_become_codes_and_the_last_error_until_a_call_succeeds) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer.
    void (*operation)(Probe&);
    QVResult_enum code;
    std::string text;
  };
  const Case cases[] = {
      {"client", [](Probe&) { throw ApiTimeoutException(); }, QV_ERROR_TIMEOUT,
       ApiTimeoutException().what()},
      {"ours", [](Probe&) { QV_THROW(QVInternalException("wildcard")); }, QV_ERROR_SERVER_INTERNAL,
       "wildcard"},
      {"std", [](Probe&) { throw std::runtime_error("std failure"); }, QV_ERROR_GENERAL,
       "std failure"},
      {"memory", [](Probe&) { throw std::bad_alloc(); }, QV_ERROR_MALLOC, std::bad_alloc().what()},
      {"other", [](Probe&) { throw 7; }, QV_ERROR_GENERAL, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apiExceptionBarrier<Probe>(handle, c.operation), c.code);
    EXPECT_EQ(lastError(handle), c.text);
    // Success clears the text, so the next case cannot pass on one left over from this case.
    EXPECT_EQ(apiExceptionBarrier<Probe>(handle, [](Probe& p) { ++p.calls; }),
              QV_INFO_SUCCESS);
    EXPECT_EQ(lastError(handle), "");
  }
  // Only the successful call of each case counts: five cases, five calls.
  EXPECT_EQ(probe->calls, 5);
}

TEST_F(ApiExceptionBarrier, leaves_the_last_error_alone_when_asked_to) {
  apiExceptionBarrier<Probe>(handle, [](Probe&) { throw std::runtime_error("kept"); });
  // With false as the last argument the failure still becomes a code, but its text is not
  // recorded.
  EXPECT_EQ(apiExceptionBarrier<Probe>(
                handle, [](Probe&) { throw std::runtime_error("not kept"); }, false),
            QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(handle), "kept");
}

TEST_F(ApiExceptionBarrier, running_out_of_memory_while_creating_the_object_is_a_code) {
  // The object is created inside the barrier, so a failure there is turned into a code as well,
  // and the operation never runs.
  failCreation = true;
  EXPECT_EQ(apiExceptionBarrier<Probe>(handle, [](Probe& p) { ++p.calls; }),
            QV_ERROR_MALLOC);
  EXPECT_EQ(lastError(handle), std::bad_alloc().what());
  EXPECT_EQ(probe->calls, 0);
}

TEST(ConnectionHolder, last_error_needs_a_byte_for_its_terminator) {
  ConnectionHolder holder;
  holder.setLastError("123456789");
  std::string buffer(12, 'y');
  // Nine characters need ten bytes, so a size of 9 throws before anything is written.
  EXPECT_THROW(holder.getLastError(buffer.data(), 9), ApiLengthException);
  EXPECT_EQ(buffer, "yyyyyyyyyyyy");
  holder.getLastError(buffer.data(), 12);
  EXPECT_EQ(buffer, std::string("123456789\0\0\0", 12));
}

TEST(ConnectionHolder, last_error_survives_concurrent_writers_whole) {
  ConnectionHolder holder;
  // The texts differ in length and letter, so a mixture of both would match neither.
  const std::string texts[] = {std::string(100, 'a'), std::string(300, 'b')};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (const auto& text : texts) {
    writers.emplace_back([&holder, &text, &stop] {
      while (!stop) {
        holder.setLastError(text);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    std::string buffer(512, '\0');
    holder.getLastError(buffer.data(), 512);
    const std::string read = buffer.c_str();
    // Empty is allowed, since a read may come before the first write.
    EXPECT_TRUE(read.empty() || read == texts[0] || read == texts[1]);
  }
  stop = true;
  for (auto& writer : writers) {
    writer.join();
  }
}

// The counters are atomic because objects are made on several threads, and static, so a test must
// reset those it reads.
struct Counted {
  Counted() { ++made; }
  ~Counted() { ++ended; }
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> ended{0};
};

TEST(LazySlot, concurrent_first_users_share_one_object) {
  Counted::made = 0;
  LazySlot<Counted> slot;
  // Sized up front, because each thread writes through a reference to its own element, and growth
  // would invalidate it.
  std::vector<std::shared_ptr<Counted>> seen(8);
  std::vector<std::thread> users;
  for (auto& s : seen) {
    users.emplace_back([&slot, &s] { s = slot.getOrCreate(); });
  }
  for (auto& user : users) {
    user.join();
  }
  EXPECT_EQ(Counted::made, 1);
  for (const auto& s : seen) {
    EXPECT_EQ(s, seen.front());
  }
}

TEST(LazySlot, an_emptied_slot_makes_a_new_object_and_the_old_ends_with_its_last_user) {
  Counted::made = 0;
  Counted::ended = 0;
  LazySlot<Counted> slot;
  auto inUse = slot.getOrCreate();
  // Drops only the slot's reference; inUse keeps the object alive.
  slot.reset();
  EXPECT_EQ(Counted::ended, 0);
  auto fresh = slot.getOrCreate();
  // The old object still exists, so the new one cannot have taken its address and the comparison
  // is conclusive.
  EXPECT_NE(fresh, inUse);
  inUse.reset();
  EXPECT_EQ(Counted::ended, 1);
  EXPECT_EQ(Counted::made, 2);
}

}  // namespace
}  // namespace vornak
