/* Compiling sequencer programs through the C interface, with the library-owned result. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "qvAPI.h"

/* Compiles for "VRXLI", so a test that passes it can blame a failure on the other arguments. */
static const char* const program = "while (1) { wait(100); }";

static void a_program_compiles_into_an_image_of_whole_words(void) {
  QVCompileResult* result = qvAPIAllocateCompileResult();
  CHECK(result != NULL);
  /* CHECK only counts a failure and carries on, so a test has to return by itself before it would
     use a null record. */
  if (result == NULL) {
    return;
  }
  CHECK_CODE(qvAPICompileMivo(program, "VRXLI", NULL, 0, NULL, result), QV_INFO_SUCCESS);
  CHECK(result->elf != NULL);
  CHECK(result->elfSize > 0 && result->elfSize % 4 == 0);
  if (result->elf != NULL && result->elfSize >= 4) {
    /* The octal escape ends after three digits. Written as "\x7F", it would take the "E" after it
       as another hexadecimal digit. */
    CHECK(memcmp(result->elf, "\177ELF", 4) == 0);
  }
  CHECK(result->extra != NULL);
  if (result->extra != NULL) {
    /* The 12 characters are the opening of the JSON object. Only this opening and the size entry
       are fixed; the message text between them is left open. */
    CHECK(strncmp(result->extra, "{\"messages\":", 12) == 0);
    CHECK(strstr(result->extra, ",\"maxelfsize\":268435456}") != NULL);
  }
  qvAPIDeallocateCompileResult(result);
}

static void null_arguments_are_refused_and_leave_the_record_alone(void) {
  QVCompileResult* result = qvAPIAllocateCompileResult();
  CHECK(result != NULL);
  if (result == NULL) {
    return;
  }
  /* Each call makes one argument null and keeps the rest as in a working call, so the code can
     come only from that argument. */
  CHECK_CODE(qvAPICompileMivo(NULL, "VRXLI", NULL, 0, NULL, result), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPICompileMivo(program, NULL, NULL, 0, NULL, result), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPICompileMivo(program, "VRXLI", NULL, 0, NULL, NULL), QV_ERROR_INVALID_ARGUMENT);
  /* The record is fresh, so any field a refused call had written would show here. */
  CHECK(result->elf == NULL && result->elfSize == 0 && result->extra == NULL);
  qvAPIDeallocateCompileResult(result);
}

static void failures_replace_the_image_with_an_error_object(void) {
  /* One row per failure, with the code and the text that `extra` must start with. The first row
     stops before the compiler's own message; the others give the whole object. Four rows expect
     the same message: for an array in place of an object, a trailing comma, a comment and nesting
     that is too deep. */
  static const struct {
    const char* source;
    const char* device;
    const char* parameters;
    int code;
    const char* extraStart;
  } failures[] = {
      {"while (1 {", "VRXLI", NULL, QV_ERROR_GENERAL,
       "{\"messages\":\"Error: Compilation failed: "},
      {"wait(100);", "PBAWG8", "{}", QV_ERROR_INVALID_ARGUMENT,
       "{\"messages\":\"Error: 'samplerate' is mandatory for PBAWG.\"}"},
      {"wait(100);", "VRXLI", "[]", QV_ERROR_INVALID_ARGUMENT,
       "{\"messages\":\"Error: Sequencer keyword arguments must be a valid JSON object.\"}"},
      {"wait(100);", "VRXLI", "{\"filename\":\"x\",}", QV_ERROR_INVALID_ARGUMENT,
       "{\"messages\":\"Error: Sequencer keyword arguments must be a valid JSON object.\"}"},
      {"wait(100);", "VRXLI", "{/* note */}", QV_ERROR_INVALID_ARGUMENT,
       "{\"messages\":\"Error: Sequencer keyword arguments must be a valid JSON object.\"}"},
      /* Nested deeper than 32 levels. */
      {"wait(100);", "VRXLI", "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
       QV_ERROR_INVALID_ARGUMENT,
       "{\"messages\":\"Error: Sequencer keyword arguments must be a valid JSON object.\"}"},
      {"wait(100);", "FOO", "{}", QV_ERROR_INVALID_ARGUMENT,
       "{\"messages\":\"Error: Unsupported device or sequencer type (unknown, sequencer: "
       "auto).\"}"},
  };
  size_t i;
  QVCompileResult* result = qvAPIAllocateCompileResult();
  CHECK(result != NULL);
  if (result == NULL) {
    return;
  }
  for (i = 0; i < sizeof failures / sizeof failures[0]; ++i) {
    /* Each failure follows a success, so that an old image would show. */
    CHECK_CODE(qvAPICompileMivo(program, "VRXLI", "", 0, "{}", result), QV_INFO_SUCCESS);
    CHECK_CODE(qvAPICompileMivo(failures[i].source, failures[i].device, NULL, 0,
                                failures[i].parameters, result),
               failures[i].code);
    CHECK(result->elf == NULL);
    CHECK(result->elfSize == 0);
    CHECK(result->extra != NULL);
    if (result->extra != NULL) {
      /* CHECK alone would name only this line, the same for every row, so the row index and the
         actual text are printed first and CHECK(0) then counts the failure. */
      if (strncmp(result->extra, failures[i].extraStart, strlen(failures[i].extraStart)) != 0) {
        fprintf(stderr, "case %u: extra is %s\n", (unsigned)i, result->extra);
        CHECK(0);
      }
    }
  }
  /* The record is reused after failures. */
  CHECK_CODE(qvAPICompileMivo(program, "VRXLI", NULL, 0, NULL, result), QV_INFO_SUCCESS);
  CHECK(result->elf != NULL && result->elfSize % 4 == 0);
  qvAPIDeallocateCompileResult(result);
}

