/* qvAPIConnect against peers that cannot serve the session: each failure comes at once with
 * its code and a message that says why, except where the peer stays silent. The peers are the
 * data-server emulator, told what to answer instead. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

/* Far above what an answer needs, far below the 20 s of a connect that waits in vain. */
#define AT_ONCE_SECONDS 5.0

typedef struct BadPeer {
  const char* name;
  const char* scenario;
  const char* options[3]; /* NULL-terminated */
  const char* says;       /* a part of the message; "%u" stands for the port */
} BadPeer;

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
  CHECK_CODE(startEmulatorWith(&emulator, peer->scenario, peer->options), 0);
  *port = emulator.port;
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  clock_gettime(CLOCK_MONOTONIC, &start);
  code = qvAPIConnect(handle, "127.0.0.1", emulator.port);
  *seconds = secondsSince(&start);
  message[0] = '\0';
  CHECK_CODE(qvAPIGetLastError(handle, message, size), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
  return code;
}

static void peers_that_answered_are_refused_at_once_with_their_reason(void) {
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
    if (code != QV_ERROR_CONNECTION || strstr(message, says) == NULL || seconds > AT_ONCE_SECONDS) {
      fprintf(stderr, "%s: code 0x%X after %.1f s, message \"%s\"; expected 0x800C, \"%s\"\n",
              peers[k].name, (unsigned)code, seconds, message, says);
      ++checkFailures;
    }
  }
}

static void a_silent_listener_still_times_out(void) {
  static const BadPeer silent = {"silent listener", "default", {"--hello", "", NULL}, NULL};
  char message[4096];
  double seconds = 0;
  unsigned port = 0;
  const QVResult_enum code = connectTo(&silent, message, sizeof message, &seconds, &port);
  CHECK(code != QV_INFO_SUCCESS);
  CHECK(strstr(message, "Execution of connect timed out") != NULL);
  /* Silence says nothing about the protocol: both are given their time. */
  CHECK(seconds > 20.0);
  if (strstr(message, "Execution of connect timed out") == NULL) {
    fprintf(stderr, "silent listener: \"%s\" after %.1f s\n", message, seconds);
  }
}

int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(peers_that_answered_are_refused_at_once_with_their_reason),
      TEST_CASE(a_silent_listener_still_times_out),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
