/*
 * Checks ErrorMessages::format, which finds a text by its id and fills in the arguments. Both a
 * missing id and a wrong number of arguments throw, with the exception type telling the two apart.
 */
#include <stdexcept>

#include <boost/format/exceptions.hpp>
#include <gtest/gtest.h>

#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {
namespace {

TEST(CompilerMessages, fill_placeholders_as_an_output_stream_writes_the_arguments) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Doubles follow the stream default of six significant digits, so 123456789.0 becomes
  // 1.23457e+08 and 1e7 becomes 1e+07, while the integer 20000 is written in full.
  const Case cases[] = {
      {ErrorMessages::format(ErrorMessage_t(12), 20000, 16384),
       "program is too large to fit into memory - has 20000 instructions, maximum is 16384"},
      {ErrorMessages::format(ErrorMessage_t(5), 1e7, 32),
       "value 1e+07 is out of range for 32 bits"},
      {ErrorMessages::format(ErrorMessage_t(5), 2.5, 32u), "value 2.5 is out of range for 32 bits"},
      {ErrorMessages::format(ErrorMessage_t(5), 123456789.0, 1UL),
       "value 1.23457e+08 is out of range for 1 bits"},
      {ErrorMessages::format(ErrorMessage_t(1), 3, 2), "opcode 3 register 2 not given"},
      {ErrorMessages::format(ErrorMessage_t(0), "PRF"), "PRF command without valid register"},
      {ErrorMessages::format(ErrorMessage_t(169)),
       "run out of free registers, please reduce complexity"},
      {ErrorMessages::format(ErrorMessage_t(212), std::string("x y")),
       "unknown target device 'x y'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(CompilerMessages, placeholders_may_stand_out_of_order) {
  // Arguments are passed in the table's numbering, not in reading order: "rate" comes last but is
  // printed first. In the next message the argument 3 is used twice.
  EXPECT_EQ(ErrorMessages::format(ErrorMessage_t(97), 3, "rate"), "rate value 3 must be 1 or 2");
  EXPECT_EQ(ErrorMessages::format(ErrorMessage_t(96), 7, 3, "rate"),
            "rate value 7 is larger than the maximum possible value 3, will be capped to 3");
}

TEST(CompilerMessages, table_holds_every_id_up_to_250_except_129) {
  // Ids 0 to 250 are 251 values; without 129 that leaves 250.
  EXPECT_EQ(ErrorMessages::messages.size(), 250u);
  EXPECT_EQ(ErrorMessages::messages.count(ErrorMessage_t(129)), 0u);
  EXPECT_EQ(ErrorMessages::messages.at(ErrorMessage_t(250)), "unexpected error");
  EXPECT_THROW(ErrorMessages::format(ErrorMessage_t(129)), std::out_of_range);
  EXPECT_THROW(ErrorMessages::format(ErrorMessage_t(251)), std::out_of_range);
}

TEST(CompilerMessages, a_wrong_argument_count_is_refused) {
  // Message 12 takes two arguments and message 0 takes one, so these calls are one short and one
  // over.
  EXPECT_THROW(ErrorMessages::format(ErrorMessage_t(12), 20000), boost::io::too_few_args);
  EXPECT_THROW(ErrorMessages::format(ErrorMessage_t(0), "a", "b"), boost::io::too_many_args);
}

}  // namespace
}  // namespace vornak
