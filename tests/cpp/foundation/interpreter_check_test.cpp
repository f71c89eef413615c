/*
 * Feeds version strings to isCompatibleInterpreter against "3.11". Text after the release is
 * accepted, while "3.110" and "3.1" are refused, so the minor number must match whole and not as a
 * text prefix.
 */
#include <gtest/gtest.h>

#include "qvInterface/qvPython/interpreter_check.hpp"

namespace vornak::python {
namespace {

TEST(InterpreterCheck, accepts_only_the_release_the_module_was_built_for) {
  const struct {
    const char* running;
    bool compatible;
  } cases[] = {
      {"3.11.7 (main, Jan 1 2024, 00:00:00) [GCC 12.2.0]", true},
      {"3.11.0+", true},
      {"3.11", true},
      {"3.10.13", false},
      {"3.12.0", false},
      {"3.110", false},
      {"3.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCompatibleInterpreter(c.running, "3.11"), c.compatible) << c.running;
  }
}

}  // namespace
}  // namespace vornak::python
