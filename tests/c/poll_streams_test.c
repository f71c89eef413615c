/* Several streams polled through the C interface: every sample that reached the client arrives
 * once and in order, whatever the length of a program's polling rounds and the requests between
 * them. The emulator's lock-in model streams each demodulator on a grid of its own and accounts
 * for every sample it sent, so the time stamps count the samples. */
#define _POSIX_C_SOURCE 200809L

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

enum { maxStreams = 3, rounds = 3 };

/* Demodulators of one instrument at rates that halve, on the model's 2^-24 s ticks. */
static const double rates[maxStreams] = {4096.0, 2048.0, 1024.0};
static const uint64_t steps[maxStreams] = {4096, 8192, 16384};

static EmulatorProcess emulator;
static char reply[1 << 16];

static void control(const char* format, ...) {
  char command[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(command, sizeof command, format, arguments);
  va_end(arguments);
  CHECK_CODE(emulatorControl(&emulator, command, reply, sizeof reply), 0);
}

static void pathOf(int stream, char* path, size_t size) {
  snprintf(path, size, "/dev2/demods/%d/sample", stream);
}

/* The time stamp of the first sample the emulator sent the stream, or 0 before it sent any. */
static uint64_t firstSent(int stream) {
  char path[64];
  char key[96];
  const char* found;
  pathOf(stream, path, sizeof path);
  snprintf(key, sizeof key, "\"%s\": {\"first\": ", path);
  control("{\"cmd\": \"daq_generator\"}");
  found = strstr(reply, key);
  return found == NULL ? 0 : strtoull(found + strlen(key), NULL, 10);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static void sleepMs(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

typedef struct Received {
  uint64_t first;
  uint64_t last;
  uint64_t samples;
  uint64_t offGrid; /* samples that do not follow the one before by the stream's step */
} Received;

static int streamOf(const QVEvent* event, int count) {
  int k;
  for (k = 0; k < count; ++k) {
    char path[64];
    pathOf(k, path, sizeof path);
    if (strcasecmp(event->path, path) == 0) {
      return k;
    }
  }
  return -1;
}

/* Subscribes `count` streams one after the other, each once the one before has begun, and polls
 * them in `rounds` rounds of `seconds` each, with a request between two rounds. */
static void pollStreams(int count, double seconds) {
  QVConnectionProxy* handle = NULL;
  QVEvent* event = NULL;
  Received received[maxStreams];
  int k, round;

  memset(received, 0, sizeof received);
  CHECK_CODE(startEmulator(&emulator, "sweeper"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnect(handle, "127.0.0.1", emulator.port), QV_INFO_SUCCESS);
  event = qvAPIAllocateEventEx();
  for (k = 0; k < count; ++k) {
    char path[64];
    int waits;
    pathOf(k, path, sizeof path);
    control("{\"cmd\": \"set_node\", \"path\": \"/dev2/demods/%d/rate\", \"value_type\": 1, \"value\": %.1f}",
            k, rates[k]);
    CHECK_CODE(qvAPISubscribe(handle, path), QV_INFO_SUCCESS);
    for (waits = 0; waits < 4000 && firstSent(k) == 0; ++waits) {
      sleepMs(5);
    }
  }
  for (round = 0; round < rounds; ++round) {
    const double end = now() + seconds;
    double rate = 0;
    while (now() < end) {
      uint32_t i;
      CHECK_CODE(qvAPIPollDataEx(handle, event, 100), QV_INFO_SUCCESS);
      if (event->count == 0) {
        continue;
      }
      k = streamOf(event, count);
      CHECK(k >= 0);
      CHECK_CODE(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
      if (k < 0 || event->valueType != QV_VALUE_TYPE_DEMOD_SAMPLE) {
        continue;
      }
      for (i = 0; i < event->count; ++i) {
        const uint64_t timestamp = event->records.demodSample[i].timestamp;
        Received* r = &received[k];
        if (r->samples == 0) {
          r->first = timestamp;
        } else if (timestamp != r->last + steps[k]) {
          ++r->offGrid;
        }
        r->last = timestamp;
        ++r->samples;
      }
    }
    /* A request between two rounds: its answer is awaited past the streams' blocks, which wait
     * for the next round. */
    CHECK_CODE(qvAPIGetValueD(handle, "/dev2/demods/0/rate", &rate), QV_INFO_SUCCESS);
    CHECK(rate == rates[0]);
  }
  for (k = 0; k < count; ++k) {
    const uint64_t first = firstSent(k);
    if (received[k].offGrid != 0 || received[k].first != first) {
      fprintf(stderr, "stream %d: %llu samples from %llu (sent from %llu), %llu off the grid\n", k,
              (unsigned long long)received[k].samples, (unsigned long long)received[k].first,
              (unsigned long long)first, (unsigned long long)received[k].offGrid);
    }
    CHECK(received[k].samples > 0);
    CHECK(received[k].first == first);
    CHECK_CODE(received[k].offGrid, 0);
  }
  qvAPIDeallocateEventEx(event);
  CHECK_CODE(qvAPIDisconnect(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

static void two_streams_polled_in_rounds_of_0_3_s_arrive_whole(void) { pollStreams(2, 0.3); }
static void two_streams_polled_in_rounds_of_1_s_arrive_whole(void) { pollStreams(2, 1.0); }
static void two_streams_polled_in_rounds_of_2_s_arrive_whole(void) { pollStreams(2, 2.0); }
static void three_streams_polled_in_rounds_of_0_3_s_arrive_whole(void) { pollStreams(3, 0.3); }
static void three_streams_polled_in_rounds_of_1_s_arrive_whole(void) { pollStreams(3, 1.0); }
static void three_streams_polled_in_rounds_of_2_s_arrive_whole(void) { pollStreams(3, 2.0); }

int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(two_streams_polled_in_rounds_of_0_3_s_arrive_whole),
      TEST_CASE(two_streams_polled_in_rounds_of_1_s_arrive_whole),
      TEST_CASE(two_streams_polled_in_rounds_of_2_s_arrive_whole),
      TEST_CASE(three_streams_polled_in_rounds_of_0_3_s_arrive_whole),
      TEST_CASE(three_streams_polled_in_rounds_of_1_s_arrive_whole),
      TEST_CASE(three_streams_polled_in_rounds_of_2_s_arrive_whole),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
