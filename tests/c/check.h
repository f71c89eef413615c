/* A small test harness for C test programs: checks that report and count failures, and a
 * table of named cases of which the command line picks one (or all). */
#ifndef VORNAK_TESTS_C_CHECK_H
#define VORNAK_TESTS_C_CHECK_H

#include <stdio.h>
#include <string.h>

extern int checkFailures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #condition); \
      ++checkFailures;                                                              \
    }                                                                               \
  } while (0)

/* Result codes are compared and printed in hexadecimal. */
#define CHECK_CODE(expression, expected)                                                       \
  do {                                                                                         \
    const long actualCode_ = (long)(expression);                                               \
    const long expectedCode_ = (long)(expected);                                               \
    if (actualCode_ != expectedCode_) {                                                        \
      fprintf(stderr, "%s:%d: %s gave 0x%lX, expected 0x%lX\n", __FILE__, __LINE__,           \
              #expression, actualCode_, expectedCode_);                                        \
      ++checkFailures;                                                                         \
    }                                                                                          \
  } while (0)

#define CHECK_STR(actual, expected)                                                          \
  do {                                                                                       \
    const char* actualText_ = (actual);                                                      \
    const char* expectedText_ = (expected);                                                  \
    if (actualText_ == NULL || strcmp(actualText_, expectedText_) != 0) {                    \
      fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, \
              actualText_ ? actualText_ : "(null)", expectedText_);                          \
      ++checkFailures;                                                                       \
    }                                                                                        \
  } while (0)

typedef struct TestCase {
  const char* name;
  void (*run)(void);
} TestCase;

/* One line per case, so that the build can read the names and register each with CTest. */
#define TEST_CASE(name) {#name, name}

/* Runs the case named by argv[1], or every case without an argument; the exit status is 0
 * when every check passed. */
int runTestCases(const TestCase* cases, size_t count, int argc, char** argv);

#endif /* VORNAK_TESTS_C_CHECK_H */
