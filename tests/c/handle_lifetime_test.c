/* The life of a connection handle shared by threads: calls after a disconnect, the last error
 * of the last call, module calls racing reconnects, and a destroy while other threads still
 * use the handle or wait on it. Driven against the emulator's module scenario in a process of
 * its own; the sanitized build runs these programs too. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

static const char* const demodSample = "/dev1234/demods/0/sample";
static const char* const demodX = "/dev1234/demods/0/sample.x";

static EmulatorProcess emulator;

static QVConnectionProxy* connectToEmulator(void) {
  QVConnectionProxy* handle = NULL;
  CHECK_CODE(startEmulator(&emulator, "modules"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  return handle;
}

static const char* lastError(QVConnectionProxy* handle) {
  static char text[4096];
  text[0] = '\0';
  CHECK_CODE(qvAPIGetLastError(handle, text, sizeof text), QV_INFO_SUCCESS);
  return text;
}

static int clients(void) { return emulatorClients(&emulator); }

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void sleepMilliseconds(long milliseconds) {
  struct timespec pause;
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = (milliseconds % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* The server counts a connection gone once it has read its end, which a loaded machine puts off:
 * waited for, up to a minute. */
static void waitForNoClients(void) {
  const double end = seconds() + 60.0;
  while (clients() != 0 && seconds() < end) {
    sleepMilliseconds(20);
  }
  CHECK_CODE(clients(), 0);
}

/* ---- A disconnected handle ------------------------------------------------------------------ */