/* Together with the nesting row of the failure table, this holds the limit from both sides: 32
   levels pass and deeper ones are refused. */
static void settings_nested_to_the_limit_are_accepted(void) {
  /* 32 levels: the object and 31 arrays. */
  QVCompileResult* result = qvAPIAllocateCompileResult();
  CHECK(result != NULL);
  if (result == NULL) {
    return;
  }
  CHECK_CODE(qvAPICompileMivo(program, "VRXLI", NULL, 0,
                              "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
                              result),
             QV_INFO_SUCCESS);
  qvAPIDeallocateCompileResult(result);
}

/* Counts the questions and answers yes from the `yesFrom`-th on (never when it is 0). */
typedef struct CancelCount {
  /* Goes on counting after the first yes. */
  int asked;
  int yesFrom;
  /* Stays set once it is set, and tells the test afterwards whether the compilation was ever told
     to stop. */
  int saidYes;
} CancelCount;

/* `context` is the pointer given as the last argument of the compile call. With yesFrom at 3 the
   answers run 0, 0, 1, 1. */
static int countingCancel(void* context) {
  CancelCount* count = (CancelCount*)context;
  ++count->asked;
  if (count->yesFrom > 0 && count->asked >= count->yesFrom) {
    count->saidYes = 1;
  }
  return count->saidYes;
}

static void a_cancel_callback_stops_a_compilation_and_leaves_no_image(void) {
  /* Says yes to the very first question. */
  CancelCount count = {0, 1, 0};
  QVCompileResult* result = qvAPIAllocateCompileResult();
  CHECK(result != NULL);
  if (result == NULL) {
    return;
  }
  CHECK_CODE(qvAPICompileMivoCancellable(program, "VRXLI", NULL, 0, NULL, result, countingCancel,
                                         &count),
             QV_ERROR_GENERAL);
  /* Shows that the callback was really asked, so the error cannot have another cause unnoticed. */
  CHECK(count.asked >= 1);
  CHECK(result->elf == NULL && result->elfSize == 0);
  /* CHECK_STR reports a null text as a failure itself, so no guard is needed here. */
  CHECK_STR(result->extra, "{\"messages\":\"Error: Compilation cancelled\"}");
  /* Without a callback it is the plain compilation. */
  CHECK_CODE(qvAPICompileMivoCancellable(program, "VRXLI", NULL, 0, NULL, result, NULL, NULL),
             QV_INFO_SUCCESS);
  CHECK(result->elf != NULL && result->elfSize % 4 == 0);
  qvAPIDeallocateCompileResult(result);
}

