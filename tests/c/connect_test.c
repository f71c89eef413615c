/* qvAPIConnect against peers that cannot serve the session: each failure comes at once with
 * its code and a message that says why, except where the peer stays silent. A connect that
 * failed leaves a handle that connects once the server answers again. The peers are the
 * data-server emulator, told what to answer instead. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

/* Far above what an answer needs, far below the 20 s of a connect that waits in vain. */
#define AT_ONCE_SECONDS 5.0

/* One row describes how to start the emulator and which text its refusal must contain. The options
   go to startEmulatorWith as they stand, so a row holds at most two words before the closing NULL.
   The says text serves as a printf format; it may be NULL only in a row that is never formatted. */
typedef struct BadPeer {
  const char* name;
  const char* scenario;
  const char* options[3]; /* NULL-terminated */
  const char* says;       /* a part of the message; "%u" stands for the port */
} BadPeer;

/* The start must come from CLOCK_MONOTONIC too. Each field is subtracted on its own, so the
   nanosecond part may be negative and the sum still holds: from 1.9 s to 2.1 s gives 1 - 0.8 =
   0.2. */
static double secondsSince(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* Connects a fresh handle to the peer; returns the code, the message and the seconds taken. */
static QVResult_enum connectTo(const BadPeer* peer, char* message, size_t size, double* seconds,
                               unsigned* port) {
  EmulatorProcess emulator;
  QVConnectionProxy* handle = NULL;
  struct timespec start;
  QVResult_enum code;
  /* The port is known only once the emulator has started, so it is handed back for callers whose
     expected text contains it. */
  CHECK_CODE(startEmulatorWith(&emulator, peer->scenario, peer->options), 0);
  *port = emulator.port;
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  /* Taken after the emulator's start and the init, so that only the connect itself is measured. */
  clock_gettime(CLOCK_MONOTONIC, &start);
  code = qvAPIConnect(handle, "127.0.0.1", emulator.port);
  *seconds = secondsSince(&start);
  /* Emptied first, so that the callers search a terminated string even if no text gets written. */
  message[0] = '\0';
  /* The text is asked of the handle, so it has to be fetched before the destroy below. */
  CHECK_CODE(qvAPIGetLastError(handle, message, size), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
  return code;
}

/* Each row gets its own emulator and handle through connectTo, so no row depends on the one
   before. A row that fails is reported and counted, and the loop goes on. */
static void peers_that_answered_are_refused_at_once_with_their_reason(void) {
  /* The doubled backslashes hand the emulator the characters \r\n as text, not the two control
     bytes. The expected messages quote the line without its ending. Version 0.0.26999 lies just
     one below the minimum of 0.0.27000, so it tests the edge of that rule. */
  static const BadPeer peers[] = {
      {"refusal", "refuse", {NULL}, "Client version is too old"},
      {"wrong answer", "default", {"--hello-answer", "3", NULL}, "with a block of message type 3"},
      {"garbled greeting", "default", {"--hello", "qvDataServer V23.10 revision unknown\\r\\n", NULL},
       "sent a greeting that is not understood: 'qvDataServer V23.10 revision unknown'"},
      {"too old", "default", {"--version", "0.0.26999", NULL},
       "Data Server v0.0.26999 is below minimum v0.0.27000"},
      {"HTTP status line", "default", {"--hello", "HTTP/1.1 400 Bad Request\\r\\n", NULL},
       "Something other than a data server answered on 127.0.0.1:%u: its first line is "
       "'HTTP/1.1 400 Bad Request'"},
      {"plain text", "default", {"--hello", "Welcome to the coffee machine\\r\\n", NULL},
       "Something other than a data server answered on 127.0.0.1:%u"},
  };
  size_t k;
  for (k = 0; k < sizeof peers / sizeof peers[0]; ++k) {
    char message[4096];
    char says[512];
    double seconds = 0;
    unsigned port = 0;
    const QVResult_enum code = connectTo(&peers[k], message, sizeof message, &seconds, &port);
    snprintf(says, sizeof says, peers[k].says, port);
    /* One condition covers code, text and time, so a failing row is printed once with all three.
       The text is searched for, not compared whole, because the message may say more around it. */
    if (code != QV_ERROR_CONNECTION || strstr(message, says) == NULL || seconds > AT_ONCE_SECONDS) {
      fprintf(stderr, "%s: code 0x%X after %.1f s, message \"%s\"; expected 0x800C, \"%s\"\n",
              peers[k].name, (unsigned)code, seconds, message, says);
      ++checkFailures;
    }
  }
}

static void a_silent_listener_still_times_out(void) {
  /* This row has no text to format, so it must stay out of the table above, whose loop uses that
     field as a format. */
  static const BadPeer silent = {"silent listener", "default", {"--hello", "", NULL}, NULL};
  char message[4096];
  double seconds = 0;
  unsigned port = 0;
  const QVResult_enum code = connectTo(&silent, message, sizeof message, &seconds, &port);
  /* The exact code is left open here; the message is what ties the failure to the timeout. */
  CHECK(code != QV_INFO_SUCCESS);
  CHECK(strstr(message, "Execution of connect timed out") != NULL);
  /* Silence says nothing about the protocol: both are given their time. */
  CHECK(seconds > 20.0);
  /* Shows the text that came instead, which the failed check above does not have at hand. */
  if (strstr(message, "Execution of connect timed out") == NULL) {
    fprintf(stderr, "silent listener: \"%s\" after %.1f s\n", message, seconds);
  }
}

/* The same handle goes through a session, the loss of its server, a failed connect and a new
   session, without an init or destroy in between. */
static void a_failed_connect_leaves_a_handle_that_connects_again(void) {
  EmulatorProcess emulator;
  QVConnectionProxy* handle = NULL;
  char port[16];
  /* The array keeps the address of the port buffer, not its text. It may therefore be set up
     before the buffer is filled, but must not be used until then. */
  const char* const samePort[] = {"--port", port, NULL};
  struct timespec start;
  double seconds;
  double value = 0;
  CHECK_CODE(startEmulator(&emulator, "default"), 0);
  snprintf(port, sizeof port, "%u", (unsigned)emulator.port);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  /* The server restarts: the connection is lost, and a connect meanwhile finds nobody. */
  stopEmulator(&emulator);
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/oscs/0/freq", &value), QV_ERROR_CONNECTION);
  CHECK(qvAPIConnectEx(handle, "127.0.0.1", (uint16_t)atoi(port), QV_API_LEVEL6, NULL) != QV_INFO_SUCCESS);
  /* The emulator struct is free for reuse after the stop. Asking for the old port puts the new
     server at the address that the handle has just failed to reach. */
  CHECK_CODE(startEmulatorWith(&emulator, "default", samePort), 0);
  CHECK_CODE(emulator.port, atoi(port));
  /* Restarted here so that the emulator's start does not count against the limit. */
  clock_gettime(CLOCK_MONOTONIC, &start);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  seconds = secondsSince(&start);
  CHECK(seconds < AT_ONCE_SECONDS);
  /* A write read back proves that the new session carries traffic both ways. 250000 has an exact
     double value, so comparing with == is sound. */
  CHECK_CODE(qvAPISetValueD(handle, "/dev1234/oscs/0/freq", 2.5e5), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/oscs/0/freq", &value), QV_INFO_SUCCESS);
  CHECK(value == 2.5e5);
  fprintf(stderr, "connect after the restart took %.3f s\n", seconds);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

static void a_level_that_is_no_api_level_is_refused_before_connecting(void) {
  /* The large values are there to expose narrowing: cut to 16 bits, 0x10001 would read as 1, and
     -1 as 65535. The level has to be judged at its full width. */
  static const long levels[] = {8, -1, 0x10001, 0x7FFFFFFF};
  EmulatorProcess emulator;
  QVConnectionProxy* handle = NULL;
  char reply[256];
  size_t k;
  CHECK_CODE(startEmulator(&emulator, "default"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  /* The four refusals share one handle. The buffer is new and empty in each pass, so text left
     from an earlier pass cannot satisfy the search. */
  for (k = 0; k < sizeof levels / sizeof levels[0]; ++k) {
    char message[1024] = "";
    CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, (QVAPIVersion_enum)levels[k], NULL),
               QV_ERROR_INVALID_ARGUMENT);
    CHECK_CODE(qvAPIGetLastError(handle, message, sizeof message), QV_INFO_SUCCESS);
    CHECK(strstr(message, "API level") != NULL);
  }
  /* Not narrowed to a level: the server never heard of the client. */
  CHECK_CODE(emulatorControl(&emulator, "{\"cmd\": \"hello_replies\"}", reply, sizeof reply), 0);
  /* This has to be asked before the valid connect below, which does reach the server. */
  CHECK(strstr(reply, "proto") == NULL);
  /* The refused levels must leave the handle usable, so the same one now connects with a valid
     level. */
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* Shared by the test and its thread without a lock: handle and port are set before the thread
   starts, and code is read only after the join. It lives on the test's stack, so the test must
   join before it returns. */
typedef struct PendingConnect {
  QVConnectionProxy* handle;
  uint16_t port;
  QVResult_enum code;
} PendingConnect;

/* The result travels back in the struct, so the thread's own return value carries nothing. */
static void* runConnect(void* argument) {
  PendingConnect* pending = argument;
  pending->code = qvAPIConnectEx(pending->handle, "127.0.0.1", pending->port, QV_API_LEVEL6, NULL);
  return NULL;
}

static void a_connect_stopped_by_a_destroy_is_a_connection_failure(void) {
  static const char* const silent[] = {"--hello", "", NULL};
  /* 10,000,000 ns are 10 ms between two looks at the emulator. */
  const struct timespec pause = {0, 10000000L};
  EmulatorProcess emulator;
  /* The code starts as success, so a thread that stored no result would fail the final check. */
  PendingConnect pending = {NULL, 0, QV_INFO_SUCCESS};
  pthread_t thread;
  struct timespec start;
  CHECK_CODE(startEmulatorWith(&emulator, "default", silent), 0);
  pending.port = emulator.port;
  CHECK_CODE(qvAPIInit(&pending.handle), QV_INFO_SUCCESS);
  CHECK_CODE(pthread_create(&thread, NULL, runConnect, &pending), 0);
  /* The connect waits for a greeting that never comes; the destroy ends that wait. It comes once
   * the server holds the connection, so that the connect has begun whenever the thread ran. The
   * bound only catches a connect that never reaches the server. */
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (emulatorClients(&emulator) < 1 && secondsSince(&start) < 60.0) {
    nanosleep(&pause, NULL);
  }
  /* Asks again because the loop also ends when its time is up; this tells the two endings apart. */
  CHECK(emulatorClients(&emulator) >= 1);
  /* Runs while the other thread is still inside the connect on this handle. Joining first would
     let the connect run into its own timeout, and the destroy would interrupt nothing. */
  CHECK_CODE(qvAPIDestroy(pending.handle), QV_INFO_SUCCESS);
  CHECK_CODE(pthread_join(thread, NULL), 0);
  CHECK_CODE(pending.code, QV_ERROR_CONNECTION);
  stopEmulator(&emulator);
}

/* Every call on a handle whose last connect failed gives 0x800C with the text of the other
 * front door: that connect failed, why, and what to do. */
static void expectLastConnectFailed(QVConnectionProxy* handle, const char* call, QVResult_enum code) {
  /* The call under test has already run when the arguments were evaluated, so the last error read
     here is the one it left. */
  char message[4096] = "";
  const char* const says = "The last connect failed, so the session is not connected: Could not connect";
  const char* const remedy = "Connect again once the data server runs.";
  size_t length;
  CHECK_CODE(qvAPIGetLastError(handle, message, sizeof message), QV_INFO_SUCCESS);
  length = strlen(message);
  /* The length is tested before the tail is compared; otherwise a message shorter than the remedy
     would make the pointer fall before the buffer. The remedy has to be the very end of the
     message, while the first part may stand anywhere. */
  if (code != QV_ERROR_CONNECTION || strstr(message, says) == NULL || length < strlen(remedy) ||
      strcmp(message + length - strlen(remedy), remedy) != 0 || strstr(message, "disconnect()") != NULL) {
    fprintf(stderr, "%s: code 0x%X, message \"%s\"\n", call, (unsigned)code, message);
    ++checkFailures;
  }
}

/* Expects a handle whose latest connect failed. The calls cover reading, writing, subscribing,
   polling, listing, syncing and module creation; whatever they might store is ignored, since only
   code and message count. */
static void everyCallSaysTheLastConnectFailed(QVConnectionProxy* handle) {
  int64_t integer = 0;
  char buffer[256];
  uint64_t module = 0;
  QVEvent* event = qvAPIAllocateEventEx();
  expectLastConnectFailed(handle, "qvAPIGetValueI", qvAPIGetValueI(handle, "/dev1234/demods/0/order", &integer));
  expectLastConnectFailed(handle, "qvAPISetValueI", qvAPISetValueI(handle, "/dev1234/demods/0/order", 3));
  expectLastConnectFailed(handle, "qvAPISubscribe", qvAPISubscribe(handle, "/dev1234/demods/0/sample"));
  expectLastConnectFailed(handle, "qvAPIPollDataEx", qvAPIPollDataEx(handle, event, 10));
  expectLastConnectFailed(handle, "qvAPIListNodes", qvAPIListNodes(handle, "/dev1234", buffer, sizeof buffer, 0));
  expectLastConnectFailed(handle, "qvAPISync", qvAPISync(handle));
  expectLastConnectFailed(handle, "qvAPIModCreate", qvAPIModCreate(handle, &module, "dataAcquisitionModule"));
  qvAPIDeallocateEventEx(event);
}

/* A handle connected to an emulator that has stopped since; `port` holds the emulator's port. */
static QVConnectionProxy* connectedToAStoppedEmulator(EmulatorProcess* emulator, char* port, size_t size) {
  QVConnectionProxy* handle = NULL;
  CHECK_CODE(startEmulator(emulator, "default"), 0);
  snprintf(port, size, "%u", (unsigned)emulator->port);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator->port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  /* Stopped without any further call on the handle, so the caller gets it just as the loss left
     it. The caller must destroy the handle and may start the same emulator struct again. */
  stopEmulator(emulator);
  return handle;
}

static void every_call_after_a_refused_connect_says_that_the_connect_failed(void) {
  EmulatorProcess emulator;
  QVConnectionProxy* fresh = NULL;
  char port[16];
  const char* const samePort[] = {"--port", port, NULL};
  int64_t order = 0;
  /* This call fills the port buffer that samePort already points to, so it must come before
     samePort is used. */
  QVConnectionProxy* handle = connectedToAStoppedEmulator(&emulator, port, sizeof port);
  CHECK_CODE(qvAPIInit(&fresh), QV_INFO_SUCCESS);
  /* A handle that was connected, and one that never was. */
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", (uint16_t)atoi(port), QV_API_LEVEL6, NULL), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIConnectEx(fresh, "127.0.0.1", (uint16_t)atoi(port), QV_API_LEVEL6, NULL), QV_ERROR_CONNECTION);
  /* Both connects have failed before either handle is examined, so each must keep its own failure. */
  everyCallSaysTheLastConnectFailed(handle);
  everyCallSaysTheLastConnectFailed(fresh);
  CHECK_CODE(startEmulatorWith(&emulator, "default", samePort), 0);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueI(handle, "/dev1234/demods/0/order", &order), QV_INFO_SUCCESS);
  /* The 4 comes from the restarted emulator; the 3 that the refused qvAPISetValueI tried to write
     must not show up. */
  CHECK(order == 4);
  CHECK_CODE(qvAPIDestroy(fresh), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* Unlike the case above, nothing touches the handle between the stop and the new connect. The
   connect itself has to replace the dead session, with no failed call before it. */
static void a_connect_right_after_a_restart_connects_again(void) {
  EmulatorProcess emulator;
  char port[16];
  const char* const samePort[] = {"--port", port, NULL};
  int64_t order = 0;
  QVConnectionProxy* handle = connectedToAStoppedEmulator(&emulator, port, sizeof port);
  CHECK_CODE(startEmulatorWith(&emulator, "default", samePort), 0);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueI(handle, "/dev1234/demods/0/order", &order), QV_INFO_SUCCESS);
  CHECK(order == 4);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* The count comes from the table's size, so a new case needs only its row here. */
int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(peers_that_answered_are_refused_at_once_with_their_reason),
      TEST_CASE(a_silent_listener_still_times_out),
      TEST_CASE(a_failed_connect_leaves_a_handle_that_connects_again),
      TEST_CASE(a_level_that_is_no_api_level_is_refused_before_connecting),
      TEST_CASE(a_connect_stopped_by_a_destroy_is_a_connection_failure),
      TEST_CASE(every_call_after_a_refused_connect_says_that_the_connect_failed),
      TEST_CASE(a_connect_right_after_a_restart_connects_again),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
