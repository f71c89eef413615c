/* The discovery exports. Cases that discover run in a child process inside a network
 * namespace of its own, where loopback is the only interface: the requests reach the case's
 * scripted responder on 127.0.0.1 and nothing else. */
#define _GNU_SOURCE

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "qvAPI.h"

/* CTest reports a case that exits with this status as skipped. */
#define SKIPPED 77
/* The first of the ports that discovery asks on. */
#define DISCOVERY_PORT 8019

/* ---- Own network namespace ---------------------------------------------------------------- */

static int writeFile(const char* path, const char* text) {
  /* Returns 1 only if one write took the whole text. The kernel wants an id map in a single write,
     so a short write is a failure and is not continued. Without O_CREAT the path must already
     exist. */
  const int fd = open(path, O_WRONLY);
  int ok;
  if (fd < 0) return 0;
  ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
  close(fd);
  return ok;
}

/* Moves the calling process itself, so it belongs in a child that can be thrown away. On 0 the
   process may be left halfway, with new namespaces but no id map or loopback, and should not go
   on. */
static int enterOwnNetwork(void) {
  char map[64];
  /* Both ids are read before the unshare, because inside the new user namespace they show as the
     overflow id until a map is written. */
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  struct ifreq request;
  int fd;
  int ok;
  /* The new user namespace gives an ordinary user the rights needed to create the network
     namespace and to configure it. */
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 0;
  /* For uid 1000 this gives "0 1000 1": one id is mapped, root inside standing for 1000 outside. */
  snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
  if (!writeFile("/proc/self/uid_map", map)) return 0;
  /* An unprivileged process may write its gid map only after setgroups is denied. The result is
     not looked at, because if this was needed and failed, the gid_map write below fails too. */
  writeFile("/proc/self/setgroups", "deny");
  snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
  if (!writeFile("/proc/self/gid_map", map)) return 0;

  fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  memset(&request, 0, sizeof request);
  strcpy(request.ifr_name, "lo");
  /* The present flags are read first so that setting IFF_UP keeps the others. If the read fails,
     the && below skips the write. */
  ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return ok;
}

/* ---- Scripted responder ------------------------------------------------------------------- */

/* What a data server announces: two devices with ids of seven characters each. */
static const char* const announcedServers =
    "[{\"uid\":\"s1\",\"type\":\"dataserver\",\"addresses\":[\"192.0.2.1\"],\"port\":8004,"
    "\"serverVersion\":\"26.12.1\",\"minClientRev\":58000,\"devices\":["
    "{\"serial\":\"DEV1234\",\"type\":\"VRXLI\",\"interfaces\":[\"USB\",\"1GbE\"],"
    "\"connected\":\"1GbE\",\"connectedServerUid\":\"s1\",\"available\":1,\"status\":\"free\","
    "\"options\":\"PID\\nMF\",\"minServRev\":4294967295},"
    "{\"serial\":\"DEV5678\",\"type\":\"KT5\",\"interfaces\":[\"USB\"]}]}]";

/* Never returns; the process running it is ended by a signal. It does not parse the JSON but
   searches for the id and copies it into the answer, so that the answer carries the id of its
   request. */
static void answerRequests(int fd) {
  char request[4096];
  char answer[4096];
  for (;;) {
    struct sockaddr_in source;
    socklen_t length = sizeof source;
    const char* id;
    const char* idEnd;
    /* One byte is held back for the terminator, which recvfrom does not write and the string
       searches below need. */
    const ssize_t n = recvfrom(fd, request, sizeof request - 1, 0, (struct sockaddr*)&source,
                               &length);
    if (n <= 0) continue;
    request[n] = '\0';
    id = strstr(request, "\"id\":\"");
    if (id == NULL) continue;
    /* Skips the six characters of "id":" so that id points at the value. For "id":"42" it points
       at the 4 and idEnd at the closing quote, a length of 2. */
    id += 6;
    idEnd = strchr(id, '"');
    if (idEnd == NULL) continue;
    /* The id is not terminated inside the request, so its length is passed along. The devices
       reach the client nested in the server entry; the answer's own device list stays empty. */
    snprintf(answer, sizeof answer,
             "{\"request\":\"qv-discovery-answer\",\"version\":\"3\",\"id\":\"%.*s\","
             "\"devices\":[],\"servers\":%s}",
             (int)(idEnd - id), id, announcedServers);
    sendto(fd, answer, strlen(answer), 0, (struct sockaddr*)&source, length);
  }
}