/* A first run that never cancels counts the questions a full compilation asks. Later runs then
   cancel at points spread over that count. */
static void a_cancel_late_in_a_long_compilation_is_honoured(void) {
  /* Long enough to be asked many times; too large for the sequencer, which only the last
   * stages find out (its instructions stay below the bound of what an evaluation may make,
   * 8 KiB of records for each instruction the sequencer holds). */
  static const char first[] = "var a = 0;\n";
  static const char line[] = "a = 3;\nif (a > 5) { a -= 1; } else { wait(3); }\n";
  const size_t lines = 2000;
  size_t i;
  int yesFrom;
  int asked;
  /* Each sizeof counts a terminator, hence the "- 1"; the final "+ 1" is for the single one at the
     end. With 11 and 48 characters this makes 11 + 2000 * 48 + 1 = 96012 bytes. */
  char* text = (char*)malloc(sizeof first - 1 + lines * (sizeof line - 1) + 1);
  QVCompileResult* result = qvAPIAllocateCompileResult();
  CHECK(text != NULL && result != NULL);
  if (text == NULL || result == NULL) {
    /* Either pointer may be null here; both calls accept that. */
    free(text);
    qvAPIDeallocateCompileResult(result);
    return;
  }
  memcpy(text, first, sizeof first - 1);
  for (i = 0; i < lines; ++i) {
    memcpy(text + sizeof first - 1 + i * (sizeof line - 1), line, sizeof line - 1);
  }
  /* The copies above leave out the terminators, so the text is not a C string until this line. */
  text[sizeof first - 1 + lines * (sizeof line - 1)] = '\0';
  {
    /* A yesFrom of 0 never says yes, so the compilation runs until it fails by itself. The "too
       large" message proves that it got that far. */
    CancelCount never = {0, 0, 0};
    CHECK_CODE(qvAPICompileMivoCancellable(text, "VRXLI", NULL, 0, NULL, result, countingCancel,
                                           &never),
               QV_ERROR_GENERAL);
    CHECK(result->extra != NULL && strstr(result->extra, "program is too large") != NULL);
    asked = never.asked;
  }
  /* Fewer questions would leave too few places to cancel at for the loop below. */
  CHECK(asked >= 4);
  /* From the first question to the last: every answer yes ends it as cancelled. The
   * questions come by the clock, so a late one may not come at all. */
  for (yesFrom = 1; yesFrom <= asked + 3; yesFrom += 1 + asked / 4) {
    CancelCount count = {0, yesFrom < asked ? yesFrom : asked, 0};
    CHECK_CODE(qvAPICompileMivoCancellable(text, "VRXLI", NULL, 0, NULL, result, countingCancel,
                                           &count),
               QV_ERROR_GENERAL);
    /* Cancelling and the size error share one result code, so only the message tells them apart,
       and it is checked only if a yes was given. Neither outcome may leave an image. */
    if (count.saidYes) {
      CHECK_STR(result->extra, "{\"messages\":\"Error: Compilation cancelled\"}");
    }
    CHECK(result->elf == NULL);
  }
  free(text);
  qvAPIDeallocateCompileResult(result);
}

/* Covers a record that was never filled and a null pointer; the other tests free records that hold
   results. */
static void records_are_freed_with_or_without_buffers(void) {
  qvAPIDeallocateCompileResult(qvAPIAllocateCompileResult());
  qvAPIDeallocateCompileResult(NULL);
}

/* A test runs only if it is listed in this table, and the names here are the ones the command line
   can pick. */
int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(a_program_compiles_into_an_image_of_whole_words),
      TEST_CASE(null_arguments_are_refused_and_leave_the_record_alone),
      TEST_CASE(failures_replace_the_image_with_an_error_object),
      TEST_CASE(settings_nested_to_the_limit_are_accepted),
      TEST_CASE(records_are_freed_with_or_without_buffers),
      TEST_CASE(a_cancel_callback_stops_a_compilation_and_leaves_no_image),
      TEST_CASE(a_cancel_late_in_a_long_compilation_is_honoured),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
