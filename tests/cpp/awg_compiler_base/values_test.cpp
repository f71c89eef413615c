#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {
namespace {

using boost::numeric::negative_overflow;
using boost::numeric::positive_overflow;

TEST(CompileTimeValue, toInt_truncates_wraps_the_unsigned_range_and_refuses_beyond) {
  const std::pair<double, std::int32_t> fits[] = {
      {2147483647.9, 2147483647}, {2147483648.0, -2147483647 - 1},  {4294967295.0, -1},
      {3e9, -1294967296},         {-2147483648.9, -2147483647 - 1}, {-1.7, -1},
  };
  for (const auto& [input, expected] : fits) {
    EXPECT_EQ(Value(input).toInt(), expected) << input;
  }
  EXPECT_THROW(Value(4294967296.0).toInt(), positive_overflow);
  EXPECT_THROW(Value(-2147483649.0).toInt(), negative_overflow);
  EXPECT_EQ(Value(4294967295u).toInt(), -1);
  EXPECT_EQ(Value(true).toInt(), 1);
  EXPECT_EQ(Value(" -12abc").toInt(), -12);
  EXPECT_EQ(Value("4294967297").toInt(), 1);
  EXPECT_THROW(Value("abc").toInt(), std::invalid_argument);
}

TEST(CompileTimeValue, toUint_refuses_negative_numbers) {
  EXPECT_THROW(Value(-1).toUint(), negative_overflow);
  EXPECT_EQ(Value(-0.99).toUint(), 0u);
  EXPECT_THROW(Value(-1.0).toUint(), negative_overflow);
  EXPECT_THROW(Value(4294967296.0).toUint(), positive_overflow);
  EXPECT_EQ(Value(4294967295.5).toUint(), 4294967295u);
  EXPECT_EQ(Value("-1").toUint(), 4294967295u);
}

TEST(CompileTimeValue, nan_and_empty_values_are_refused_with_their_own_text) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  try {
    Value(nan).toInt();
    ADD_FAILURE();
  } catch (const ValueException& e) {
    EXPECT_STREQ(e.what(), "NaN detected in toInt conversion");
  }
  try {
    Value(nan).toUint();
    ADD_FAILURE();
  } catch (const ValueException& e) {
    EXPECT_STREQ(e.what(), "NaN detected in toUint conversion");
  }
  const Value empty;
  EXPECT_TRUE(empty.empty());
  const std::pair<std::function<void()>, std::string> conversions[] = {
      {[&] { empty.toInt(); }, "unknown value type detected in toInt conversion"},
      {[&] { empty.toUint(); }, "unknown value type detected in toUint conversion"},
      {[&] { empty.toDouble(); }, "unknown value type detected in toDouble conversion"},
      {[&] { empty.toBool(); }, "unknown value type detected in toBool conversion"},
      {[&] { empty.toString(); }, "unknown value type detected in toString conversion"},
      {[&] { (void)(empty == Value()); }, "unknown value type detected in comparison"},
  };
  for (const auto& [convert, text] : conversions) {
    try {
      convert();
      ADD_FAILURE() << text;
    } catch (const ValueException& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

TEST(CompileTimeValue, bool_string_and_equality_follow_the_language) {
  EXPECT_FALSE(Value(1e-17).toBool());
  EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).toBool());
  EXPECT_TRUE(Value("true").toBool());
  EXPECT_FALSE(Value("TRUE").toBool());
  EXPECT_FALSE(Value("1").toBool());
  EXPECT_EQ(Value(2.0).toString(), "2.000000");
  EXPECT_EQ(Value(1.5).toString(), "1.500000");
  EXPECT_EQ(Value(-100.0).toString(), "-100.000000");
  EXPECT_EQ(Value(true).toString(), "1");
  EXPECT_EQ(Value(4294967295u).toString(), "4294967295");
  EXPECT_EQ(Value("text").tag(), Value::STRING);
  EXPECT_TRUE(Value(0.1 + 0.2) == Value(0.3));
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(std::numeric_limits<double>::quiet_NaN()) ==
               Value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(Value("a") == Value(std::string("a")));
}

// A long string that grows a piece at a time shares one buffer with the values copied from it
// and is extended in place; every value still reads only its own bytes, and the buffer's room is
// counted while it lives.
TEST(CompileTimeValue, joined_strings_share_one_buffer_and_each_reads_its_own_bytes) {
  const auto account = std::make_shared<TextAccount>();
  const std::string piece(200, 'a');
  Value s = Value::join(Value(piece), Value(std::string(100, 'b')), account);
  EXPECT_EQ(s.text(), piece + std::string(100, 'b'));
  EXPECT_GE(account->held, 300u);
  const Value before = s;
  // The growth a join would take, asked before it is made: nothing while there is room,
  // the old and the new room when the buffer must move.
  const std::uint64_t room = account->held;
  EXPECT_EQ(Value::joinGrowth(s, Value("c")), room > 301 ? 0u : std::max<std::uint64_t>(301, 2 * room));
  s = Value::join(s, Value("c"), account);
  EXPECT_EQ(before.text().size(), 300u) << "a shorter value sharing the buffer keeps its bytes";
  EXPECT_EQ(s.text().size(), 301u);
  EXPECT_EQ(s.text().back(), 'c');
  // A value that no longer ends where its buffer ends is copied, not extended.
  const Value branch = Value::join(before, Value("d"), account);
  EXPECT_EQ(branch.text(), piece + std::string(100, 'b') + "d");
  EXPECT_EQ(s.text(), piece + std::string(100, 'b') + "c");
  // A string joined to itself, past its room.
  for (int i = 0; i < 6; ++i) {
    s = Value::join(s, s, account);
  }
  EXPECT_EQ(s.text().size(), 301u << 6);
  EXPECT_EQ(s.text().substr(0, 301), piece + std::string(100, 'b') + "c");
  EXPECT_EQ(s.text().substr(301, 301), piece + std::string(100, 'b') + "c");
  EXPECT_EQ(s, Value(std::string(s.text())));
  EXPECT_EQ(s.toString().size(), 301u << 6);
  // Short joins stay plain strings outside the account.
  const std::uint64_t held = account->held;
  EXPECT_EQ(Value::join(Value("x"), Value("y"), account).text(), "xy");
  EXPECT_EQ(account->held, held);
}

TEST(CompileTimeValue, a_string_buffer_gives_its_room_back_to_the_account_when_it_goes) {
  const auto account = std::make_shared<TextAccount>();
  {
    Value s = Value::join(Value(std::string(300, 'a')), Value("b"), account);
    for (int i = 0; i < 10; ++i) {
      s = Value::join(s, Value(std::string(1000, 'c')), account);
    }
    EXPECT_GE(account->held, 10301u);
  }
  EXPECT_EQ(account->held, 0u);
}

// Every byte a join moves is told as it is copied, a slice at a time, so that a long string's
// copies count as work and can be stopped between slices: a fresh join copies both values, an
// extension only the new bytes (and the old ones when the room moves).
TEST(CompileTimeValue, a_join_tells_of_the_bytes_it_copies_slice_by_slice) {
  const auto account = std::make_shared<TextAccount>();
  std::vector<std::uint64_t> slices;
  const Value::CopyCallback copied = [&slices](std::uint64_t bytes) { slices.push_back(bytes); };
  const auto told = [&slices] {
    std::uint64_t sum = 0;
    for (const std::uint64_t bytes : slices) {
      EXPECT_LE(bytes, Value::COPY_SLICE_BYTES);
      sum += bytes;
    }
    slices.clear();
    return sum;
  };
  const std::size_t big = Value::COPY_SLICE_BYTES * 2 + 5;
  Value s = Value::join(Value(std::string(big, 'a')), Value("b"), account, copied);
  EXPECT_EQ(told(), big + 1);
  // Doubled past its room: the kept bytes move once, then the copy of itself is appended.
  const Value before = s;
  s = Value::join(s, s, account, copied);
  EXPECT_EQ(told(), 2 * (big + 1));
  EXPECT_EQ(s.text().substr(big + 1, big + 1), before.text());
  // Once the room has grown, only the new bytes are copied.
  Value grown = Value::join(Value(std::string(300, 'g')), Value("h"), account, copied);
  EXPECT_EQ(told(), 301u);
  grown = Value::join(grown, Value("i"), account, copied);
  EXPECT_EQ(told(), 302u);
  grown = Value::join(grown, Value("j"), account, copied);
  EXPECT_EQ(told(), 1u);
  EXPECT_EQ(grown.text(), std::string(300, 'g') + "hij");
  // A value that no longer ends where its buffer ends is copied whole.
  (void)Value::join(before, Value("d"), account, copied);
  EXPECT_EQ(told(), big + 2);
  // A callback that throws stops the copy between slices.
  EXPECT_THROW(Value::join(Value(std::string(big, 'e')), Value("f"), account,
                           [](std::uint64_t) { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

TEST(VariableKinds, combine_follows_the_asymmetric_table) {
  EXPECT_EQ(combine(VAR_TYPE_CONST, VAR_TYPE_STRING), VAR_TYPE_WAVE);
  EXPECT_EQ(combine(VAR_TYPE_STRING, VAR_TYPE_CONST), VAR_TYPE_STRING);
  EXPECT_EQ(combine(VAR_TYPE_VAR, VAR_TYPE_VOID), VAR_TYPE_VOID);
  EXPECT_EQ(combine(VAR_TYPE_VOID, VAR_TYPE_VAR), VAR_TYPE_VAR);
  EXPECT_EQ(combine(VAR_TYPE_CVAR, VAR_TYPE_CONST), VAR_TYPE_CVAR);
  EXPECT_EQ(combine(VAR_TYPE_CONST, VAR_TYPE_CVAR), VAR_TYPE_CVAR);
  EXPECT_EQ(combine(VAR_TYPE_VOID, VAR_TYPE_CVAR), VAR_TYPE_VAR);
  for (int k = 0; k <= 6; ++k) {
    EXPECT_EQ(combine(VAR_TYPE_NOTYPE, VarType(k)), VarType(k));
    for (int left = 1; left <= 6; ++left) {
      // Whatever the left operand, these right operands decide the result.
      EXPECT_EQ(combine(VarType(left), VAR_TYPE_VOID), VAR_TYPE_VOID);
      EXPECT_EQ(combine(VarType(left), VAR_TYPE_VAR), VAR_TYPE_VAR);
      EXPECT_EQ(combine(VarType(left), VAR_TYPE_WAVE), VAR_TYPE_WAVE);
    }
  }
}

TEST(VariableKinds, combine_names_out_of_range_kinds_notype) {
  const std::pair<std::pair<int, int>, std::string> cases[] = {
      {{0, 7}, "can't combine variables of type notype and notype"},
      {{7, 2}, "can't combine variables of type notype and var"},
      {{4, 9}, "can't combine variables of type const and notype"},
      {{-1, 4}, "can't combine variables of type notype and const"},
  };
  for (const auto& [operands, text] : cases) {
    try {
      combine(VarType(operands.first), VarType(operands.second));
      ADD_FAILURE() << text;
    } catch (const VarTypeException& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  EXPECT_EQ(str(VarType(9)), "notype");
  EXPECT_EQ(str(VarType(-1)), "notype");
  EXPECT_EQ(str(VAR_TYPE_CVAR), "cvar");
  EXPECT_EQ(str(VarSubType(4)), "none");
  EXPECT_EQ(str(VAR_SUB_TYPE_VECT), "vect");
}

TEST(VariableKinds, sub_kinds_combine_by_precedence) {
  EXPECT_EQ(combine(VAR_SUB_TYPE_VECT, VAR_SUB_TYPE_VECT), VAR_SUB_TYPE_NONE);
  EXPECT_EQ(combine(VAR_SUB_TYPE_VECT, VAR_SUB_TYPE_NONE), VAR_SUB_TYPE_VECT);
  EXPECT_EQ(combine(VAR_SUB_TYPE_NONE, VAR_SUB_TYPE_VECT), VAR_SUB_TYPE_VECT);
  EXPECT_EQ(combine(VAR_SUB_TYPE_BOOL, VAR_SUB_TYPE_VECT), VAR_SUB_TYPE_BOOL);
  EXPECT_EQ(combine(VAR_SUB_TYPE_ARG, VAR_SUB_TYPE_BOOL), VAR_SUB_TYPE_ARG);
}

TEST(CompilerStageExceptions, an_empty_text_reads_as_the_kind) {
  EXPECT_STREQ(ResourcesException().what(), "Resource Exception");
  EXPECT_STREQ(ResourcesException("").what(), "Resource Exception");
  EXPECT_STREQ(VarTypeException().what(), "VarType Exception");
  EXPECT_STREQ(ValueException().what(), "Value Exception");
  EXPECT_STREQ(CompilerException().what(), "Compiler Exception");
  EXPECT_STREQ(OptimizeException().what(), "Optimize Exception");
  EXPECT_STREQ(ResourcesException("refused").what(), "refused");
  EXPECT_EQ(OptimizeException("x", 12).line(), 12);
}

TEST(EvaluationResults, a_kind_alone_gives_one_empty_item_and_setValue_replaces_it) {
  EvalResults results(VAR_TYPE_VAR);
  ASSERT_EQ(results.values.size(), 1u);
  EXPECT_EQ(results.values[0].varType, VAR_TYPE_VAR);
  EXPECT_TRUE(results.values[0].value.empty());
  EXPECT_EQ(results.values[0].reg, -1);
  EXPECT_EQ(results.elementId, -1);
  EXPECT_FALSE(results.returned);
  EXPECT_EQ(EvalResults().getVarType(), VAR_TYPE_NOTYPE);

  results.text = "kept";
  results.setValue(2.5);
  ASSERT_EQ(results.values.size(), 1u);
  EXPECT_EQ(results.values[0].varType, VAR_TYPE_CONST);
  EXPECT_EQ(results.values[0].value.toDouble(), 2.5);
  EXPECT_EQ(results.text, "kept");

  results.setValue(VAR_TYPE_STRING, std::string("s"));
  EXPECT_EQ(results.values[0].value.tag(), Value::STRING);
  results.setValue(VAR_TYPE_VAR, 7);
  EXPECT_EQ(results.values[0].reg, 7);
  EXPECT_TRUE(results.values[0].value.empty());
  results.setValue(VAR_TYPE_CVAR, VAR_SUB_TYPE_BOOL, Value(true), 3);
  EXPECT_EQ(results.values[0].varSubType, VAR_SUB_TYPE_BOOL);
  EXPECT_EQ(results.values[0].reg, 3);
  EXPECT_EQ(results.getVarType(), VAR_TYPE_CVAR);
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

// A result's memory comes from its compilation's pool; the pool must last as long as any of
// its results, whichever thread lets go of them and whatever that thread compiles next.
TEST(EvaluationResults, a_result_outlives_its_compilation_and_its_thread) {
  const std::string longText(100, 'x');
  std::vector<std::shared_ptr<EvalResults>> kept;
  std::thread compiling([&] {
    CompileThreadState::current().resetScopeCounters();
    for (int i = 0; i < 100; ++i) {
      auto result = newEvalResults(VAR_TYPE_STRING);
      result->setValue(VAR_TYPE_STRING, Value(longText + std::to_string(i)));
      // The others go back to the pool at once, to be handed out again.
      if (i % 10 == 0) {
        kept.push_back(result);
      }
    }
    // The next compilation on this thread starts a pool of its own.
    CompileThreadState::current().resetScopeCounters();
    auto next = newEvalResults(VAR_TYPE_CONST);
    next->setValue(1.5);
    EXPECT_EQ(next->values[0].value.toDouble(), 1.5);
  });
  compiling.join();

  ASSERT_EQ(kept.size(), 10u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i]->values.size(), 1u);
    EXPECT_EQ(kept[i]->values[0].value.toString(), longText + std::to_string(10 * i));
  }
  // Released here, on a thread the pool never belonged to, after its own thread has ended.
  kept.clear();

  auto fresh = newEvalResults();
  EXPECT_TRUE(fresh->values.empty());
  EXPECT_EQ(newEvalResults(VAR_TYPE_VAR)->getVarType(), VAR_TYPE_VAR);
}

}  // namespace
}  // namespace vornak
