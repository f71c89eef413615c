/*
 * Checks how failures cross the C interface as result codes, how a ConnectionHolder keeps its last
 * error, and how a LazySlot shares one object. The barrier takes a handle, obtains the object
 * through getInstance and runs the operation on it. Here getInstance is specialized to return a
 * global Probe, which the fixture renews for each test, so its counter shows whether an operation
 * ran.
 */
#include <atomic>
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
std::shared_ptr<Probe> probe;
bool failCreation = false;
}  // namespace

// Must be declared before the first use that would instantiate the general template for Probe, and
// in the template's own namespace, hence outside the unnamed one.
template <>
std::shared_ptr<Probe> getInstance<Probe>(ConnectionHolder&) {
  if (failCreation) {
    throw std::bad_alloc();
  }
  return probe;
}

namespace {

QVConnectionProxy* asHandle(ConnectionHolder& holder) {
  return reinterpret_cast<QVConnectionProxy*>(&holder);
}

std::string lastError(const ConnectionHolder& holder) {
  // Filled with 'y' and not zeros, so the text ends where it should only if getLastError writes
  // the terminator itself.
  std::string buffer(256, 'y');
  holder.getLastError(buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.c_str();
}

class ApiExceptionBarrier : public testing::Test {
protected:
  void SetUp() override {
    probe = std::make_shared<Probe>();
    failCreation = false;
  }
  void TearDown() override { probe.reset(); }

  ConnectionHolder holder;
};

TEST_F(ApiExceptionBarrier, bad_handles_give_connection_invalid_without_running_anything) {
  // Readable memory that is not a holder: this handle has to be refused for its contents, not for
  // being null.
  std::uint32_t foreign[8] = {0x6D41C7C2};
  for (QVConnectionProxy* handle : {static_cast<QVConnectionProxy*>(nullptr),
                                    reinterpret_cast<QVConnectionProxy*>(foreign)}) {
    EXPECT_EQ(apiExceptionBarrier<Probe>(handle, [](Probe& p) { ++p.calls; }),
              QV_ERROR_CONNECTION);
  }
  EXPECT_EQ(probe->calls, 0);
  EXPECT_EQ(toConnectionHolder(asHandle(holder)), &holder);
  EXPECT_TRUE(holder.checkMagic());
}

TEST_F(ApiExceptionBarrier, failures_become_codes_and_the_last_error_until_a_call_succeeds) {
  struct Case {
    const char* name;
    // A plain function pointer, so the operations in the table must be lambdas without captures.
    void (*operation)(Probe&);
    QVResult_enum code;
    std::string text;
  };
  // The thrown 7 has no what(), hence the fixed text. Expected texts for library exceptions come
  // from what(), since the wording of bad_alloc differs between implementations.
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
    EXPECT_EQ(apiExceptionBarrier<Probe>(asHandle(holder), c.operation), c.code);
    EXPECT_EQ(lastError(holder), c.text);
    // A success must wipe the text left by the failure just above, so each case also starts with
    // an empty last error.
    EXPECT_EQ(apiExceptionBarrier<Probe>(asHandle(holder), [](Probe& p) { ++p.calls; }),
              QV_INFO_SUCCESS);
    EXPECT_EQ(lastError(holder), "");
  }
  // Five cases with one successful call each; the throwing operations never touch the counter.
  EXPECT_EQ(probe->calls, 5);
}

TEST_F(ApiExceptionBarrier, leaves_the_last_error_alone_when_asked_to) {
  apiExceptionBarrier<Probe>(asHandle(holder), [](Probe&) { throw std::runtime_error("kept"); });
  // The false argument keeps the stored text as it was, yet the code of the new failure is still
  // returned.
  EXPECT_EQ(apiExceptionBarrier<Probe>(
                asHandle(holder), [](Probe&) { throw std::runtime_error("not kept"); }, false),
            QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(holder), "kept");
}

TEST_F(ApiExceptionBarrier, running_out_of_memory_while_creating_the_object_is_a_code) {
  // Makes getInstance throw before there is an object to run on, which the barrier must also turn
  // into a code.
  failCreation = true;
  EXPECT_EQ(apiExceptionBarrier<Probe>(asHandle(holder), [](Probe& p) { ++p.calls; }),
            QV_ERROR_MALLOC);
  EXPECT_EQ(lastError(holder), std::bad_alloc().what());
  EXPECT_EQ(probe->calls, 0);
}

TEST(ConnectionHolder, last_error_needs_a_byte_for_its_terminator) {
  ConnectionHolder holder;
  holder.setLastError("123456789");
  std::string buffer(12, 'y');
  // Nine characters need ten bytes with the terminator, so a size of 9 is refused and the buffer
  // stays untouched.
  EXPECT_THROW(holder.getLastError(buffer.data(), 9), ApiLengthException);
  EXPECT_EQ(buffer, "yyyyyyyyyyyy");
  holder.getLastError(buffer.data(), 12);
  // Nine characters and three zeros fill all 12 bytes. The explicit length keeps the string from
  // ending at the first zero.
  EXPECT_EQ(buffer, std::string("123456789\0\0\0", 12));
}

TEST(ConnectionHolder, last_error_survives_concurrent_writers_whole) {
  ConnectionHolder holder;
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
    // Empty is allowed because a read may come before the first write. Any mix of the two letters,
    // or a wrong length, would be a torn read.
    EXPECT_TRUE(read.empty() || read == texts[0] || read == texts[1]);
  }
  // Must precede the joins, as the writers loop until they see it.
  stop = true;
  for (auto& writer : writers) {
    writer.join();
  }
}

struct Counted {
  Counted() { ++made; }
  ~Counted() { ++ended; }
  // Shared by all tests in the process, so each test first resets the counters it reads.
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> ended{0};
};

TEST(LazySlot, concurrent_first_users_share_one_object) {
  Counted::made = 0;
  LazySlot<Counted> slot;
  // Sized up front and never resized, so the references held by the threads stay valid; each
  // thread writes only its own element.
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
  slot.reset();
  EXPECT_EQ(Counted::ended, 0);
  auto fresh = slot.getOrCreate();
  // The old object is still held by inUse, so the new one cannot reuse its address and the
  // comparison is meaningful.
  EXPECT_NE(fresh, inUse);
  inUse.reset();
  EXPECT_EQ(Counted::ended, 1);
  EXPECT_EQ(Counted::made, 2);
}

}  // namespace
}  // namespace vornak
