/* A C program that ends while its own threads are inside calls of the library: the exit
 * destroys what the program's statics hold while those calls still run, and the program must
 * end with the status it returned from main all the same. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

#define CHILD_ARGUMENT "--return-from-main-with-a-module-being-made"
#define EXIT_STATUS 5
#define RUNS 20

static void sleepMicroseconds(long microseconds) {
  struct timespec pause;
  pause.tv_sec = microseconds / 1000000L;
  pause.tv_nsec = (microseconds % 1000000L) * 1000L;
  nanosleep(&pause, NULL);
}

typedef struct Maker {
  QVConnectionProxy* handle;
  pthread_mutex_t lock;
  pthread_cond_t started;
  int begun;
} Maker;

/* Makes and clears modules for as long as the process lives; each one connects to the server,
 * greeting included. Tells the main thread as it begins the first. */
static void* makeModules(void* argument) {
  Maker* maker = argument;
  while (1) {
    uint64_t module = 0;
    pthread_mutex_lock(&maker->lock);
    maker->begun = 1;
    pthread_cond_signal(&maker->started);
    pthread_mutex_unlock(&maker->lock);
    if (qvAPIModCreate(maker->handle, &module, "dataAcquisitionModule") == QV_INFO_SUCCESS) {
      qvAPIModClear(maker->handle, module);
    }
  }
  return NULL;
}

/* The child: returns from main while its thread makes modules, `delay` microseconds after the
 * thread began the first one, so that the exit meets it at a different point each run (the
 * greeting of the module's connection comes a few milliseconds in). */
static int returnFromMainWhileAModuleIsMade(uint16_t port, long delay) {
  static Maker maker;
  pthread_t thread;
  if (qvAPIInit(&maker.handle) != QV_INFO_SUCCESS ||
      qvAPIConnectEx(maker.handle, "127.0.0.1", port, QV_API_LEVEL6, NULL) != QV_INFO_SUCCESS) {
    return 3;
  }
  pthread_mutex_init(&maker.lock, NULL);
  pthread_cond_init(&maker.started, NULL);
  if (pthread_create(&thread, NULL, makeModules, &maker) != 0) {
    return 4;
  }
  pthread_mutex_lock(&maker.lock);
  while (!maker.begun) {
    pthread_cond_wait(&maker.started, &maker.lock);
  }
  pthread_mutex_unlock(&maker.lock);
  sleepMicroseconds(delay);
  return EXIT_STATUS;
}

/* Under the address sanitizer the children write their reports into a folder of their own: a
 * report that a thread begins while the exit is under way is cut short by it, and the child
 * returns its status all the same. Elsewhere the option is ignored and the folder stays empty. */
static void childReportsInto(char* folder, size_t size) {
  const char* options = getenv("ASAN_OPTIONS");
  const char* temporary = getenv("TMPDIR");
  char value[2048];
  const int folderLength = snprintf(folder, size, "%s/vornak-exit-reports-XXXXXX", temporary ? temporary : "/tmp");
  CHECK(folderLength > 0 && (size_t)folderLength < size);
  CHECK(mkdtemp(folder) != NULL);
  const int valueLength = snprintf(value, sizeof value, "%s%slog_path=%s/report", options ? options : "",
                                   options && *options ? ":" : "", folder);
  CHECK(valueLength > 0 && (size_t)valueLength < sizeof value);
  setenv("ASAN_OPTIONS", value, 1);
}

/* Each report fails the test with its first lines; the folder is removed. */
static void checkNoChildReported(const char* folder) {
  DIR* reports = opendir(folder);
  struct dirent* entry;
  CHECK(reports != NULL);
  while (reports && (entry = readdir(reports)) != NULL) {
    char path[4096];
    char text[512];
    size_t length = 0;
    FILE* report;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    ++checkFailures;
    if (snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) >= (int)sizeof path) {
      fprintf(stderr, "a child's sanitizer report %s\n", entry->d_name);
      continue;
    }
    report = fopen(path, "r");
    if (report) {
      length = fread(text, 1, sizeof text - 1, report);
      fclose(report);
    }
    text[length] = '\0';
    fprintf(stderr, "a child's sanitizer report %s:\n%s\n", entry->d_name, text);
    unlink(path);
  }
  if (reports) {
    closedir(reports);
  }
  rmdir(folder);
}

static void a_program_returns_from_main_with_a_thread_inside_module_create(void) {
  EmulatorProcess emulator;
  char port[16];
  char reports[4096];
  int run;
  CHECK_CODE(startEmulator(&emulator, "modules"), 0);
  childReportsInto(reports, sizeof reports);
  snprintf(port, sizeof port, "%u", (unsigned)emulator.port);
  for (run = 0; run < RUNS; ++run) {
    char delay[16];
    int status = 0;
    pid_t child;
    snprintf(delay, sizeof delay, "%d", run * 250);
    child = fork();
    if (child == 0) {
      execl("/proc/self/exe", "process_exit_test", CHILD_ARGUMENT, port, delay, (char*)NULL);
      _exit(127);
    }
    CHECK(child > 0);
    if (child <= 0) {
      break;
    }
    CHECK(waitpid(child, &status, 0) == child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != EXIT_STATUS) {
      fprintf(stderr, "run %d: %s %d\n", run, WIFSIGNALED(status) ? "signal" : "exit status",
              WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      ++checkFailures;
    }
  }
  stopEmulator(&emulator);
  checkNoChildReported(reports);
}

int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(a_program_returns_from_main_with_a_thread_inside_module_create),
  };
  if (argc == 4 && strcmp(argv[1], CHILD_ARGUMENT) == 0) {
    return returnFromMainWhileAModuleIsMade((uint16_t)atoi(argv[2]), atol(argv[3]));
  }
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