static void calls_that_need_the_server_are_refused_after_disconnect(void) {
  QVConnectionProxy* handle = connectToEmulator();
  uint64_t module = 0;
  uint64_t made = 77;
  QVAPIVersion_enum level = QV_API_LEVEL0;
  CHECK_CODE(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDisconnect(handle), QV_INFO_SUCCESS);
  waitForNoClients();

  /* A module made now would connect and start its threads on a handle that is not connected. */
  CHECK_CODE(qvAPIModCreate(handle, &made, "dataAcquisitionModule"), QV_ERROR_CONNECTION);
  CHECK(made == 77);
  CHECK(strstr(lastError(handle), "explicitly disconnected") != NULL);
  CHECK(strncmp(lastError(handle), "QVAPIConnectionException with status code: 32780. Connection invalid. ",
                strlen("QVAPIConnectionException with status code: 32780. Connection invalid. ")) == 0);
  sleepMilliseconds(200);
  CHECK_CODE(clients(), 0);
  CHECK_CODE(qvAPIModExecute(handle, module), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIModSubscribe(handle, module, demodX), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIModSetString(handle, module, "device", "dev1234"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIBeginTransaction(handle), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIEndTransaction(handle), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetConnectionAPILevel(handle, &level), QV_ERROR_CONNECTION);
  CHECK(level == QV_API_LEVEL0);
  /* Disconnecting twice is harmless. */
  CHECK_CODE(qvAPIDisconnect(handle), QV_INFO_SUCCESS);

  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetConnectionAPILevel(handle, &level), QV_INFO_SUCCESS);
  CHECK(level == QV_API_LEVEL6);
  CHECK_CODE(qvAPIBeginTransaction(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModCreate(handle, &made, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetString(handle, made, "device", "dev1234"), QV_INFO_SUCCESS);
  /* Read back before the clear: an end gives a write that needs the server only a short wait. */
  {
    char device[16];
    unsigned int length = 0;
    CHECK_CODE(qvAPIModGetString(handle, made, "device", device, &length, sizeof device), QV_INFO_SUCCESS);
    CHECK_STR(device, "dev1234");
  }
  CHECK_CODE(qvAPIModClear(handle, made), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* ---- The last error is the last call's ------------------------------------------------------ */

static void the_last_error_tells_the_last_calls_failure(void) {
  QVConnectionProxy* handle = connectToEmulator();
  uint64_t module = 0;
  uint64_t unknown = 77;
  char text[4];
  wchar_t wide[4];
  unsigned int length = 0;
  CHECK_CODE(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetString(handle, module, "device", "dev1234"), QV_INFO_SUCCESS);

  /* A buffer too small for a sized copy: the code and the length, and the text says so. */
  CHECK_CODE(qvAPIModGetString(handle, module, "device", text, &length, sizeof text), QV_ERROR_LENGTH);
  CHECK(length == 8);
  CHECK(strstr(lastError(handle), "buffer is too small") != NULL);
  CHECK_CODE(qvAPIModGetStringUnicode(handle, module, "device", wide, &length, 4), QV_ERROR_LENGTH);
  CHECK(strstr(lastError(handle), "buffer is too small") != NULL);

  /* A null argument after a failed call: its own failure, not the one before. */
  CHECK_CODE(qvAPIModCreate(handle, &unknown, "sweeper"), QV_WARNING_NOTFOUND);
  CHECK(strstr(lastError(handle), "sweeper") != NULL);
  CHECK_CODE(qvAPIModGetString(handle, module, "device", NULL, &length, sizeof text), QV_ERROR_INVALID_ARGUMENT);
  CHECK(strstr(lastError(handle), "sweeper") == NULL);
  CHECK(strstr(lastError(handle), "Invalid argument") != NULL);
  CHECK_CODE(qvAPIGetValueD(handle, NULL, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK(strstr(lastError(handle), "Invalid argument") != NULL);

  /* A successful call clears it; a null handle still gives 0x801F before anything else. */
  CHECK_CODE(qvAPIModGetString(handle, module, "device", text, &length, 0), QV_ERROR_LENGTH);
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  CHECK_STR(lastError(handle), "");
  CHECK_CODE(qvAPIGetValueD(NULL, NULL, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* ---- Threads sharing one handle ------------------------------------------------------------- */

typedef enum { polling, getting, setting, runningModules } Work;

typedef struct Worker {
  QVConnectionProxy* handle;
  Work work;
  pthread_mutex_t* lock;
  const int* stop;
  unsigned calls;
  unsigned succeeded;
  unsigned refused; /* QV_ERROR_CONNECTION */
} Worker;

static int shouldStop(Worker* worker) {
  int stop;
  pthread_mutex_lock(worker->lock);
  stop = *worker->stop;
  pthread_mutex_unlock(worker->lock);
  return stop;
}

static void note(Worker* worker, QVResult_enum code) {
  pthread_mutex_lock(worker->lock);
  ++worker->calls;
  worker->succeeded += code == QV_INFO_SUCCESS;
  worker->refused += code == QV_ERROR_CONNECTION;
  pthread_mutex_unlock(worker->lock);
}

/* The fewest calls that worked, and that were refused, of any of the workers. */
static void fewestCounts(Worker* workers, int count, pthread_mutex_t* lock, unsigned* succeeded, unsigned* refused) {
  int k;
  pthread_mutex_lock(lock);
  *succeeded = workers[0].succeeded;
  *refused = workers[0].refused;
  for (k = 1; k < count; ++k) {
    *succeeded = workers[k].succeeded < *succeeded ? workers[k].succeeded : *succeeded;
    *refused = workers[k].refused < *refused ? workers[k].refused : *refused;
  }
  pthread_mutex_unlock(lock);
}

/* One round of module calls; stops early once the handle refuses the module. */
static void moduleRound(Worker* worker) {
  uint64_t module = 0;
  uint64_t finished = 0;
  double progress = 0;
  char path[256];
  QVValueType_enum type;
  uint64_t chunks = 0;
  QVResult_enum code = qvAPIModCreate(worker->handle, &module, "dataAcquisitionModule");
  note(worker, code);
  if (code != QV_INFO_SUCCESS) {
    return;
  }
  note(worker, qvAPIModSetString(worker->handle, module, "device", "dev1234"));
  note(worker, qvAPIModSetIntegerData(worker->handle, module, "grid/cols", 20));
  note(worker, qvAPIModSubscribe(worker->handle, module, demodX));
  note(worker, qvAPIModExecute(worker->handle, module));
  note(worker, qvAPIModRead(worker->handle, module, ""));
  note(worker, qvAPIModNextNode(worker->handle, module, path, sizeof path, &type, &chunks));
  note(worker, qvAPIModFinished(worker->handle, module, &finished));
  note(worker, qvAPIModProgress(worker->handle, module, &progress));
  note(worker, qvAPIModFinish(worker->handle, module));
  note(worker, qvAPIModClear(worker->handle, module));
}

static void* runWorker(void* argument) {
  Worker* worker = argument;
  QVEvent* event = qvAPIAllocateEventEx();
  double value = 0;
  CHECK(event != NULL);
  while (!shouldStop(worker)) {
    switch (worker->work) {
      case polling:
        note(worker, qvAPIPollDataEx(worker->handle, event, 5));
        break;
      case getting:
        note(worker, qvAPIGetValueD(worker->handle, "/dev1234/oscs/0/freq", &value));
        break;
      case setting:
        note(worker, qvAPISetValueD(worker->handle, "/dev1234/oscs/0/freq", 2.0e6));
        break;
      case runningModules:
        moduleRound(worker);
        break;
    }
  }
  qvAPIDeallocateEventEx(event);
  return NULL;
}

static void* runReconnects(void* argument) {
  Worker* worker = argument;
  while (!shouldStop(worker)) {
    note(worker, qvAPIDisconnect(worker->handle));
    note(worker, qvAPIConnectEx(worker->handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL));
  }
  return NULL;
}

static double testSeconds(double fallback) {
  /* A shorter run for a quick local check; the suite runs the full time. */
  const char* given = getenv("VORNAK_STRESS_SECONDS");
  return given != NULL ? atof(given) : fallback;
}

static void module_calls_and_reconnects_on_two_threads_for_30_s(void) {
  QVConnectionProxy* handle = connectToEmulator();
  pthread_mutex_t lock;
  int stop = 0;
  Worker workers[2];
  pthread_t threads[2];
  const double end = seconds() + testSeconds(30.0);
  int k;
  CHECK_CODE(pthread_mutex_init(&lock, NULL), 0);
  for (k = 0; k < 2; ++k) {
    memset(&workers[k], 0, sizeof workers[k]);
    workers[k].handle = handle;
    workers[k].work = runningModules;
    workers[k].lock = &lock;
    workers[k].stop = &stop;
  }
  CHECK_CODE(pthread_create(&threads[0], NULL, runWorker, &workers[0]), 0);
  CHECK_CODE(pthread_create(&threads[1], NULL, runReconnects, &workers[1]), 0);
  while (seconds() < end) {
    sleepMilliseconds(100);
  }
  pthread_mutex_lock(&lock);
  stop = 1;
  pthread_mutex_unlock(&lock);
  for (k = 0; k < 2; ++k) {
    CHECK_CODE(pthread_join(threads[k], NULL), 0);
  }
  fprintf(stderr, "module calls %u (%u worked), reconnect calls %u (%u worked)\n", workers[0].calls,
          workers[0].succeeded, workers[1].calls, workers[1].succeeded);
  CHECK(workers[0].succeeded > 0);
  /* Every disconnect and connect works: the module calls never get in their way. */
  CHECK(workers[1].calls > 0 && workers[1].succeeded == workers[1].calls);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

static void a_handle_destroyed_while_eight_threads_use_it(void) {
  static const Work kinds[8] = {polling, polling, getting, getting, setting, setting, runningModules, runningModules};
  QVConnectionProxy* handle = connectToEmulator();
  pthread_mutex_t lock;
  int stop = 0;
  Worker workers[8];
  pthread_t threads[8];
  double value = 0;
  double destroyTook;
  unsigned succeeded = 0;
  unsigned refused = 0;
  int k;
  CHECK_CODE(pthread_mutex_init(&lock, NULL), 0);
  CHECK_CODE(qvAPISubscribe(handle, demodSample), QV_INFO_SUCCESS);
  for (k = 0; k < 8; ++k) {
    memset(&workers[k], 0, sizeof workers[k]);
    workers[k].handle = handle;
    workers[k].work = kinds[k];
    workers[k].lock = &lock;
    workers[k].stop = &stop;
    CHECK_CODE(pthread_create(&threads[k], NULL, runWorker, &workers[k]), 0);
  }
  /* Destroyed once every thread has had a call work, however long a loaded machine takes. */
  for (fewestCounts(workers, 8, &lock, &succeeded, &refused); succeeded == 0;
       fewestCounts(workers, 8, &lock, &succeeded, &refused)) {
    sleepMilliseconds(50);
  }

  destroyTook = seconds();
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  destroyTook = seconds() - destroyTook;
  /* The threads go on calling with the destroyed handle until each was refused: never a crash. */
  for (fewestCounts(workers, 8, &lock, &succeeded, &refused); refused == 0;
       fewestCounts(workers, 8, &lock, &succeeded, &refused)) {
    sleepMilliseconds(20);
  }
  pthread_mutex_lock(&lock);
  stop = 1;
  pthread_mutex_unlock(&lock);
  for (k = 0; k < 8; ++k) {
    CHECK_CODE(pthread_join(threads[k], NULL), 0);
    CHECK(workers[k].succeeded > 0);
    CHECK(workers[k].refused > 0);
  }
  fprintf(stderr, "destroy took %.3f s\n", destroyTook);
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/oscs/0/freq", &value), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDestroy(handle), QV_ERROR_INVALID_ARGUMENT);
  /* Its modules and connections went with it. */
  waitForNoClients();
  pthread_mutex_destroy(&lock);
  stopEmulator(&emulator);
}

/* ---- A destroy stops the calls in flight ----------------------------------------------------- */

typedef struct InFlight {
  QVConnectionProxy* handle;
  int poll; /* else a get */
  QVResult_enum code;
} InFlight;

static void* runInFlight(void* argument) {
  InFlight* call = argument;
  if (call->poll) {
    QVEvent* event = qvAPIAllocateEventEx();
    CHECK(event != NULL);
    call->code = qvAPIPollDataEx(call->handle, event, 60000);
    qvAPIDeallocateEventEx(event);
  } else {
    double value = 0;
    call->code = qvAPIGetValueD(call->handle, "/dev1234/oscs/0/freq", &value);
  }
  return NULL;
}

static void a_destroy_stops_the_calls_waiting_on_the_handle(void) {
  QVConnectionProxy* handle = connectToEmulator();
  char reply[256];
  InFlight calls[2];
  pthread_t threads[2];
  uint64_t module = 0;
  double destroyTook;
  int k;
  CHECK_CODE(qvAPISubscribe(handle, demodSample), QV_INFO_SUCCESS);
  /* A module whose thread waits for the server too. */
  CHECK_CODE(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetString(handle, module, "device", "dev1234"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(handle, module, demodX), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModExecute(handle, module), QV_INFO_SUCCESS);
  /* The server stops answering: a get waits for its reply, the poll behind it for its turn and
   * then for data, each far longer than the test. */
  CHECK_CODE(emulatorControl(&emulator, "{\"cmd\": \"mute\"}", reply, sizeof reply), 0);
  for (k = 0; k < 2; ++k) {
    calls[k].handle = handle;
    calls[k].poll = k;
    calls[k].code = QV_INFO_SUCCESS;
    CHECK_CODE(pthread_create(&threads[k], NULL, runInFlight, &calls[k]), 0);
    sleepMilliseconds(300);
  }

  destroyTook = seconds();
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  destroyTook = seconds() - destroyTook;
  for (k = 0; k < 2; ++k) {
    CHECK_CODE(pthread_join(threads[k], NULL), 0);
    /* Cut short, not answered or timed out. */
    CHECK_CODE(calls[k].code, QV_ERROR_CONNECTION);
  }
  fprintf(stderr, "destroy with two calls in flight took %.3f s\n", destroyTook);
  CHECK_CODE(qvAPIDestroy(handle), QV_ERROR_INVALID_ARGUMENT);
  stopEmulator(&emulator);
}

int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(calls_that_need_the_server_are_refused_after_disconnect),
      TEST_CASE(the_last_error_tells_the_last_calls_failure),
      TEST_CASE(module_calls_and_reconnects_on_two_threads_for_30_s),
      TEST_CASE(a_handle_destroyed_while_eight_threads_use_it),
      TEST_CASE(a_destroy_stops_the_calls_waiting_on_the_handle),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