/* Starts a responder process at 127.0.0.1:DISCOVERY_PORT; it is listening on return. */
static pid_t startResponder(void) {
  struct sockaddr_in address;
  pid_t responder;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(DISCOVERY_PORT);
  /* The bind comes before the fork, so requests queue in the socket even if the child has not yet
     reached recvfrom. That is what makes the responder ready on return. */
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    /* A string literal is never null, so this check fails whenever it is reached. The -1 returned
       next makes stopResponder do nothing. */
    CHECK(!"responder socket");
    return -1;
  }
  /* The child inherits the bound socket and stays in answerRequests, so it never gets to the test
     body. The parent's copy is closed below, which leaves the child as the one holder. */
  responder = fork();
  if (responder == 0) {
    /* Ends with the case even when the case ends abnormally. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    answerRequests(fd);
  }
  close(fd);
  return responder;
}

static void stopResponder(pid_t responder) {
  /* The guard matters: kill with -1 would signal every process the caller may reach. -1 stands for
     a responder that was not started or could not be forked. */
  if (responder > 0) {
    kill(responder, SIGKILL);
    waitpid(responder, NULL, 0);
  }
}

/* ---- Helpers ------------------------------------------------------------------------------ */

static QVConnectionProxy* newHandle(void) {
  QVConnectionProxy* handle = NULL;
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  return handle;
}

static const char* lastError(QVConnectionProxy* handle) {
  /* One buffer serves all calls, so a returned text holds only until the next call of lastError. */
  static char text[256];
  CHECK_CODE(qvAPIGetLastError(handle, text, sizeof text), QV_INFO_SUCCESS);
  return text;
}

/* ---- Cases without discovery traffic ------------------------------------------------------ */

