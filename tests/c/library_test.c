/* The exports that need no server: event records, handles without a connection, version,
 * result-code texts, the process log, time stamps and MEM files. */
#define _XOPEN_SOURCE 700 /* POSIX 2008 with nftw */

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "qvAPI.h"

static void event_records_are_allocated_whole_and_freed(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK(event != NULL);
  if (event != NULL) {
    /* Both ends of the data area belong to the record. */
    event->data[0] = 1;
    event->data[QV_EVENT_DATA_SIZE - 1] = 1;
  }
  qvAPIDeallocateEventEx(event);
  qvAPIDeallocateEventEx(NULL);
}

static void handles_are_made_and_freed(void) {
  QVConnectionProxy* handle = NULL;
  CHECK_CODE(qvAPIInit(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK(handle != NULL);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
}

static void bad_handles_are_invalid_arguments_where_no_barrier_checks_them(void) {
  /* Looks like a handle but does not carry the validity tag. */
  uint32_t foreign[16] = {0x12345678u};
  QVConnectionProxy* foreignHandle = (QVConnectionProxy*)foreign;
  QVConnectionProxy* handle = NULL;
  char buffer[16];

  CHECK_CODE(qvAPIDestroy(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDestroy(foreignHandle), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetLastError(NULL, buffer, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetLastError(foreignHandle, buffer, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);

  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetLastError(handle, NULL, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
}

static void a_new_handle_has_an_empty_last_error_that_needs_one_byte(void) {
  QVConnectionProxy* handle = NULL;
  char buffer[8];
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);

  memset(buffer, 'x', sizeof buffer);
  CHECK_CODE(qvAPIGetLastError(handle, buffer, 0), QV_ERROR_LENGTH);
  CHECK(buffer[0] == 'x');
  CHECK_CODE(qvAPIGetLastError(handle, buffer, sizeof buffer), QV_INFO_SUCCESS);
  CHECK(memcmp(buffer, "\0\0\0\0\0\0\0\0", sizeof buffer) == 0);

  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
}

static void implementations_are_listed_into_a_buffer_with_a_spare_byte(void) {
  char buffer[16];

  CHECK_CODE(qvAPIListImplementations(NULL, 12), QV_ERROR_INVALID_ARGUMENT);

  memset(buffer, 'x', sizeof buffer);
  CHECK_CODE(qvAPIListImplementations(buffer, 11), QV_ERROR_LENGTH);
  CHECK(buffer[0] == 'x');

  CHECK_CODE(qvAPIListImplementations(buffer, 12), QV_INFO_SUCCESS);
  CHECK(memcmp(buffer, "qvAPI_Core\0\0x", 13) == 0);

  memset(buffer, 'x', sizeof buffer);
  CHECK_CODE(qvAPIListImplementations(buffer, sizeof buffer), QV_INFO_SUCCESS);
  CHECK(memcmp(buffer, "qvAPI_Core\0\0\0\0\0\0", sizeof buffer) == 0);
}

static void result_codes_have_static_texts_and_classes(void) {
  static const struct {
    QVResult_enum code;
    const char* text; /* NULL: any text */
    int base;
  } cases[] = {
      {QV_INFO_SUCCESS, "Success (no error)", 0},
      {QV_WARNING_NOTFOUND, NULL, 0x4000},
      {QV_WARNING_INVALID_KEYWORD, NULL, 0x4000},
      {QV_ERROR_GENERAL, "Error (general)", 0x8000},
      {QV_ERROR_CONNECTION, "Connection invalid", 0x8000},
      {QV_ERROR_LENGTH, "Provided buffer is too small", 0x8000},
      {QV_ERROR_INVALID_ARGUMENT, "Invalid argument received", 0x8000},
      {(QVResult_enum)0x9001, NULL, 0x8000},
      {(QVResult_enum)0x1234, "Unknown error code", 0x8000},
      /* Numbers that are no value of the enum at all. */
      {(QVResult_enum)0x12345, "Unknown error code", 0x8000},
      {(QVResult_enum)-1, "Unknown error code", 0x8000},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char* text = NULL;
    int base = -1;
    CHECK_CODE(qvAPIGetError(cases[i].code, &text, &base), QV_INFO_SUCCESS);
    CHECK(text != NULL);
    if (cases[i].text != NULL) {
      CHECK_STR(text, cases[i].text);
    }
    CHECK_CODE(base, cases[i].base);
  }

  {
    const char* text = NULL;
    int base = -1;
    CHECK_CODE(qvAPIGetError(QV_ERROR_GENERAL, NULL, &base), QV_ERROR_INVALID_ARGUMENT);
    CHECK_CODE(base, -1);
    CHECK_CODE(qvAPIGetError(QV_ERROR_GENERAL, &text, NULL), QV_INFO_SUCCESS);
    CHECK_STR(text, "Error (general)");
  }
}

static void version_commit_and_revision_describe_one_release(void) {
  const char* version = NULL;
  const char* commit = NULL;
  unsigned int revision = 0;
  unsigned int major = 0;
  unsigned int minor = 0;
  char rest = 0;
  size_t i;

  CHECK_CODE(qvAPIGetVersion(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetCommitHash(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetRevision(NULL), QV_ERROR_INVALID_ARGUMENT);

  CHECK_CODE(qvAPIGetVersion(&version), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetCommitHash(&commit), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetRevision(&revision), QV_INFO_SUCCESS);

  CHECK(version != NULL && sscanf(version, "%u.%u%c", &major, &minor, &rest) == 2);
  CHECK_CODE(revision / 10000000u, major % 100u);
  CHECK_CODE(revision / 100000u % 100u, minor % 100u);

  CHECK(commit != NULL && strlen(commit) == 40);
  for (i = 0; commit != NULL && commit[i] != '\0'; ++i) {
    CHECK(strchr("0123456789abcdef", commit[i]) != NULL);
  }
}

static void time_stamps_count_ticks_of_the_210_mhz_clock(void) {
  CHECK(qvAPISecondsTimeStamp(210000000u) == 1.0);
  CHECK(qvAPISecondsTimeStamp(0) == 0.0);
  CHECK(qvAPISecondsTimeStamp(105000000u) == 0.5);
  CHECK(qvAPISecondsTimeStamp(UINT64_MAX) > 8.78e10);
}

/* A MEM file in the temporary folder, removed by the caller. */
static void writeMemFile(char* path, const char* content) {
  int fd;
  strcpy(path, "/tmp/capi_mem_XXXXXX");
  fd = mkstemp(path);
  CHECK(fd >= 0);
  if (fd >= 0) {
    const size_t length = strlen(content);
    CHECK(write(fd, content, length) == (ssize_t)length);
    close(fd);
  }
}

static void mem_files_are_read_into_a_zeroed_buffer(void) {
  static const struct {
    const char* content;
    unsigned int bufferSize;
    int result;
    int bytesUsed;
  } cases[] = {
      {"@2 0a ff // comment\n/* block */ 01\n", 8, QV_INFO_SUCCESS, 5},
      {"01 02 03", 2, QV_ERROR_LENGTH, 2},
      {"01 zz", 8, QV_ERROR_COMMAND, 1},
      {"", 8, QV_INFO_SUCCESS, 0},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char path[32];
    char buffer[8];
    int bytesUsed = -1;
    memset(buffer, 'x', sizeof buffer);
    writeMemFile(path, cases[i].content);
    CHECK_CODE(ReadMEMFile(path, buffer, cases[i].bufferSize, &bytesUsed), cases[i].result);
    CHECK_CODE(bytesUsed, cases[i].bytesUsed);
    CHECK_CODE(ReadMEMFile(path, buffer, cases[i].bufferSize, NULL), cases[i].result);
    unlink(path);
  }

  {
    char path[32];
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    writeMemFile(path, "@2 0a ff 01");
    CHECK_CODE(ReadMEMFile(path, buffer, sizeof buffer, NULL), QV_INFO_SUCCESS);
    CHECK(memcmp(buffer, "\0\0\x0a\xff\x01\0\0\0", sizeof buffer) == 0);
    unlink(path);
  }
}

static void mem_file_reading_refuses_missing_files_and_null_arguments(void) {
  char buffer[4];
  int bytesUsed = -1;
  CHECK_CODE(ReadMEMFile("/nonexistent/capi.mem", buffer, sizeof buffer, &bytesUsed),
             QV_ERROR_FILE);
  CHECK_CODE(bytesUsed, 0);
  CHECK_CODE(ReadMEMFile(NULL, buffer, sizeof buffer, &bytesUsed), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(ReadMEMFile("/nonexistent/capi.mem", NULL, sizeof buffer, &bytesUsed),
             QV_ERROR_INVALID_ARGUMENT);
}

/* Runs `work` with standard error going to a temporary file and returns what it wrote. */
static char* captureStandardError(void (*work)(void)) {
  static char captured[8192];
  char path[] = "/tmp/capi_stderr_XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(STDERR_FILENO);
  ssize_t length;
  CHECK(fd >= 0 && saved >= 0);
  fflush(stderr);
  dup2(fd, STDERR_FILENO);
  work();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  length = pread(fd, captured, sizeof captured - 1, 0);
  captured[length > 0 ? length : 0] = '\0';
  close(fd);
  unlink(path);
  return captured;
}

static void writeAroundTheLevel(void) {
  qvAPISetDebugLevel(3);
  qvAPIWriteDebugLog(4, "capi-above-the-level");
  qvAPIWriteDebugLog(1, "capi-below-the-level");
  qvAPIWriteDebugLog(4, NULL);
}

static int removeLogEntry(const char* path, const struct stat* info, int kind, struct FTW* walk) {
  (void)info;
  (void)kind;
  (void)walk;
  return remove(path);
}

static void the_debug_log_shows_records_from_the_set_level_up(void) {
  /* The log goes to the default folder of the user; a user name of this process alone keeps
     the shared one free of test logs, and its folder is removed afterwards. */
  char user[64];
  char folder[128];
  const char* log;
  snprintf(user, sizeof user, "capitest%ld", (long)getpid());
  snprintf(folder, sizeof folder, "/tmp/qvAPILog_%s", user);
  CHECK(setenv("USER", user, 1) == 0);
  log = captureStandardError(writeAroundTheLevel);
  nftw(folder, removeLogEntry, 8, FTW_DEPTH | FTW_PHYS);
  CHECK(strstr(log, "capi-above-the-level") != NULL);
  CHECK(strstr(log, "capi-below-the-level") == NULL);
}

int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(event_records_are_allocated_whole_and_freed),
      TEST_CASE(handles_are_made_and_freed),
      TEST_CASE(bad_handles_are_invalid_arguments_where_no_barrier_checks_them),
      TEST_CASE(a_new_handle_has_an_empty_last_error_that_needs_one_byte),
      TEST_CASE(implementations_are_listed_into_a_buffer_with_a_spare_byte),
      TEST_CASE(result_codes_have_static_texts_and_classes),
      TEST_CASE(version_commit_and_revision_describe_one_release),
      TEST_CASE(time_stamps_count_ticks_of_the_210_mhz_clock),
      TEST_CASE(mem_files_are_read_into_a_zeroed_buffer),
      TEST_CASE(mem_file_reading_refuses_missing_files_and_null_arguments),
      TEST_CASE(the_debug_log_shows_records_from_the_set_level_up),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
