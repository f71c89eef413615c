/*
 * Connects to a data server, streams the samples of one demodulator for about a second and
 * prints a summary of each block that arrives.
 *
 *   poll_demodulator <host> <port> <device>      e.g. poll_demodulator 127.0.0.1 8005 dev1234
 */
#include <stdio.h>
#include <stdlib.h>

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

static int stream(QVConnectionProxy* handle, const char* path) {
  QVEvent* event = qvAPIAllocateEventEx();
  QVResult_enum code;
  int polls;
  if (event == NULL) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  code = qvAPISubscribe(handle, path);
  if (code != QV_INFO_SUCCESS) {
    qvAPIDeallocateEventEx(event);
    return report(handle, "Subscribing", code);
  }
  for (polls = 0; polls < 10; ++polls) {
    code = qvAPIPollDataEx(handle, event, 100);
    if (code != QV_INFO_SUCCESS) {
      break;
    }
    /* A poll that found nothing in time is no failure: it just carries no values. */
    if (event->count > 0 && event->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
      const QVDemodSample* last = &event->records.demodSample[event->count - 1];
      printf("%s: %u samples, last at %.6f s: x=%g y=%g\n", event->path, event->count,
             qvAPISecondsTimeStamp(last->timestamp), last->x, last->y);
    }
  }
  qvAPIDeallocateEventEx(event);
  if (code != QV_INFO_SUCCESS) {
    return report(handle, "Polling", code);
  }
  code = qvAPIUnSubscribe(handle, path);
  return code == QV_INFO_SUCCESS ? 0 : report(handle, "Unsubscribing", code);
}

int main(int argc, char** argv) {
  QVConnectionProxy* handle = NULL;
  QVAPIVersion_enum level;
  QVResult_enum code;
  char path[256];
  int result;

  if (argc != 4) {
    fprintf(stderr, "usage: %s <host> <port> <device>\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "/%s/demods/0/sample", argv[3]);

  code = qvAPIInit(&handle);
  if (code != QV_INFO_SUCCESS) {
    return report(NULL, "Creating a handle", code);
  }
  code = qvAPIConnect(handle, argv[1], (uint16_t)atoi(argv[2]));
  if (code != QV_INFO_SUCCESS) {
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