static void arguments_are_checked_before_the_handle(void) {
  /* Ordinary memory passed off as a handle; the library has to recognise that it is not one of its
     own. */
  uint32_t foreign[16] = {0x12345678u};
  QVConnectionProxy* foreignHandle = (QVConnectionProxy*)foreign;
  QVConnectionProxy* handle = newHandle();
  const char* text = NULL;
  int64_t value = 0;
  char buffer[16];

  /* Handle and buffer are both bad here, and the argument's code wins. With a proper buffer, the
     next two calls report the handle instead. */
  CHECK_CODE(qvAPIDiscoveryFindAll(NULL, NULL, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryFindAll(NULL, buffer, sizeof buffer), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDiscoveryFindAll(foreignHandle, buffer, sizeof buffer), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDiscoveryGetValueI(NULL, "DEV1", NULL, &value), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryGetValueI(NULL, "DEV1", "serverport", &value), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDiscoveryGetValueI(foreignHandle, "DEV1", "serverport", &value),
             QV_ERROR_CONNECTION);

  /* The text-returning exports refuse a bad handle like a null pointer. */
  CHECK_CODE(qvAPIDiscoveryFind(NULL, "dev1", &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryFind(foreignHandle, "dev1", &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryGet(NULL, "DEV1", &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryGetValueS(foreignHandle, "DEV1", "owner", &text),
             QV_ERROR_INVALID_ARGUMENT);

  /* A refused argument is the call's failure, and becomes the last error. */
  CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV1", &text), QV_ERROR_DEVICE_NOT_FOUND);
  CHECK_CODE(qvAPIDiscoveryFind(handle, NULL, &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryFind(handle, "dev1", NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryGet(handle, NULL, &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1", NULL, &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryGetValueI(handle, "DEV1", "serverport", NULL),
             QV_ERROR_INVALID_ARGUMENT);
  /* The series began with a device-not-found error, so this text shows that the refused arguments
     took its place. */
  CHECK(strstr(lastError(handle), "Invalid argument received") != NULL);
  /* None of the failed calls may write to its output, so the pointer is still NULL. */
  CHECK(text == NULL);

  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
}

static void lookups_before_any_search_report_device_not_found(void) {
  QVConnectionProxy* handle = newHandle();
  const char* text = NULL;
  /* 7 is a marker: the failed integer lookup must leave it as it is. */
  int64_t value = 7;

  CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV1234", &text), QV_ERROR_DEVICE_NOT_FOUND);
  CHECK_STR(lastError(handle), "Device not found.");
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1234", "devicetype", &text),
             QV_ERROR_DEVICE_NOT_FOUND);
  CHECK_CODE(qvAPIDiscoveryGetValueI(handle, "DEV1234", "serverport", &value),
             QV_ERROR_DEVICE_NOT_FOUND);
  CHECK_STR(lastError(handle), "Device not found.");
  CHECK(text == NULL);
  CHECK(value == 7);

  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
}

/* ---- Cases that discover ------------------------------------------------------------------ */

/* Runs `body` on a fresh handle in a child process inside its own network namespace (with
 * the responder when `announcing`) and counts the child's failures here. */
static void inOwnNetwork(void (*body)(QVConnectionProxy*), int announcing) {
  int status = 0;
  /* The child's failure count is not visible to the parent, so it comes back as an exit status. */
  const pid_t child = fork();
  if (child == 0) {
    pid_t responder = -1;
    QVConnectionProxy* handle;
    /* _exit ends the child without flushing the stdio buffers copied from the parent or running
       its exit handlers. */
    if (!enterOwnNetwork()) _exit(SKIPPED);
    /* Started after the namespace is entered, since the responder gets its network from the
       process that forks it. It is this child's own child, so it must also be stopped and reaped
       here. */
    if (announcing) responder = startResponder();
    handle = newHandle();
    body(handle);
    CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
    stopResponder(responder);
    _exit(checkFailures == 0 ? 0 : 1);
  }
  CHECK(child > 0);
  /* Without a child, waitpid with -1 would wait for any other child. */
  if (child <= 0) return;
  waitpid(child, &status, 0);
  /* The exit ends the whole test program, not only this case, so that the status reaches CTest. */
  if (WIFEXITED(status) && WEXITSTATUS(status) == SKIPPED) {
    fprintf(stderr, "SKIPPED: no network namespace for the discovery tests\n");
    exit(SKIPPED);
  }
  /* A child killed by a signal counts as failed too. However many checks failed in the child, they
     add up to one failure here. */
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* Defines the case `name`, whose body runs on `handle` as inOwnNetwork runs it. */
#define NETWORK_CASE(name, announcing)                            \
  static void name##Body(QVConnectionProxy* handle);              \
  static void name(void) { inOwnNetwork(name##Body, announcing); } \
  static void name##Body(QVConnectionProxy* handle)

/* The values are passed as the announcing flag, so SILENT must stay 0: it runs the body without a
   responder. */
enum { SILENT = 0, ANNOUNCING = 1 };

NETWORK_CASE(find_all_without_devices_gives_an_empty_text, SILENT) {
  /* Filled with x and not terminated, so each byte written by the library shows up. */
  char buffer[4] = {'x', 'x', 'x', 'x'};

  /* Even an empty text needs one byte for its terminator, so size 0 is refused and size 1 is
     enough. The refusal must leave the buffer alone. */
  CHECK_CODE(qvAPIDiscoveryFindAll(handle, buffer, 0), QV_ERROR_LENGTH);
  CHECK(buffer[0] == 'x');
  CHECK(strstr(lastError(handle), "Provided buffer is too small") != NULL);
  CHECK_CODE(qvAPIDiscoveryFindAll(handle, buffer, 1), QV_INFO_SUCCESS);
  CHECK_STR(lastError(handle), "");
  CHECK(buffer[0] == '\0' && buffer[1] == 'x');
}

NETWORK_CASE(find_all_joins_the_ids_and_needs_a_byte_for_the_terminator, ANNOUNCING) {
  const char* before = NULL;
  char buffer[20];

  /* The ids that do not fit are the search's failure, in place of the one before. */
  CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV1", &before), QV_ERROR_DEVICE_NOT_FOUND);
  memset(buffer, 'x', sizeof buffer);
  /* Two ids of 7 characters and the newline between them make 15, and the terminator makes 16.
     With 15 the call fails as a whole and no shortened list is written. */
  CHECK_CODE(qvAPIDiscoveryFindAll(handle, buffer, 15), QV_ERROR_LENGTH);
  CHECK(buffer[0] == 'x');
  CHECK(strstr(lastError(handle), "Provided buffer is too small") != NULL);

  CHECK_CODE(qvAPIDiscoveryFindAll(handle, buffer, 16), QV_INFO_SUCCESS);
  /* Compares 17 bytes: 15 of text, the terminator, and the x behind it, which proves that nothing
     was written past the given size. */
  CHECK(memcmp(buffer, "DEV1234\nDEV5678\0x", 17) == 0);
}

NETWORK_CASE(find_then_read_properties_by_value_and_by_cached_text, ANNOUNCING) {
  const char* id = NULL;
  const char* json = NULL;
  const char* again = NULL;
  const char* type = NULL;
  const char* address = NULL;
  const char* options = NULL;
  int64_t value = 0;

  /* The id is given in lower case and comes back in upper case. */
  CHECK_CODE(qvAPIDiscoveryFind(handle, "dev1234", &id), QV_INFO_SUCCESS);
  CHECK_STR(id, "DEV1234");
  CHECK_CODE(qvAPIDiscoveryGet(handle, id, &json), QV_INFO_SUCCESS);
  CHECK(json != NULL && strstr(json, "\"deviceid\": \"DEV1234\"") != NULL);
  CHECK(json != NULL && strstr(json, "\"serveraddress\": \"127.0.0.1\"") != NULL);
  CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV1234", &again), QV_INFO_SUCCESS);
  /* Compares the pointers, not the texts: a repeated request must hand out the same cached string. */
  CHECK(again == json);

  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1234", "devicetype", &type), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1234", "serveraddress", &address),
             QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1234", "options", &options), QV_INFO_SUCCESS);
  /* Each property needs its own storage; otherwise the later request would overwrite the text
     handed out before. */
  CHECK(type != address);
  /* Every text handed out stays valid until the next search. */
  CHECK_STR(id, "DEV1234");
  CHECK_STR(type, "VRXLI");
  CHECK_STR(address, "127.0.0.1");
  /* The announcement holds the JSON escape \n, which arrives here as a real newline. */
  CHECK_STR(options, "PID\nMF");

  CHECK_CODE(qvAPIDiscoveryGetValueI(handle, "DEV1234", "serverport", &value), QV_INFO_SUCCESS);
  CHECK(value == 8004);
  CHECK_CODE(qvAPIDiscoveryGetValueI(handle, "dev1234", "minserverrev", &value),
             QV_INFO_SUCCESS);
  /* 4294967295 is 2^32 - 1. It does not fit a signed 32-bit integer, where it would turn into -1,
     so it has to stay 64 bits wide all the way. */
  CHECK(value == 4294967295LL);
  CHECK_CODE(qvAPIDiscoveryGetValueI(handle, "DEV1234", "available", &value), QV_INFO_SUCCESS);
  CHECK(value == 1);
  CHECK_STR(lastError(handle), "");

  /* The property exists, but as a text. A lookup does not convert between types, and the message
     names the type asked for. */
  CHECK_CODE(qvAPIDiscoveryGetValueI(handle, "DEV1234", "devicetype", &value),
             QV_ERROR_COMMAND);
  CHECK_STR(lastError(handle), "Property 'devicetype' of type Integer not found.");
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1234", "serverport", &type), QV_ERROR_COMMAND);
  CHECK_STR(lastError(handle), "Property 'serverport' of type String not found.");
  /* The failed lookup above was given this same pointer and must leave the earlier text in it. */
  CHECK_STR(type, "VRXLI");
}

NETWORK_CASE(cached_texts_belong_to_the_device_they_were_asked_for, ANNOUNCING) {
  char buffer[32];
  const char* first = NULL;
  const char* second = NULL;
  const char* firstType = NULL;
  const char* secondType = NULL;

  /* This one search makes both devices known; neither needs a find of its own. */
  CHECK_CODE(qvAPIDiscoveryFindAll(handle, buffer, sizeof buffer), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV1234", &first), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV5678", &second), QV_INFO_SUCCESS);
  /* Checked only after the second text was fetched, so that a buffer shared by the two devices
     would be noticed. */
  CHECK(first != NULL && strstr(first, "\"deviceid\": \"DEV1234\"") != NULL);
  CHECK(second != NULL && strstr(second, "\"deviceid\": \"DEV5678\"") != NULL);

  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV1234", "devicetype", &firstType),
             QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV5678", "devicetype", &secondType),
             QV_INFO_SUCCESS);
  CHECK_STR(firstType, "VRXLI");
  CHECK_STR(secondType, "KT5");
}

NETWORK_CASE(failed_lookups_leave_no_answer_behind, SILENT) {
  const char* id = NULL;
  const char* text = NULL;
  int round;

  /* A host name needs no discovery answer to become a device id. */
  CHECK_CODE(qvAPIDiscoveryFind(handle, "labpc:8005", &id), QV_INFO_SUCCESS);
  /* The port is cut off and the host name put in upper case: labpc:8005 becomes LABPC. */
  CHECK_STR(id, "LABPC");
  /* The second round meets whatever the first left in the cache. A failed lookup that stored an
     entry would then be answered instead of failing again. */
  for (round = 0; round < 2; ++round) {
    CHECK_CODE(qvAPIDiscoveryGet(handle, "DEV9", &text), QV_ERROR_DEVICE_NOT_FOUND);
    CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "DEV9", "owner", &text),
               QV_ERROR_DEVICE_NOT_FOUND);
    /* The device is known here and only the key is not, so the code differs from that of the
       unknown DEV9. */
    CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "LABPC", "nosuchkey", &text), QV_ERROR_COMMAND);
  }
  CHECK(text == NULL);

  /* A failed search empties the cache, but the device stays known. */
  CHECK_CODE(qvAPIDiscoveryFind(handle, "", &text), QV_ERROR_DEVICE_NOT_FOUND);
  CHECK_STR(lastError(handle), "No valid device serial string.");
  CHECK_CODE(qvAPIDiscoveryGetValueS(handle, "LABPC", "serveraddress", &text), QV_INFO_SUCCESS);
  /* The address keeps the spelling that was typed, while the id made from it is in upper case. */
  CHECK_STR(text, "labpc");
}

/* The cases made by NETWORK_CASE take no arguments either, so they stand in the same table as the
   plain ones. */
int main(int argc, char** argv) {
  static const TestCase cases[] = {
      TEST_CASE(arguments_are_checked_before_the_handle),
      TEST_CASE(lookups_before_any_search_report_device_not_found),
      TEST_CASE(find_all_without_devices_gives_an_empty_text),
      TEST_CASE(find_all_joins_the_ids_and_needs_a_byte_for_the_terminator),
      TEST_CASE(find_then_read_properties_by_value_and_by_cached_text),
      TEST_CASE(cached_texts_belong_to_the_device_they_were_asked_for),
      TEST_CASE(failed_lookups_leave_no_answer_behind),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
