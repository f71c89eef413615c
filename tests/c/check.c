/*
 * Runs the selected test cases in table order and judges each by whether the shared failure count
 * rose during its run.
 */
#include "check.h"

int checkFailures = 0;

int runTestCases(const TestCase* cases, size_t count, int argc, char** argv) {
  size_t i;
  int ran = 0;
  for (i = 0; i < count; ++i) {
    if (argc < 2 || strcmp(argv[1], cases[i].name) == 0) {
      const int failuresBefore = checkFailures;
      cases[i].run();
      fprintf(stderr, "%s %s\n", checkFailures == failuresBefore ? "PASSED" : "FAILED",
              cases[i].name);
      ++ran;
    }
  }
  /* An unknown name gets its own exit status, distinct from failed checks. */
  if (ran == 0) {
    fprintf(stderr, "no test case named %s\n", argv[1]);
    return 2;
  }
  return checkFailures == 0 ? 0 : 1;
}
