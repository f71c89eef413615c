/*
 * Exercises module parameters on two levels: through a running module, whose thread applies queued
 * writes, and directly on parameter objects, where the test runs the write command itself. A
 * mistake the caller's thread can detect is thrown by set() at once. A refusal found while a
 * queued write is applied is kept and thrown by a later call on the module, one refusal per call.
 * The tests therefore wait for the writes before they look for a refusal, and read the value
 * afterwards to see that it stayed.
 */
#include <chrono>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/set_module_param_wrapper.hpp"
#include "support/log_records.hpp"
#include "test_modules.hpp"

namespace vornak {
namespace {

using test::messageOf;
using test::ModuleUnderTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ModuleParameters, a_write_below_the_limit_returns_at_once_and_the_limit_is_read_after_the_pass) {
  test::LogRecords logs;
  ModuleUnderTest m;
  // The hold keeps the write queued for 200 ms, so a set() that waited for the pass could not
  // return within the 150 ms allowed below.
  m.module->holdNextPassForTest(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  m.module->set("testModule/x", 1.0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // The read waits for the queued write, so it gives the lower limit 2 and neither the written 1
  // nor the initial 5.
  EXPECT_EQ(m.module->getDouble("x"), 2.0);
  EXPECT_EQ(logs.count(logging::Severity::warning, "Module parameter /x clamped from 1 to 2"), 1u);
}

TEST(ModuleParameters, integer_reads_of_a_double_truncate_toward_zero_and_complex_reads_are_refused) {
  ModuleUnderTest m;
  m.module->set("x", 2.9);
  EXPECT_EQ(m.module->getInt("x"), 2);
  // Truncation goes toward zero, so -2.9 becomes -2 and not -3. Since "count" is an integer
  // parameter, the fraction is lost when the value is stored, and getDouble reads -2.0 as well.
  m.module->set("count", -2.9);
  EXPECT_EQ(m.module->getInt("count"), -2);
  EXPECT_EQ(m.module->getDouble("count"), -2.0);
  EXPECT_EQ(messageOf<QVAPIException>([&] { m.module->getComplex("x"); }),
            "Illegal data type during processsing of get command.");
  EXPECT_THROW(m.module->getString("testModule/Nothing"), ApiNotFoundException);
}

TEST(ModuleParameters, two_reads_in_a_row_deliver_each_subscribed_parameter_once) {
  ModuleUnderTest m;
  // Parameters are subscribed without being asked for: the test just takes "name" out, and "/x" is
  // still delivered by the first read.
  m.module->unsubscribe("testModule/name");
  CoreNodeTree first;
  // The first read delivers values nobody has written yet. It also marks them as delivered, which
  // leaves the second read empty until a parameter is set again.
  m.module->readNodes(first);
  CoreNodeTree second;
  m.module->readNodes(second);
  EXPECT_TRUE(first.contains("/x"));
  EXPECT_TRUE(first.contains("/save/filename"));
  EXPECT_FALSE(first.contains("/name"));
  EXPECT_TRUE(second.empty());

  m.module->set("x", 7.0);
  CoreNodeTree third;
  m.module->readNodes(third);
  EXPECT_EQ(third.size(), 1u);
  EXPECT_TRUE(third.contains("/x"));
}

TEST(ModuleParameters, getNodes_of_a_branch_needs_a_wildcard) {
  ModuleUnderTest m;
  // A branch path without a wildcard matches no parameter and gives an empty tree instead of an
  // exception.
  EXPECT_TRUE(m.module->getNodes("testModule/save").empty());
  const auto tree = m.module->getNodes("testModule/save/*");
  // The number is the count of parameters below "save", so it has to follow when one is added or
  // removed there.
  EXPECT_EQ(tree.size(), 7u);
}

// ---- Refused writes -------------------------------------------------------------------------

TEST(ModuleRefusedWrites, a_complex_on_a_double_is_reported_once_by_the_next_call_and_the_value_stays) {
  ModuleUnderTest m;
  // This set() does not throw, because the value's kind is compared with the parameter's when the
  // module's thread applies the write.
  m.module->set("x", std::complex<double>(3.0, 1.0));
  m.module->waitForWrites();
  // The first getDouble throws the kept refusal instead of returning a value and thereby uses it
  // up, so the same call below returns the initial 5.
  EXPECT_EQ(messageOf<QVTypeMismatchException>([&] { m.module->getDouble("x"); }),
            "Cannot set a Complex to a Double module parameter for the node /x.");
  EXPECT_EQ(m.module->getDouble("x"), 5.0);
}

TEST(ModuleRefusedWrites, nan_is_refused_once_by_the_next_call_and_the_value_and_its_limits_stay) {
  ModuleUnderTest m;
  m.module->set("x", 7.0);
  m.module->waitForWrites();
  // Removes the entry left by the write of 7, so that an entry found later could only come from
  // the NaN.
  m.journal->clear();
  // NaN compares false with both limits, so a clamp made of comparisons would let it pass; it
  // needs a refusal of its own.
  m.module->set("x", std::numeric_limits<double>::quiet_NaN());
  m.module->waitForWrites();
  EXPECT_EQ(messageOf<QVTypeMismatchException>([&] { m.module->getDouble("x"); }),
            "Cannot set NaN to a Double module parameter for the node /x.");
  EXPECT_EQ(m.module->getDouble("x"), 7.0);
  EXPECT_TRUE(m.journal->entries().empty());
  // Infinity is a number: it is clamped like any other.
  m.module->set("x", std::numeric_limits<double>::infinity());
  // The upper limit of x is 100, and this call throws nothing because the NaN refusal was used up
  // above.
  EXPECT_EQ(m.module->getDouble("x"), 100.0);
}

TEST(ModuleRefusedWrites, two_refusals_come_on_two_calls_in_order_and_a_refusing_set_queues_nothing) {
  ModuleUnderTest m;
  // The three writes are queued while the module's thread is held, so that neither refusal can
  // reach a set of this group before the group is queued.
  m.module->holdNextPassForTest(std::chrono::milliseconds(1000));
  // A complex number is refused even with an imaginary part of zero: the kind decides, not the
  // value.
  m.module->set("x", std::complex<double>(1.0, 0.0));
  m.module->set("name", int64_t{42});
  m.module->set("count", 7.0);
  m.module->waitForWrites();
  // This set() raises the refusal of x in place of queuing its own 9. The first execute() below
  // raises the one of "name", and the second finds none left.
  EXPECT_EQ(messageOf<QVTypeMismatchException>([&] { m.module->set("count", int64_t{9}); }),
            "Cannot set a Complex to a Double module parameter for the node /x.");
  EXPECT_EQ(messageOf<QVTypeMismatchException>([&] { m.module->execute(); }),
            "Cannot set a Integer to a String module parameter for the node /name.");
  EXPECT_EQ(messageOf([&] { m.module->execute(); }), "no exception");
  // The accepted write behind the refusals was applied; the refused set of 9 was not queued.
  EXPECT_EQ(m.module->getInt("count"), 7);
  EXPECT_EQ(m.module->getString("name"), "start");
}

// The conversion matrix of queued writes, run directly on parameters.
struct MatrixCase {
  std::string value;      // kind of value written
  std::string param;      // kind of parameter
  std::string expected;   // what the parameter reads afterwards, or the refusal
};

// Each case builds a fresh parameter, so no value carries over from one row of the matrix to the
// next.
class WriteMatrix : public ::testing::TestWithParam<MatrixCase> {};

// Runs the write command on the calling thread and returns either the refusal text or the value
// read back, so a single string comparison covers both outcomes. The value kind must be one of the
// six names below, since the task stays null otherwise. An exception of another type leaves the
// function and fails the test.
std::string applyWrite(const std::string& valueKind, const std::shared_ptr<ModuleParam>& param) {
  std::unique_ptr<threading::Task> task;
  if (valueKind == "text") task = detail::wrapSetCommand(param, std::string("hello"));
  // This is the smallest positive integer a double cannot hold. A double parameter rounds it to
  // 9007199254740992, while an integer parameter keeps it exactly.
  if (valueKind == "integer") task = detail::wrapSetCommand(param, 9007199254740993LL);  // 2^53 + 1
  if (valueKind == "real") task = detail::wrapSetCommand(param, -2.9);
  if (valueKind == "nan") task = detail::wrapSetCommand(param, std::numeric_limits<double>::quiet_NaN());
  if (valueKind == "complex") task = detail::wrapSetCommand(param, std::complex<double>(1.0, 2.0));
  // Both floats are exact in binary, so widening them to double changes nothing in the expected
  // text.
  if (valueKind == "vector") task = detail::wrapSetCommand(param, CoreVectorData(std::vector<float>{1.5f, 2.5f}));
  try {
    task->execute();
  } catch (const QVTypeMismatchException& e) {
    return e.what();
  }
  std::ostringstream text;
  // Seventeen significant digits tell any two doubles apart, which is why -2.9 appears in the
  // matrix as -2.8999999999999999.
  text.precision(17);
  // The cast that succeeds picks the matching getter. There is no branch for the wave parameter,
  // which is enough because its cases expect a refusal.
  if (auto d = std::dynamic_pointer_cast<ModuleParamDouble>(param)) text << d->getDouble();
  if (auto i = std::dynamic_pointer_cast<ModuleParamInt>(param)) text << i->getInt();
  if (auto s = std::dynamic_pointer_cast<ModuleParamString>(param)) text << s->getString();
  if (auto v = std::dynamic_pointer_cast<ModuleParamVector<double>>(param)) {
    for (double e : v->getVector()) text << e << ";";
  }
  return text.str();
}

TEST_P(WriteMatrix, converts_or_refuses) {
  // Declared before the parameter that is given it, so it is destroyed after the parameter.
  std::mutex mutex;
  std::shared_ptr<ModuleParam> param;
  const auto& c = GetParam();
  if (c.param == "double") {
    param = std::make_shared<ModuleParamDouble>(mutex, "d", 0.0, std::make_unique<ModuleValueRefVoid<double>>(),
                                                nullptr, ParamLimits<double>{}, paramOrdinary);
  } else if (c.param == "integer") {
    param = std::make_shared<ModuleParamInt>(mutex, "i", 0, std::make_unique<ModuleValueRefVoid<long long>>(),
                                             nullptr, ParamLimits<long long>{}, paramOrdinary);
  } else if (c.param == "text") {
    param = std::make_shared<ModuleParamString>(mutex, "s", "", std::make_unique<ModuleValueRefVoid<std::string>>(),
                                                nullptr, ParamLimits<std::string>{}, paramOrdinary);
  } else if (c.param == "wave") {
    param = std::make_shared<ModuleParamCoreAdvisorWave>(mutex, "w", paramOrdinary);
  } else {
    param = std::make_shared<ModuleParamVector<double>>(
        mutex, "v", std::vector<double>{}, std::make_unique<ModuleValueRefVoid<std::vector<double>>>(), nullptr,
        ParamLimits<std::vector<double>>{}, paramOrdinary);
  }
  EXPECT_EQ(applyWrite(c.value, param), c.expected);
}

// Builds the wording for a mismatch of kinds. NaN on a number has a wording of its own and is
// spelled out in the cases, whereas NaN on a text parameter is refused like any other Double.
std::string refusal(const std::string& value, const std::string& type, const std::string& path) {
  return "Cannot set a " + value + " to a " + type + " module parameter for the node " + path + ".";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteMatrix,
    ::testing::Values(
        MatrixCase{"text", "double", refusal("String", "Double", "/d")},
        MatrixCase{"text", "integer", refusal("String", "Integer (64 bit)", "/i")},
        MatrixCase{"text", "text", "hello"},
        MatrixCase{"text", "wave", refusal("String", "QVAdvisorWave", "/w")},
        MatrixCase{"text", "vector", refusal("String", "QVVectorData", "/v")},
        MatrixCase{"integer", "double", "9007199254740992"},
        MatrixCase{"integer", "integer", "9007199254740993"},
        MatrixCase{"integer", "text", refusal("Integer", "String", "/s")},
        MatrixCase{"integer", "vector", refusal("Integer", "QVVectorData", "/v")},
        MatrixCase{"real", "double", "-2.8999999999999999"},
        MatrixCase{"real", "integer", "-2"},
        MatrixCase{"real", "text", refusal("Double", "String", "/s")},
        MatrixCase{"real", "vector", refusal("Double", "QVVectorData", "/v")},
        MatrixCase{"nan", "double", "Cannot set NaN to a Double module parameter for the node /d."},
        MatrixCase{"nan", "integer", "Cannot set NaN to a Integer (64 bit) module parameter for the node /i."},
        MatrixCase{"nan", "text", refusal("Double", "String", "/s")},
        MatrixCase{"complex", "double", refusal("Complex", "Double", "/d")},
        MatrixCase{"complex", "integer", refusal("Complex", "Integer (64 bit)", "/i")},
        MatrixCase{"complex", "text", refusal("Complex", "String", "/s")},
        MatrixCase{"complex", "vector", refusal("Complex", "QVVectorData", "/v")},
        MatrixCase{"vector", "double", refusal("Vector", "Double", "/d")},
        MatrixCase{"vector", "wave", refusal("Vector", "QVAdvisorWave", "/w")},
        MatrixCase{"vector", "vector", "1.5;2.5;"}));

// ---- Refused on the caller's thread ---------------------------------------------------------

TEST(ModuleRefusedWrites, bad_paths_read_only_parameters_and_text_on_numbers_are_refused_at_once) {
  ModuleUnderTest m;
  // The three refusals of this test come from set() itself, before anything is queued. That is why
  // execute() raises nothing afterwards and x still reads 5.
  EXPECT_EQ(messageOf<QVAPIException>([&] { m.module->set("testModule/Nothing/Here", 1.0); }),
            "Path testModule/Nothing/Here not found.");
  EXPECT_EQ(messageOf<QVAPIException>([&] { m.module->set("testModule/status", int64_t{1}); }),
            "Path testModule/status is read-only.");
  // Text is not parsed for a number: "3" is refused although it would convert.
  EXPECT_EQ(messageOf<QVAPIException>([&] { m.module->set("testModule/x", std::string("3")); }),
            "Path testModule/x is not a string parameter.");
  m.module->waitForWrites();
  EXPECT_EQ(messageOf([&] { m.module->execute(); }), "no exception");
  EXPECT_EQ(m.module->getDouble("x"), 5.0);
}

TEST(ModuleRefusedWrites, keywords_set_enumerations_and_an_unknown_keyword_is_refused) {
  ModuleUnderTest m;
  // The keyword is turned into the number of its enumeration entry, so the parameter reads back as
  // the integer 4.
  m.module->set("testModule/save/fileformat", std::string("hdf5"));
  EXPECT_EQ(m.module->getInt("save/fileformat"), 4);
  try {
    // Keywords are case sensitive, and an unknown one is refused on the caller's thread, so the
    // earlier 4 stays.
    m.module->set("testModule/save/fileformat", std::string("HDF5"));
    FAIL() << "no exception";
  } catch (const ApiInvalidKeywordException& e) {
    EXPECT_EQ(e.code(), 0x4005);
  }
  EXPECT_EQ(m.module->getInt("save/fileformat"), 4);
}

// ---- Parameter kinds ------------------------------------------------------------------------

TEST(ModuleParamKinds, sets_follow_their_change_rules) {
  test::LogRecords logs;
  std::mutex mutex;
  int calls = 0;
  // The variable starts at the same 10 as the parameter that refers to it, which is also the upper
  // limit used below.
  double member = 10.0;
  ModuleParamDouble d(mutex, "d", 10.0, std::make_unique<ModuleValueRef<double>>(member), [&] { ++calls; },
                      ParamLimits<double>{0.0, 10.0, nullptr, nullptr}, paramOrdinary);
  CoreNodeTree tree;
  // The first update hands out the initial value. Clearing the tree after it means that what
  // appears later comes from the sets that follow.
  d.subscribe();
  d.update(tree);
  tree.clear();
  d.set(1e300);  // beyond the limit it already sits at: published again, no handler
  EXPECT_EQ(logs.count(logging::Severity::warning, "Module parameter /d clamped from 1e+300 to 10"), 1u);
  d.update(tree);
  EXPECT_TRUE(tree.contains("/d"));
  EXPECT_EQ(calls, 0);
  // A difference of 1e-12 counts as no change, so nothing is published. The 1e300 above also ended
  // at 10 but was published, because it was a real attempt to move the value.
  d.set(10.0 + 1e-12);
  // Without this the "/d" from the previous update would still be in the tree and hide the result.
  tree.clear();
  d.update(tree);
  EXPECT_TRUE(tree.empty());

  unsigned int wide = 0;
  // The parameter is given no limits, so the bounds come from the 32-bit variable behind it.
  // 5000000000 stops at 4294967295 instead of wrapping to 705032704, and -5 stops at 0.
  ModuleParamInt u(mutex, "u", 0, std::make_unique<ModuleValueIntRef<unsigned int>>(wide), nullptr,
                   ParamLimits<long long>{}, paramOrdinary);
  u.set(5000000000LL);
  EXPECT_EQ(u.getInt(), 4294967295LL);
  EXPECT_EQ(wide, 4294967295u);
  u.set(-5LL);
  EXPECT_EQ(u.getInt(), 0);

  ModuleParamString s(mutex, "s", "", std::make_unique<ModuleValueRefVoid<std::string>>(), nullptr,
                      ParamLimits<std::string>{}, paramOrdinary | paramDeprecated);
  // A number given straight to set() of a string parameter becomes text with six significant
  // digits, so 123456789 turns into 1.23457e+08. A queued write of a number to such a parameter is
  // refused instead.
  s.set(1e-7);
  EXPECT_EQ(s.getString(), "1e-07");
  s.set(123456789.0);
  EXPECT_EQ(s.getString(), "1.23457e+08");
  EXPECT_GE(logs.countContaining("Module parameter /s is deprecated."), 2u);
}

// A value the module cannot mean is not stored as the nearest limit: a range that refuses
// gives the range in its refusal, and the parameter keeps its value. The module's own writes
// are clamped as ever.
TEST(ModuleRefusedWrites, a_caller_value_outside_a_refusing_range_is_refused_with_the_range_and_the_value_stays) {
  std::mutex mutex;
  const double largest = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  auto time = std::make_shared<ModuleParamDouble>(mutex, "time", 0.5, std::make_unique<ModuleValueRefVoid<double>>(),
                                                  nullptr, refusedOutside(0.0, 1e6), paramOrdinary);
  // The range from the lowest to the highest double admits every finite number and leaves out the
  // infinities, so the refusal speaks of finite numbers instead of printing two huge limits.
  auto finite = std::make_shared<ModuleParamDouble>(mutex, "finite", 1.0,
                                                    std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
                                                    refusedOutside(-largest, largest), paramOrdinary);
  auto length = std::make_shared<ModuleParamInt>(mutex, "length", 10, std::make_unique<ModuleValueRefVoid<long long>>(),
                                                 nullptr, refusedOutside(0LL, 100LL), paramOrdinary);
  // Runs the write as a caller's would run, but on the test's own thread, and returns the refusal
  // text or "no exception". The auto parameter keeps double and long long apart, so each goes in
  // with its own type.
  const auto write = [](const std::shared_ptr<ModuleParam>& param, auto value) {
    return messageOf<QVOutOfRangeException>([&] { detail::wrapSetCommand(param, value)->execute(); });
  };
  const struct {
    std::shared_ptr<ModuleParam> param;
    double value;
    std::string refusal;
  } cases[] = {
      {time, largest, "Cannot set 1.79769e+308 to the module parameter /time: its range is 0 to 1e+06."},
      {time, -largest, "Cannot set -1.79769e+308 to the module parameter /time: its range is 0 to 1e+06."},
      {time, inf, "Cannot set inf to the module parameter /time: its range is 0 to 1e+06."},
      {time, -1.0, "Cannot set -1 to the module parameter /time: its range is 0 to 1e+06."},
      {finite, inf, "Cannot set inf to the module parameter /finite: it takes finite numbers only."},
      {finite, -inf, "Cannot set -inf to the module parameter /finite: it takes finite numbers only."},
      {length, 1e300, "Cannot set 1e+300 to the module parameter /length: its range is 0 to 100."},
  };
  // The last case writes a double that no long long can hold to an integer parameter. The refusal
  // shows 1e+300, so the value is judged as written and not after a conversion.
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.param, c.value), c.refusal);
  }
  EXPECT_EQ(write(length, -1LL), "Cannot set -1 to the module parameter /length: its range is 0 to 100.");
  EXPECT_EQ(time->getDouble(), 0.5);
  EXPECT_EQ(finite->getDouble(), 1.0);
  EXPECT_EQ(length->getInt(), 10);
  // Inside the range, and at its ends, a value is taken.
  EXPECT_EQ(write(time, 1e6), "no exception");
  EXPECT_EQ(write(finite, -largest), "no exception");
  EXPECT_EQ(write(length, 0LL), "no exception");
  EXPECT_EQ(time->getDouble(), 1e6);
  EXPECT_EQ(finite->getDouble(), -largest);
  EXPECT_EQ(length->getInt(), 0);
  // A direct set() does not go through the write command, so 2e6 is clamped to the upper limit
  // where a caller's write would be refused.
  time->set(2e6);
  EXPECT_EQ(time->getDouble(), 1e6);
}

}  // namespace
}  // namespace vornak
