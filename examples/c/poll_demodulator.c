/*
 * Connects to a data server, streams the samples of one demodulator for about a second, prints
 * the first blocks that arrive and the number of samples. Exits with 1 when no sample arrived, or
 * when it could not connect.
 *
 *   poll_demodulator <host> <port> [device]      e.g. poll_demodulator 127.0.0.1 8004 dev1234
 */
#define _POSIX_C_SOURCE 200112L /* clock_gettime, getaddrinfo */

#include <errno.h>
#include <netdb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <qvAPI.h>

/* Prints what failed: the general text of the code and the handle's detailed failure text. */
static int report(QVConnectionProxy* handle, const char* what, QVResult_enum code) {
  const char* text = NULL;
  char detail[1024] = "";
  qvAPIGetError(code, &text, NULL);
  if (handle != NULL) {
    qvAPIGetLastError(handle, detail, sizeof detail);
  }
  fprintf(stderr, "%s failed with 0x%X (%s): %s\n", what, (unsigned)code, text, detail);
  return 1;
}

/* Whether the host refuses connections on the port: the one thing a beginner checks first. */
static int nothing_listens(const char* host, const char* port) {
  struct addrinfo hints = {0};
  struct addrinfo* found = NULL;
  int refused = 0;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, port, &hints, &found) == 0) {
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd >= 0) {
      refused = connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno == ECONNREFUSED;
      close(fd);
    }
    freeaddrinfo(found);
  }
  return refused;
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}

static int stream(QVConnectionProxy* handle, const char* path) {
  QVEvent* event = qvAPIAllocateEventEx();
  QVResult_enum code;
  unsigned long samples = 0;
  unsigned blocks = 0;
  double end;
  if (event == NULL) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  code = qvAPISubscribe(handle, path);
  if (code != QV_INFO_SUCCESS) {
    qvAPIDeallocateEventEx(event);
    return report(handle, "Subscribing", code);
  }
  end = seconds_now() + 1.0;
  while (seconds_now() < end) {
    code = qvAPIPollDataEx(handle, event, 100);
    if (code != QV_INFO_SUCCESS) {
      break;
    }
    /* A poll that found nothing in time is no failure: it just carries no values. */
    if (event->count > 0 && event->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
      const QVDemodSample* last = &event->records.demodSample[event->count - 1];
      samples += event->count;
      if (++blocks <= 3) {
        printf("%s: %u samples, last at %.6f s: x=%g y=%g\n", event->path, event->count,
               qvAPISecondsTimeStamp(last->timestamp), last->x, last->y);
      }
    }
  }
  qvAPIDeallocateEventEx(event);
  if (code != QV_INFO_SUCCESS) {
    return report(handle, "Polling", code);
  }
  code = qvAPIUnSubscribe(handle, path);
  if (code != QV_INFO_SUCCESS) {
    return report(handle, "Unsubscribing", code);
  }
  if (samples == 0) {
    fprintf(stderr, "No samples arrived from %s.\n", path);
    return 1;
  }
  printf("%lu samples in %u blocks from %s\n", samples, blocks, path);
  return 0;
}

/* The port as a number in 1-65535, or 0 for any other text. */
static uint16_t parse_port(const char* text) {
  char* end = NULL;
  long port;
  errno = 0;
  port = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || port < 1 || port > 65535) {
    return 0;
  }
  return (uint16_t)port;
}

int main(int argc, char** argv) {
  QVConnectionProxy* handle = NULL;
  QVAPIVersion_enum level;
  QVResult_enum code;
  char path[256];
  uint16_t port;
  int result;

  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s <host> <port> [device, default dev1234]\n", argv[0]);
    return 2;
  }
  port = parse_port(argv[2]);
  if (port == 0) {
    fprintf(stderr, "The port must be a number from 1 to 65535, not '%s'.\n", argv[2]);
    return 2;
  }
  snprintf(path, sizeof path, "/%s/demods/0/sample", argc == 4 ? argv[3] : "dev1234");

  code = qvAPIInit(&handle);
  if (code != QV_INFO_SUCCESS) {
    return report(NULL, "Creating a handle", code);
  }
  code = qvAPIConnectEx(handle, argv[1], port, QV_API_LEVEL6, NULL);
  if (code != QV_INFO_SUCCESS && nothing_listens(argv[1], argv[2])) {
    fprintf(stderr, "Nothing listens on %s:%s. Start a data server there, or the emulator from the "
            "repository's folder: python3 -m tests.emulator --scenario modules --port %s\n", argv[1], argv[2], argv[2]);
    result = 1;
  } else if (code != QV_INFO_SUCCESS) {
    result = report(handle, "Connecting", code);
  } else if ((code = qvAPIGetConnectionAPILevel(handle, &level)) != QV_INFO_SUCCESS) {
    result = report(handle, "Reading the API level", code);
  } else {
    printf("connected at API level %d\n", (int)level);
    result = stream(handle, path);
    qvAPIDisconnect(handle);
  }
  qvAPIDestroy(handle);
  return result;
}
