#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vornak {
namespace {

// The expected-token lists of the syntax-error messages come from the parser's state table, so
// the automaton must stay the one that users' messages were written against.
TEST(MivoGrammarTables, the_grammar_has_233_states) {
  const std::string grammar = MIVO_GRAMMAR_FILE;
  const std::string out = ::testing::TempDir() + "mivo_states";
  const std::string command = std::string(MIVO_BISON_EXECUTABLE) + " --report=state -o '" + out + ".cpp' --report-file='" + out +
                              ".output' '" + grammar + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream report(out + ".output");
  std::stringstream text;
  text << report.rdbuf();
  const std::string content = text.str();
  const std::regex state("^State [0-9]+$", std::regex::multiline);
  const auto count = std::distance(std::sregex_iterator(content.begin(), content.end(), state),
                                   std::sregex_iterator());
  EXPECT_EQ(count, 233);
}

}  // namespace
}  // namespace vornak
