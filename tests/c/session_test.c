/* The exports that work on a connected handle, driven against the data-server emulator in a
 * process of its own. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

/* Runs the library's calls against an emulator started afresh for each test that needs a server,
   and checks the result code, the caller's memory, the handle's error text and what the server
   holds afterwards. Most of these tests take their handle from `connectToEmulator`, shape the
   server or look into it with JSON commands through `control`, and end with `disconnectAndStop`.
   The emulator and its last reply are shared by the whole program, so one test runs at a time and
   a reply lasts until the next command. The last tests put two threads on one handle, to check
   that calls succeed together and that both threads get their turn. */
static EmulatorProcess emulator;
/* Holds 262144 bytes. The largest answer asked for is a node of 65536 bytes written as
   hexadecimal, which is 131072 digits plus the JSON around them, so half this size would not do. */
static char reply[1 << 18];

/* Starts the emulator and returns a handle connected to it. */
static QVConnectionProxy* connectToEmulator(void) {
  QVConnectionProxy* handle = NULL;
  CHECK_CODE(startEmulator(&emulator, "default"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  /* The port is known once `startEmulator` has filled `emulator`, which is why the server comes up
     before the handle connects. */
  CHECK_CODE(qvAPIConnect(handle, "127.0.0.1", emulator.port), QV_INFO_SUCCESS);
  return handle;
}

/* Ends a test in the reverse order of `connectToEmulator`: the connection, then the handle, then
   the server. The disconnect must succeed, so the handle has to be connected when this is called;
   a test that has disconnected on its own connects again first. */
static void disconnectAndStop(QVConnectionProxy* handle) {
  CHECK_CODE(qvAPIDisconnect(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* Sends a control command built like printf; the answer is left in `reply`. */
static void control(const char* format, ...) {
  /* Room for 511 characters; `vsnprintf` cuts a longer command short, which would leave broken
     JSON. The arguments go into the text as they are, without JSON escaping, so a path given here
     must hold no quote or backslash. */
  char command[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(command, sizeof command, format, arguments);
  va_end(arguments);
  CHECK_CODE(emulatorControl(&emulator, command, reply, sizeof reply), 0);
}

/* Returns a static buffer that the next call overwrites, so a text that is to be compared later
   has to be copied first. The buffer is emptied beforehand: if the fetch fails, the caller gets ""
   and not the text of an earlier call. */
static const char* lastError(QVConnectionProxy* handle) {
  static char text[4096];
  text[0] = '\0';
  CHECK_CODE(qvAPIGetLastError(handle, text, sizeof text), QV_INFO_SUCCESS);
  return text;
}

/* A local port on which nobody listens. */
static uint16_t closedPort(void) {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  /* The zeroed address leaves port 0, with which `bind` lets the system choose a free port;
     `getsockname` then tells which one it was. The socket is closed without ever listening, so a
     connect to that port finds nobody. */
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (struct sockaddr*)&address, sizeof address);
  getsockname(fd, (struct sockaddr*)&address, &length);
  close(fd);
  return ntohs(address.sin_port);
}

/* ---- Handles and connections ------------------------------------------------------------ */

static void connect_negotiates_api_level_one_and_disconnects(void) {
  QVConnectionProxy* handle = connectToEmulator();
  /* Starts at a level other than the expected one, so that the check below passes only if the call
     has written its answer. `qvAPIConnect` takes no level from the caller, and the connection
     comes out at level 1. */
  QVAPIVersion_enum level = QV_API_LEVEL6;
  CHECK_CODE(qvAPIGetConnectionAPILevel(handle, &level), QV_INFO_SUCCESS);
  CHECK_CODE(level, QV_API_LEVEL1);
  disconnectAndStop(handle);
}

/* The handle is what is wrong with these calls: paths, buffers and counts are usable, and the
   NULLs that remain are in places where the call takes them. That matters because a refused
   argument is reported before the handle is looked at and would hide the code expected here. No
   emulator runs, as none of the calls gets as far as a connection. */
static void a_null_handle_is_connection_invalid_on_every_barrier_export(void) {
  QVConnectionProxy* const h = NULL;
  const char* p = "/dev1234/demods/0/rate";
  const wchar_t wide[] = L"text";
  char text[64];
  wchar_t wideText[64];
  unsigned char bytes[8] = {0};
  unsigned int length = 4;
  double d = 0;
  int64_t i = 0;
  QVAPIVersion_enum level;
  QVDemodSample demod;
  QVDIOSample dio;
  QVAuxInSample auxin;
  /* An event is allocated without a handle, so a real one can be given to the poll below and the
     null handle stays the reason for its failure. */
  QVEvent* event = qvAPIAllocateEventEx();

  CHECK_CODE(qvAPIConnect(h, "127.0.0.1", 8005), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", 8005, QV_API_LEVEL6, NULL), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDisconnect(h), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetConnectionAPILevel(h, &level), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIListNodes(h, p, text, sizeof text, 0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIListNodesJSON(h, p, text, sizeof text, 0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIUpdateDevices(h), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIConnectDevice(h, "dev1234", "1GbE", NULL), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDisconnectDevice(h, NULL), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISync(h), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIEchoDevice(h, "dev1234"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetValueD(h, p, &d), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetValueI(h, p, &i), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetComplexData(h, p, &d, &d), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetDemodSample(h, p, &demod), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetDIOSample(h, p, &dio), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetAuxInSample(h, p, &auxin), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetValueB(h, p, bytes, &length, sizeof bytes), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetValueString(h, p, text, &length, sizeof text), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetValueStringUnicode(h, p, wideText, &length, 64), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetValueD(h, p, 1.0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetValueI(h, p, 1), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetComplexData(h, p, 1.0, 2.0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetValueB(h, p, bytes, 4), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetValueString(h, p, "text"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetValueStringUnicode(h, p, wide), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISyncSetValueD(h, p, &d), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISyncSetValueI(h, p, &i), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISyncSetValueB(h, p, bytes, &length, sizeof bytes), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISyncSetValueString(h, p, "text"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISyncSetValueStringUnicode(h, p, wide), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncSetDoubleData(h, p, 1.0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncSetIntegerData(h, p, 1), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncSetByteArray(h, p, bytes, 4), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncSetString(h, p, "text"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncSetStringUnicode(h, p, wide), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISubscribe(h, p), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIUnSubscribe(h, p), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIGetValueAsPollData(h, p), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIPollDataEx(h, event, 0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncSubscribe(h, p, 7), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncUnSubscribe(h, p, 7), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIAsyncGetValueAsPollData(h, p, 7), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPISetVector(h, p, bytes, 0, 4), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIBeginTransaction(h), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIEndTransaction(h), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPITransactionalSetInt(h, p, 1), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPITransactionalSetDouble(h, p, 1.0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPITransactionalSetComplex(h, p, 1.0, 2.0), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPITransactionalSetBytes(h, p, bytes, 4), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPITransactionalSetVector(h, p, bytes, 0, 4), QV_ERROR_CONNECTION);

  qvAPIDeallocateEventEx(event);
}

/* Each call has two things wrong, a null handle and a null argument. The answer must name the
   argument, which fixes the order of the two checks; with the handle tested first, every line here
   would give `QV_ERROR_CONNECTION`. */
static void null_arguments_are_refused_before_the_handle_is_looked_at(void) {
  QVConnectionProxy* const h = NULL;
  const char* p = "/dev1234/demods/0/rate";
  char text[64];
  unsigned char bytes[8] = {0};
  unsigned int length = 4;
  double d = 0;

  CHECK_CODE(qvAPIConnect(h, NULL, 8005), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIConnectEx(h, NULL, 8005, QV_API_LEVEL6, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetConnectionAPILevel(h, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIListNodes(h, NULL, text, sizeof text, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIListNodes(h, p, NULL, sizeof text, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIListNodesJSON(h, p, NULL, sizeof text, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIConnectDevice(h, NULL, "1GbE", NULL), QV_ERROR_INVALID_ARGUMENT);
  /* The interface may not be null, while the argument after it may: the test above passes NULL
     there and gets as far as the handle. */
  CHECK_CODE(qvAPIConnectDevice(h, "dev1234", NULL, ""), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIEchoDevice(h, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetValueD(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetValueI(h, NULL, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetComplexData(h, p, &d, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetDemodSample(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetDIOSample(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetAuxInSample(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetValueB(h, p, bytes, NULL, sizeof bytes), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetValueString(h, p, NULL, &length, 8), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetValueStringUnicode(h, p, NULL, &length, 8), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISetValueD(h, NULL, 1.0), QV_ERROR_INVALID_ARGUMENT);
  /* A length of 0 does not excuse a null pointer. The same holds for the asynchronous and the
     transactional byte sets further down. */
  CHECK_CODE(qvAPISetValueB(h, p, NULL, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISetValueString(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISetValueStringUnicode(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISyncSetValueD(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISyncSetValueI(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISyncSetValueB(h, p, bytes, NULL, sizeof bytes), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISyncSetValueString(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIAsyncSetByteArray(h, p, NULL, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIAsyncSetStringUnicode(h, p, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISubscribe(h, NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIPollDataEx(h, NULL, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIAsyncSubscribe(h, NULL, 7), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISetVector(h, NULL, bytes, 0, 4), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPISetVector(h, p, NULL, 0, 4), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPITransactionalSetBytes(h, p, NULL, 0), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPITransactionalSetVector(h, p, NULL, 0, 4), QV_ERROR_INVALID_ARGUMENT);
}

/* Between `qvAPIInit` and the first connect a handle exists but has no connection. Calls that need
   one fail as they do for a null handle, yet the error text can be read and the handle destroyed.
   `disconnectAndStop` does not fit here: the disconnect itself is expected to fail, and no
   emulator was started. */
static void a_handle_that_never_connected_is_connection_invalid(void) {
  QVConnectionProxy* handle = NULL;
  QVEvent* event = qvAPIAllocateEventEx();
  double value = 0;
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/demods/0/rate", &value), QV_ERROR_CONNECTION);
  CHECK(strstr(lastError(handle), "Connection invalid") != NULL);
  CHECK_CODE(qvAPIPollDataEx(handle, event, 10), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDisconnect(handle), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  qvAPIDeallocateEventEx(event);
}

/* Follows one handle through a failed connect and then a good one. The emulator already runs
   during the failure, so what fails is the port and not a missing server. */
static void a_failed_connect_keeps_its_text_and_the_handle_connects_afterwards(void) {
  QVConnectionProxy* handle = NULL;
  QVAPIVersion_enum level;
  int64_t order = 0;
  QVResult_enum code;
  CHECK_CODE(startEmulator(&emulator, "default"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);

  code = qvAPIConnect(handle, "127.0.0.1", closedPort());
  /* Nobody listening is a connection failure, as a lost connection is. */
  CHECK_CODE(code, QV_ERROR_CONNECTION);
  CHECK(strstr(lastError(handle), "Could not connect") != NULL);
  /* The failed attempt leaves the handle as unconnected as before, and a read is refused instead
     of waiting for a server. */
  CHECK_CODE(qvAPIGetValueI(handle, "/dev1234/demods/0/order", &order), QV_ERROR_CONNECTION);

  CHECK_CODE(qvAPIConnect(handle, "127.0.0.1", emulator.port), QV_INFO_SUCCESS);
  /* A connect that succeeds clears the text of the failure before it; otherwise a caller would
     read an old error on a working connection. */
  CHECK_STR(lastError(handle), "");
  CHECK_CODE(qvAPIGetConnectionAPILevel(handle, &level), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueI(handle, "/dev1234/demods/0/order", &order), QV_INFO_SUCCESS);
  CHECK_CODE(order, 4);
  disconnectAndStop(handle);
}

/* Connects a second time without disconnecting in between. The read that follows has to be
   answered over the new connection, so a handle left with its old or a half-closed one would show
   here. */
static void connecting_again_replaces_the_connection(void) {
  QVConnectionProxy* handle = connectToEmulator();
  int64_t order = 0;
  CHECK_CODE(qvAPIConnect(handle, "127.0.0.1", emulator.port), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueI(handle, "/dev1234/demods/0/order", &order), QV_INFO_SUCCESS);
  CHECK_CODE(order, 4);
  CHECK_CODE(qvAPIDisconnect(handle), QV_INFO_SUCCESS);
  /* Shows that a handle can be used again after an explicit disconnect, and gives
     `disconnectAndStop` the connection it expects to close. */
  CHECK_CODE(qvAPIConnect(handle, "127.0.0.1", emulator.port), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

/* The last argument of `qvAPIConnectEx` names the implementation and is compared whole and by
   case: "QVAPI_CORE" differs in case and "qvAPI_Cor" lacks the last letter, so both are refused.
   NULL asks for no particular one and is accepted. */
static void connect_ex_accepts_only_its_own_implementation_name(void) {
  QVConnectionProxy* handle = connectToEmulator();
  char failure[4096];
  double value;
  /* Provokes an error first, so that there is a text to lose: the refused connects below must
     leave it alone, and the accepted ones must clear it. */
  CHECK(qvAPIGetValueD(handle, "/dev1234/no/such/node", &value) != QV_INFO_SUCCESS);
  /* The copy is needed because `lastError` reuses its buffer; without it the comparison below
     would hold the buffer against itself. Both arrays have 4096 bytes, so the text fits. */
  strcpy(failure, lastError(handle));
  CHECK(failure[0] != '\0');

  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL1, "QVAPI_CORE"),
             QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL1, "qvAPI_Cor"),
             QV_ERROR_CONNECTION);
  CHECK_STR(lastError(handle), failure);

  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL1, "qvAPI_Core"),
             QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL1, NULL),
             QV_INFO_SUCCESS);
  CHECK_STR(lastError(handle), "");
  disconnectAndStop(handle);
}

/* ---- Values ------------------------------------------------------------------------------ */

static void values_and_samples_are_read_into_caller_memory(void) {
  QVConnectionProxy* handle = connectToEmulator();
  double rate = 0;
  double real = 0;
  double imag = 0;
  int64_t order = 0;
  QVDemodSample demod;
  QVDIOSample dio;
  QVAuxInSample auxin;
  /* Fills the sample with ones, so that `reserved == 0` below shows that the library wrote the
     field and did not leave the caller's memory as it was. */
  memset(&dio, 0xFF, sizeof dio);

  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/demods/0/rate", &rate), QV_INFO_SUCCESS);
  CHECK(rate == 1674.0);
  /* The path is written in capitals and with a slash at its end, and must still find the same
     node. */
  CHECK_CODE(qvAPIGetValueI(handle, "/DEV1234/demods/0/order/", &order), QV_INFO_SUCCESS);
  CHECK_CODE(order, 4);
  CHECK_CODE(qvAPIGetComplexData(handle, "/dev1234/sigouts/0/amplitude", &real, &imag),
             QV_INFO_SUCCESS);
  CHECK(real == 0.5 && imag == -0.25);
  CHECK_CODE(qvAPIGetDemodSample(handle, "/dev1234/demods/0/sample", &demod), QV_INFO_SUCCESS);
  /* The doubles are compared exactly, even 0.1, which has no exact binary form: a value that is
     only carried from the server to the caller keeps all its bits and equals the same literal. */
  CHECK(demod.timestamp == 1000 && demod.x == 0.1 && demod.y == -0.2 &&
        demod.frequency == 1.0e6 && demod.phase == 0.5 && demod.dio == 3);
  CHECK_CODE(qvAPIGetDIOSample(handle, "/dev1234/dios/0/input", &dio), QV_INFO_SUCCESS);
  CHECK(dio.timestamp == 1000 && dio.dio == 0x5A && dio.reserved == 0);
  CHECK_CODE(qvAPIGetAuxInSample(handle, "/dev1234/auxins/0/sample", &auxin), QV_INFO_SUCCESS);
  CHECK(auxin.timestamp == 1000 && auxin.ch0 == 0.25 && auxin.ch1 == -0.75);

  /* A failed read leaves the caller's variable as it was. */
  rate = 42.0;
  CHECK(qvAPIGetValueD(handle, "/dev1234/no/such/node", &rate) != QV_INFO_SUCCESS);
  CHECK(rate == 42.0);
  CHECK(lastError(handle)[0] != '\0');
  disconnectAndStop(handle);
}

/* The length reported for a text includes its terminator and the length reported for bytes does
   not: "dev1234" counts 8 through `qvAPIGetValueString` and 7 through `qvAPIGetValueB`. When the
   room is too small both still report the length they need, so a caller can make a larger buffer
   and ask again. */
static void texts_are_read_with_their_length_and_need_room_for_the_terminator(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const char* serial = "/dev1234/features/serial";
  char text[16];
  unsigned char bytes[16];
  unsigned int length = 0;

  memset(text, 'x', sizeof text);
  CHECK_CODE(qvAPIGetValueString(handle, serial, text, &length, 8), QV_INFO_SUCCESS);
  CHECK_CODE(length, 8);
  /* Compares nine bytes: seven letters, the terminator, and the `x` put there beforehand, which
     shows that nothing was written past the 8 bytes allowed. */
  CHECK(memcmp(text, "dev1234\0x", 9) == 0);

  memset(text, 'x', sizeof text);
  length = 0;
  /* Seven bytes would hold the letters but not the terminator. The text is refused whole, not cut,
     and the first byte is still the `x` from before. */
  CHECK_CODE(qvAPIGetValueString(handle, serial, text, &length, 7), QV_ERROR_LENGTH);
  CHECK_CODE(length, 8);
  CHECK(text[0] == 'x');
  CHECK(strstr(lastError(handle), "Provided buffer is too small") != NULL);

  CHECK_CODE(qvAPIGetValueB(handle, serial, bytes, &length, 6), QV_ERROR_LENGTH);
  CHECK_CODE(length, 7);
  CHECK_CODE(qvAPIGetValueB(handle, serial, bytes, &length, 7), QV_INFO_SUCCESS);
  CHECK(memcmp(bytes, "dev1234", 7) == 0);

  control("{\"cmd\": \"set_node\", \"path\": \"%s\", \"value_type\": 7, \"value\": {\"hex\": \"\"}}",
          serial);
  /* A length that cannot be the answer. The value is empty now, so a buffer of 0 bytes is large
     enough: the call succeeds and must set the length to 0. */
  length = 99;
  CHECK_CODE(qvAPIGetValueB(handle, serial, bytes, &length, 0), QV_INFO_SUCCESS);
  CHECK_CODE(length, 0);
  disconnectAndStop(handle);
}

/* The six bytes 41 80 42 e2 82 ac become three characters: 41 is A, 80 continues no sequence and
   is dropped, 42 is B, and e2 82 ac is U+20AC. With the terminator the length is 4. It counts wide
   characters, not bytes, and so does the room given, which is why 3 is one too few. */
static void wide_reads_decode_utf8_and_drop_stray_bytes(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const char* serial = "/dev1234/features/serial";
  wchar_t text[8];
  unsigned int length = 0;
  control("{\"cmd\": \"set_node\", \"path\": \"%s\", \"value_type\": 7, "
          "\"value\": {\"hex\": \"418042e282ac\"}}",
          serial);
  CHECK_CODE(qvAPIGetValueStringUnicode(handle, serial, text, &length, 8), QV_INFO_SUCCESS);
  CHECK_CODE(length, 4);
  CHECK(text[0] == L'A' && text[1] == L'B' && text[2] == 0x20AC && text[3] == 0);
  CHECK_CODE(qvAPIGetValueStringUnicode(handle, serial, text, &length, 3), QV_ERROR_LENGTH);
  CHECK_CODE(length, 4);
  disconnectAndStop(handle);
}

/* The bytes the emulator holds for a node, as the hexadecimal text of its control reply. */
static const char* nodeHex(const char* path) {
  /* The result points into `reply` and is good until the next `control`. It is not cut at the end
     of the value: the closing quote and the rest of the JSON follow. Callers therefore compare the
     quote along with the digits, or search for it, so that a longer value does not pass for a
     shorter one. */
  const char* hex;
  control("{\"cmd\": \"node\", \"path\": \"%s\"}", path);
  hex = strstr(reply, "\"hex\": \"");
  /* Steps over the 8 characters of `"hex": "` to the first digit. A reply without such a field
     gives an empty string, which matches none of the expected values. */
  return hex != NULL ? hex + 8 : "";
}

static void value_texts_are_bounded_and_wide_texts_sent_as_utf8(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const char* serial = "/dev1234/features/serial";
  /* 0xD800 is half of a surrogate pair and stands for no character on its own, so it is left out
     when the text is sent. The others become 41, 42 and e2 82 ac. */
  const wchar_t wide[] = {0x41, 0xD800, 0x42, 0x20AC, 0};
  const char* hex;
  char* unterminated = malloc(70000);
  /* No byte of the 70000 is a terminator, so the library has to stop by its own bound. The server
     must end up with 65536 bytes, shown as twice as many hexadecimal digits. */
  memset(unterminated, 'a', 70000);

  CHECK_CODE(qvAPISetValueString(handle, serial, unterminated), QV_INFO_SUCCESS);
  hex = nodeHex(serial);
  CHECK_CODE(strchr(hex, '"') - hex, 2 * 65536);

  CHECK_CODE(qvAPISetValueStringUnicode(handle, serial, wide), QV_INFO_SUCCESS);
  /* Eleven characters are compared: the ten digits of five bytes and the closing quote. The quote
     also shows that no terminator was sent as part of the value. */
  CHECK(strncmp(nodeHex(serial), "4142e282ac\"", 11) == 0);
  CHECK_CODE(qvAPISyncSetValueString(handle, serial, "sync"), QV_INFO_SUCCESS);
  CHECK(strncmp(nodeHex(serial), "73796e63\"", 9) == 0);
  free(unterminated);
  disconnectAndStop(handle);
}

/* The emulator is told to apply a value other than the one sent, so that a result written back can
   be told from the caller's own: 1.5e6 goes out and 2.0e6 returns, 5 goes out and 8 returns. A set
   that merely left the variable untouched would fail. */
static void synchronous_sets_write_back_what_the_server_applied(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const char* serial = "/dev1234/features/serial";
  double frequency = 1.5e6;
  int64_t order = 5;
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned int length = 8;

  control("{\"cmd\": \"coerce\", \"path\": \"/dev1234/oscs/0/freq\", \"value\": 2000000.0}");
  control("{\"cmd\": \"coerce\", \"path\": \"/dev1234/demods/0/order\", \"value\": 8}");
  CHECK_CODE(qvAPISyncSetValueD(handle, "/dev1234/oscs/0/freq", &frequency), QV_INFO_SUCCESS);
  CHECK(frequency == 2.0e6);
  CHECK_CODE(qvAPISyncSetValueI(handle, "/dev1234/demods/0/order", &order), QV_INFO_SUCCESS);
  CHECK_CODE(order, 8);

  /* The bytes are set although the caller's buffer cannot take them back. */
  CHECK_CODE(qvAPISyncSetValueB(handle, serial, bytes, &length, 4), QV_ERROR_LENGTH);
  /* `length` works both ways: going in it is the number of bytes to send, coming back the number
     the server applied. It is 8 here although there was room for 4, which tells the caller what
     size would have been enough. */
  CHECK_CODE(length, 8);
  CHECK(strncmp(nodeHex(serial), "0102030405060708\"", 17) == 0);
  disconnectAndStop(handle);
}

static void plain_and_asynchronous_sets_reach_the_server(void) {
  QVConnectionProxy* handle = connectToEmulator();
  /* The zero in the middle shows that the count decides how much is sent; taken as a text, the
     value would end after the first byte. */
  const unsigned char bytes[3] = {0xAB, 0x00, 0xCD};
  double rate = 0;
  CHECK_CODE(qvAPISetValueD(handle, "/dev1234/demods/0/rate", 837.0), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/demods/0/rate", &rate), QV_INFO_SUCCESS);
  CHECK(rate == 837.0);
  CHECK_CODE(qvAPISetValueB(handle, "/dev1234/features/serial", bytes, 3), QV_INFO_SUCCESS);
  CHECK(strncmp(nodeHex("/dev1234/features/serial"), "ab00cd\"", 7) == 0);
  CHECK_CODE(qvAPIAsyncSetDoubleData(handle, "/dev1234/demods/0/rate", 419.0), QV_INFO_SUCCESS);
  /* Synchronises between the asynchronous set and the read. The read must then give 419; the 837
     of the earlier set would mean that the new value had not reached the node. */
  CHECK_CODE(qvAPISync(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/demods/0/rate", &rate), QV_INFO_SUCCESS);
  CHECK(rate == 419.0);
  disconnectAndStop(handle);
}

/* Takes the full listing first and uses its length to try the two sizes around the limit. A
   listing of n characters needs n + 1 bytes: with n the call refuses and leaves the buffer alone,
   with n + 1 the whole text arrives. */
static void listings_are_copied_whole_or_not_at_all(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const char* path = "/dev1234/demods/0";
  char listing[4096];
  char small[256];
  size_t length;

  CHECK_CODE(qvAPIListNodes(handle, path, listing, sizeof listing, QV_LIST_NODES_RECURSIVE),
             QV_INFO_SUCCESS);
  CHECK(strstr(listing, "/dev1234/demods/0/rate\n") != NULL);
  /* Newlines stand between the paths and not after the last one. */
  CHECK(listing[strlen(listing) - 1] != '\n');
  length = strlen(listing);
  /* `small` must hold the listing and its terminator for the exact fit below; a server with more
     nodes under this path would need a larger array. */
  CHECK(length < sizeof small);

  memset(small, 'x', sizeof small);
  CHECK_CODE(qvAPIListNodes(handle, path, small, (unsigned)length, QV_LIST_NODES_RECURSIVE),
             QV_ERROR_LENGTH);
  CHECK(small[0] == 'x');
  CHECK_CODE(qvAPIListNodes(handle, path, small, (unsigned)length + 1, QV_LIST_NODES_RECURSIVE),
             QV_INFO_SUCCESS);
  CHECK_STR(small, listing);

  CHECK_CODE(qvAPIListNodesJSON(handle, path, listing, sizeof listing, QV_LIST_NODES_RECURSIVE),
             QV_INFO_SUCCESS);
  CHECK(listing[0] == '{' && strstr(listing, "/dev1234/demods/0/rate") != NULL);
  disconnectAndStop(handle);
}

static void device_requests_are_answered(void) {
  /* Looks at the result codes alone: updating the list, connecting and disconnecting a device, and
     a synchronisation after them must each report success. */
  QVConnectionProxy* handle = connectToEmulator();
  CHECK_CODE(qvAPIUpdateDevices(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectDevice(handle, "dev1234", "1GbE", NULL), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDisconnectDevice(handle, "dev1234"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPISync(handle), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

/* ---- Streaming --------------------------------------------------------------------------- */

static void subscribed_demodulator_samples_arrive_as_records(void) {
  static const double x[3] = {0.5, 0.25, -0.125};
  QVConnectionProxy* handle = connectToEmulator();
  QVEvent* event = qvAPIAllocateEventEx();
  uint32_t received = 0;
  int polls;

  /* The subscription comes before the stream is started, so that the first of the three samples
     already has somebody to go to. */
  CHECK_CODE(qvAPISubscribe(handle, "/dev1234/demods/0/sample"), QV_INFO_SUCCESS);
  control("{\"cmd\": \"stream\", \"path\": \"/dev1234/demods/0/sample\", \"count\": 1, "
          "\"per_block\": 3, \"timestamp\": 5000, \"timestamp_step\": 16, \"values\": "
          "[[0.5, 1, 2e6, 0.1, 1, 2, 3, 4], [0.25, 1, 2e6, 0.1, 1, 2, 3, 4], "
          "[-0.125, 1, 2e6, 0.1, 1, 2, 3, 4]]}");
  /* Up to 20 polls of 500 ms each. The loop ends early once the three samples are in, so the limit
     costs time only when something is missing. */
  for (polls = 0; polls < 20 && received < 3; ++polls) {
    uint32_t i;
    CHECK_CODE(qvAPIPollDataEx(handle, event, 500), QV_INFO_SUCCESS);
    /* A poll that ends without data is a success with an empty event, and its other fields say
       nothing about a sample, so it is passed over. */
    if (event->count == 0) {
      continue;
    }
    CHECK_CODE(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
    CHECK(strcasecmp(event->path, "/dev1234/demods/0/sample") == 0);
    /* The records are not a separate allocation but a typed view of the event's own data. They
       last as long as the event does, and the next poll into it replaces them. */
    CHECK(event->records.untyped == (void*)event->data);
    /* The three samples may come in one event or spread over several. `received + i` is the place
       in the whole stream: after an event with 2 samples, the first of the next is number 2, with
       timestamp 5000 + 16 * 2 = 5032 and x = -0.125. The second condition keeps the index inside
       `x` should more arrive than were sent; the count after the loop then tells. */
    for (i = 0; i < event->count && received + i < 3; ++i) {
      const QVDemodSample* s = &event->records.demodSample[i];
      CHECK(s->timestamp == 5000 + 16 * (received + i));
      CHECK(s->x == x[received + i] && s->y == 1 && s->frequency == 2e6 && s->phase == 0.1);
      CHECK(s->dio == 1 && s->trigger == 2 && s->auxin0 == 3 && s->auxin1 == 4);
    }
    received += event->count;
  }
  CHECK_CODE(received, 3);
  CHECK_CODE(qvAPIUnSubscribe(handle, "/dev1234/demods/0/sample"), QV_INFO_SUCCESS);
  qvAPIDeallocateEventEx(event);
  disconnectAndStop(handle);
}

/* A block of more values than an event holds (4 MiB) is dropped alone: the blocks before and
 * after it arrive whole and in order. Samples count up from 0 (x = k), in blocks of 10, n, 10
 * and 1. */
static void a_block_larger_than_an_event_is_dropped_alone(void) {
  /* A sample takes 64 bytes, so 65536 of them fill the 4 MiB exactly and one more no longer fits.
     The last two sizes lie further beyond the limit. */
  static const uint32_t sizes[] = {65536, 65537, 81920, 262144}; /* 4.00 MiB arrives whole */
  QVConnectionProxy* handle = connectToEmulator();
  QVEvent* event = qvAPIAllocateEventEx();
  size_t c;
  for (c = 0; c < sizeof sizes / sizeof sizes[0]; ++c) {
    const uint32_t n = sizes[c];
    /* The first x of each block, found by adding up the sizes before it. For n = 65537 the blocks
       start at 0, 10, 65547 and 65557. */
    const double firsts[4] = {0, 10, 10.0 + n, 20.0 + n};
    const uint32_t counts[4] = {10, n, 10, 1};
    const int fits = (uint64_t)n * sizeof(QVDemodSample) <= QV_EVENT_DATA_SIZE;
    int block = 0, polls;
    control("{\"cmd\": \"counter_stream\", \"path\": \"/dev1234/demods/0/sample\", \"samples\": %u, "
            "\"per_block\": [10, %u, 10, 1]}",
            21 + n, n);
    for (polls = 0; polls < 100 && block < 4; ++polls) {
      CHECK_CODE(qvAPIPollDataEx(handle, event, 500), QV_INFO_SUCCESS);
      if (event->count == 0) {
        continue;
      }
      /* The block that is too large brings no event, so the next one with data has to be the block
         after it. Moving the expectation on before the checks makes the test fail if the large
         block arrives after all, whole or in part, because its count and first x do not match
         those of block 2. */
      if (block == 1 && !fits) {
        ++block;
      }
      CHECK_CODE(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
      CHECK_CODE(event->count, counts[block]);
      CHECK(event->records.demodSample[0].x == firsts[block]);
      /* As x rises by one per sample, the first and the last value together with the count pin
         down the block without a walk through it. The third block for n = 65537 runs from 65547 to
         65556. */
      CHECK(event->records.demodSample[event->count - 1].x == firsts[block] + counts[block] - 1);
      ++block;
    }
    /* Reaching 4 means that the blocks after the large one arrived too; if the stream had stopped
       at the dropped block, the polls would run out with `block` at 1. */
    CHECK_CODE(block, 4);
  }
  qvAPIDeallocateEventEx(event);
  disconnectAndStop(handle);
}

static void a_poll_without_subscriptions_returns_an_empty_event(void) {
  QVConnectionProxy* handle = connectToEmulator();
  QVEvent* event = qvAPIAllocateEventEx();
  /* Leftovers as from an earlier poll. An event that brings nothing has to be reset, or a caller
     who goes by `count` would read records that are not there. */
  event->valueType = 99;
  event->count = 99;
  CHECK_CODE(qvAPIPollDataEx(handle, event, 100), QV_INFO_SUCCESS);
  CHECK_CODE(event->valueType, 0);
  CHECK_CODE(event->count, 0);
  qvAPIDeallocateEventEx(event);
  disconnectAndStop(handle);
}

/* Polls until an event of the value type arrives; 0 when none came within five seconds. */
static int pollFor(QVConnectionProxy* handle, QVEvent* event, uint32_t valueType) {
  int polls;
  for (polls = 0; polls < 10; ++polls) {
    CHECK_CODE(qvAPIPollDataEx(handle, event, 500), QV_INFO_SUCCESS);
    /* Events of another type are thrown away, since the next poll writes over them, and each uses
       up one of the ten polls. A test that needs those events as well has to poll for itself. */
    if (event->count > 0 && event->valueType == valueType) {
      return 1;
    }
  }
  return 0;
}

static void a_value_asked_for_as_poll_data_arrives_through_a_poll(void) {
  QVConnectionProxy* handle = connectToEmulator();
  QVEvent* event = qvAPIAllocateEventEx();
  /* There is no subscription here. The call reports success without handing over the value, which
     comes with a later poll as a record carrying the node's path. */
  CHECK_CODE(qvAPIGetValueAsPollData(handle, "/dev1234/demods/0/rate"), QV_INFO_SUCCESS);
  CHECK(pollFor(handle, event, QV_VALUE_TYPE_DOUBLE_DATA_TS));
  CHECK(strcasecmp(event->path, "/dev1234/demods/0/rate") == 0);
  CHECK(event->records.doubleDataTS[0].value == 1674.0);
  qvAPIDeallocateEventEx(event);
  disconnectAndStop(handle);
}

static void a_tagged_subscribe_is_answered_through_the_poll_stream(void) {
  QVConnectionProxy* handle = connectToEmulator();
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK_CODE(qvAPIAsyncSubscribe(handle, "/dev1234/demods/0/sample", 7), QV_INFO_SUCCESS);
  /* The subscription itself may bring samples before or after the answer; `pollFor` passes over
     them, so the order does not matter. */
  CHECK(pollFor(handle, event, QV_VALUE_TYPE_ASYNC_REPLY));
  CHECK_CODE(event->records.asyncReply[0].command, 4);
  /* The tag is the number given with the request, returned unchanged. It lets a caller who has
     several requests under way tell which one an answer belongs to. */
  CHECK_CODE(event->records.asyncReply[0].tag, 7);
  CHECK_CODE(event->records.asyncReply[0].resultcode, 0);
  qvAPIDeallocateEventEx(event);
  disconnectAndStop(handle);
}

/* ---- Vectors and transactions ------------------------------------------------------------ */

static void vector_sets_refuse_wildcard_paths(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const double wave[4] = {0.0, 0.5, 1.0, 0.5};
  /* This path differs from the accepted one below by the `*` alone, so nothing else can be the
     reason for the refusal. */
  CHECK_CODE(qvAPISetVector(handle, "/dev1234/awgs/*/waveform/waves/0", wave,
                            QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4),
             QV_ERROR_SERVER_INTERNAL);
  CHECK(strstr(lastError(handle), "Setting vector to wildcard paths is not supported.") != NULL);
  CHECK_CODE(qvAPISetVector(handle, "/dev1234/awgs/0/waveform/waves/0", wave,
                            QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4),
             QV_INFO_SUCCESS);
  CHECK_STR(lastError(handle), "");
  /* A code that names no element type is refused before it becomes one. */
  CHECK(qvAPISetVector(handle, "/dev1234/awgs/0/waveform/waves/0", wave, 99, 4) != QV_INFO_SUCCESS);
  CHECK(strstr(lastError(handle), "Unknown vector element type 99") != NULL);
  disconnectAndStop(handle);
}

/* The message types of the requests the emulator logged, in order. */
static size_t loggedTypes(int* types, size_t capacity) {
  const char* position = reply;
  size_t count = 0;
  control("{\"cmd\": \"log\"}");
  while (count < capacity && (position = strstr(position, "\"type\": ")) != NULL) {
    /* Moves past the 8 characters of `"type": ` to the number, where `atoi` stops at the first
       character that is no digit. It also keeps the next search from finding the same entry again.
       Entries beyond `capacity` are not counted, so the array has to be larger than the number a
       test expects; the caller here has 16 places for 5. */
    position += 8;
    types[count++] = atoi(position);
  }
  return count;
}

static void transactional_sets_reach_the_server_between_begin_and_end(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint8_t bytes[2] = {0x12, 0x34};
  int types[16];
  size_t count;
  double frequency = 0;

  /* Empties the log after connecting, so that the requests of the connect itself are not counted
     among those of the transaction. */
  control("{\"cmd\": \"clear_log\"}");
  CHECK_CODE(qvAPIBeginTransaction(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetDouble(handle, "/dev1234/oscs/0/freq", 3.0e6), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetInt(handle, "/dev1234/demods/0/order", 2), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetBytes(handle, "/dev1234/features/serial", bytes, 2),
             QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(handle), QV_INFO_SUCCESS);
  CHECK_STR(lastError(handle), "");

  /* Transaction brackets: 50 (begin and end), or 52 and 53 with a time-out. */
  count = loggedTypes(types, 16);
  /* Begin, three sets and end make five. The log is taken before the value is read back, because
     that read would be one more request in it. */
  CHECK_CODE(count, 5);
  CHECK(types[0] == 50 || types[0] == 52);
  CHECK(types[count - 1] == 50 || types[count - 1] == 53);

  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/oscs/0/freq", &frequency), QV_INFO_SUCCESS);
  CHECK(frequency == 3.0e6);
  disconnectAndStop(handle);
}

/* This process's own memory from /proc/self/status, in kB: "VmPeak" (address space) or
 * "VmHWM" (resident peak). */
static long statusKb(const char* key) {
  char line[256];
  /* Remains -1 if no line carries the key, which cannot be taken for an amount of memory. */
  long value = -1;
  const size_t length = strlen(key);
  FILE* status = fopen("/proc/self/status", "r");
  CHECK(status != NULL);
  /* The check above records the failure; this return keeps the null stream away from `fgets` and
     `fclose`. */
  if (status == NULL) {
    return -1;
  }
  while (fgets(line, sizeof line, status) != NULL) {
    /* The colon after the key rules out a longer name that merely begins with it. From a line such
       as "VmHWM:  5120 kB", `strtol` skips the blanks, reads 5120 and stops before the unit. */
    if (strncmp(line, key, length) == 0 && line[length] == ':') {
      value = strtol(line + length + 1, NULL, 10);
      break;
    }
  }
  fclose(status);
  return value;
}

/* One round of the memory test. The values change with `i`, so that the sets are not all alike: i
   = 50 gives a frequency of 1000050 and an order of 1 + 50 % 7 = 2. The order stays between 1 and
   7. */
static void oneTransaction(QVConnectionProxy* handle, int i) {
  CHECK_CODE(qvAPIBeginTransaction(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetDouble(handle, "/dev1234/oscs/0/freq", 1.0e6 + i), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetInt(handle, "/dev1234/demods/0/order", 1 + i % 7), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(handle), QV_INFO_SUCCESS);
}

/* The acknowledgements of transactional and asynchronous sets are not awaited; a program that
 * never polls must not keep them, nor the receive buffers they arrived in. The bound is the
 * README's: the receive buffers, at most 32 MiB. */
static void sets_whose_acknowledgements_nobody_awaits_keep_the_memory_of_a_program_that_never_polls(void) {
  /* In kB, as `statusKb` reports, so this is 32 MiB. The emulator is a process of its own and its
     memory is not part of the figures. */
  const long bound = 32 * 1024;
  QVConnectionProxy* handle = connectToEmulator();
  long peak, resident;
  double frequency = 0;
  int i;

  /* The receive pool and the queue's memory settle in the first transactions. */
  for (i = 0; i < 50; ++i) {
    oneTransaction(handle, i);
  }
  /* Both figures are peaks and do not fall when memory is given back, so even a short rise during
     the loop counts. They are read after the first 50 rounds, so that what the library sets up
     once is not taken for growth. */
  peak = statusKb("VmPeak");
  resident = statusKb("VmHWM");
  for (i = 0; i < 2000; ++i) {
    oneTransaction(handle, i);
  }
  fprintf(stderr, "2000 transactions: VmPeak +%ld kB, VmHWM +%ld kB\n", statusKb("VmPeak") - peak,
          statusKb("VmHWM") - resident);
  CHECK(statusKb("VmPeak") - peak < bound);
  CHECK(statusKb("VmHWM") - resident < bound);

  /* Starts from new figures, so that the asynchronous sets are measured on their own and the
     growth of the transactions is not charged to them. */
  peak = statusKb("VmPeak");
  resident = statusKb("VmHWM");
  for (i = 0; i < 2000; ++i) {
    CHECK_CODE(qvAPIAsyncSetDoubleData(handle, "/dev1234/oscs/0/freq", 2.0e6 + i), QV_INFO_SUCCESS);
  }
  /* Every acknowledgement has arrived once a later request is answered. */
  CHECK_CODE(qvAPIGetValueD(handle, "/dev1234/oscs/0/freq", &frequency), QV_INFO_SUCCESS);
  /* 1999 is the last `i`, so the value of the final set must be the one that stands. This also
     shows that the sets did reach the server and the memory was not kept low by dropping them. */
  CHECK(frequency == 2.0e6 + 1999);
  fprintf(stderr, "2000 asynchronous sets: VmPeak +%ld kB, VmHWM +%ld kB\n", statusKb("VmPeak") - peak,
          statusKb("VmHWM") - resident);
  CHECK(statusKb("VmPeak") - peak < bound);
  CHECK(statusKb("VmHWM") - resident < bound);
  disconnectAndStop(handle);
}

/* One kind of call, made over and over on a shared handle until the time is up. */
typedef enum { pollCalls, getCalls, setIntCalls, setDoubleCalls } CallKind;

/* What one thread is to do and what came of it. Each thread has its own and the test reads the
   results after joining it, so the fields need no lock. */
typedef struct Worker {
  QVConnectionProxy* handle;
  CallKind kind;
  double seconds;
  unsigned calls;
  unsigned failures;
  /* Set by a failing call while `failures` is still 0; later codes are counted but not kept. A
     wrong value read by `getCalls` raises `failures` without touching this field, so failures
     beside an unchanged `firstFailure` point to a wrong answer and not to an error code. */
  QVResult_enum firstFailure;
  uint64_t lastTimestamp;
  unsigned outOfOrder;
} Worker;

/* The monotonic clock is not moved when the time of day is set, so a change of it cannot shorten
   or stretch a worker's run. Seconds and nanoseconds become one number: 12 s and 500000000 ns give
   12.5. */
static double secondsNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void noteResult(Worker* worker, QVResult_enum result) {
  ++worker->calls;
  if (result != QV_INFO_SUCCESS) {
    if (worker->failures++ == 0) {
      worker->firstFailure = result;
    }
  }
}

/* Repeats one kind of call until its time is up. The clock is looked at between calls, so the last
   call may end a little after that time. */
static void* runWorker(void* argument) {
  Worker* worker = (Worker*)argument;
  /* A poll writes into the event it is given, so each polling thread has one of its own; the other
     kinds need none. */
  QVEvent* event = worker->kind == pollCalls ? qvAPIAllocateEventEx() : NULL;
  const double end = secondsNow() + worker->seconds;
  while (secondsNow() < end) {
    int64_t order = 0;
    switch (worker->kind) {
      case pollCalls:
        noteResult(worker, qvAPIPollDataEx(worker->handle, event, 5));
        /* The samples of one stream arrive in order, whichever thread polls them. */
        if (event->count != 0 && event->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
          uint32_t i;
          for (i = 0; i < event->count; ++i) {
            const uint64_t t = event->records.demodSample[i].timestamp;
            /* Adds 1 for a timestamp earlier than the one before it; equal ones do not count. The
               comparison reaches across events, because `lastTimestamp` stays from one poll to the
               next. */
            worker->outOfOrder += t < worker->lastTimestamp;
            worker->lastTimestamp = t;
          }
        }
        break;
      case getCalls:
        noteResult(worker, qvAPIGetValueI(worker->handle, "/dev1234/demods/0/order", &order));
        /* `order` starts each round at 0, so a call that reports success without writing the value
           is counted as a failure too. */
        worker->failures += order != 4;
        break;
      case setIntCalls:
        noteResult(worker, qvAPISetValueI(worker->handle, "/dev1234/demods/0/order", 4));
        break;
      case setDoubleCalls:
        noteResult(worker, qvAPISetValueD(worker->handle, "/dev1234/oscs/0/freq", 2.0e6));
        break;
    }
  }
  if (event != NULL) {
    qvAPIDeallocateEventEx(event);
  }
  return NULL;
}

static void one_handle_serves_two_threads_at_once(void) {
  static const CallKind pairs[3][2] = {
      {pollCalls, getCalls}, {pollCalls, pollCalls}, {setIntCalls, setDoubleCalls}};
  QVConnectionProxy* handle = connectToEmulator();
  int pair;

  CHECK_CODE(qvAPISubscribe(handle, "/dev1234/demods/0/sample"), QV_INFO_SUCCESS);
  /* 3000 blocks one millisecond apart last about three seconds, as long as the three pairs with a
     second each. The threads therefore make their calls while samples keep coming in on the same
     connection. */
  control("{\"cmd\": \"stream\", \"path\": \"/dev1234/demods/0/sample\", \"count\": 3000, "
          "\"per_block\": 4, \"timestamp\": 5000, \"timestamp_step\": 16, \"interval_ms\": 1, "
          "\"background\": true}");
  for (pair = 0; pair < 3; ++pair) {
    Worker workers[2];
    pthread_t threads[2];
    int k;
    for (k = 0; k < 2; ++k) {
      memset(&workers[k], 0, sizeof workers[k]);
      workers[k].handle = handle;
      workers[k].kind = pairs[pair][k];
      workers[k].seconds = 1.0;
      CHECK_CODE(pthread_create(&threads[k], NULL, runWorker, &workers[k]), 0);
    }
    for (k = 0; k < 2; ++k) {
      /* The workers and thread handles live in this block, so both threads must have ended before
         the next pair reuses the memory; joining also makes their results safe to read. */
      CHECK_CODE(pthread_join(threads[k], NULL), 0);
      CHECK(workers[k].calls > 0);
      CHECK_CODE(workers[k].failures, 0);
      CHECK_CODE(workers[k].firstFailure, QV_INFO_SUCCESS);
      /* The first pair has a single poller, whose `lastTimestamp` follows the stream without
         another thread taking events from it. The getter beside it leaves its counter at 0. */
      if (pair == 0) {
        CHECK_CODE(workers[k].outOfOrder, 0);
      }
    }
  }
  disconnectAndStop(handle);
}

/* Two threads calling in a loop on one handle until either has made `rounds` calls. */
enum { loopRounds = 200 };

/* What the two threads of a pair have in common. `lock` guards all the other fields. `calls` is
   indexed by the worker's number, `started` lets both begin together, and `done` stays set once
   either has made its rounds. */
typedef struct SharedLoop {
  pthread_mutex_t lock;
  unsigned calls[2];
  int started;
  int done;
} SharedLoop;

/* One thread's part of the loop. `index` is 0 or 1, so `1 - index` is the other worker. `calls`
   repeats the thread's own count from `SharedLoop`, so that it can be used without the lock; it is
   also the number of entries filled in `overtaken`. */
typedef struct LoopWorker {
  QVConnectionProxy* handle;
  CallKind kind;
  SharedLoop* shared;
  int index;
  unsigned calls;
  unsigned failures;
  /* For each call of this worker, how many calls the other completed meanwhile. */
  unsigned overtaken[loopRounds];
} LoopWorker;

/* Gives the count as it stood while the lock was held; the other thread may raise it right
   afterwards. Two such readings around a call are enough to tell how many calls the other finished
   in between. */
static unsigned callsOf(SharedLoop* shared, int k) {
  unsigned calls;
  pthread_mutex_lock(&shared->lock);
  calls = shared->calls[k];
  pthread_mutex_unlock(&shared->lock);
  return calls;
}

/* Counts a finished call of worker `k`; returns whether the loop is over. */
static int countCall(SharedLoop* shared, int k) {
  int done;
  pthread_mutex_lock(&shared->lock);
  /* The comparison is made first and its result added to `done`, so the step from 199 to 200 sets
     it and nothing clears it again. With `=` in place of `|=`, the next call of the other worker
     would wipe it out. */
  shared->done |= ++shared->calls[k] == loopRounds;
  done = shared->done;
  pthread_mutex_unlock(&shared->lock);
  return done;
}

static void* runLoopWorker(void* argument) {
  LoopWorker* worker = (LoopWorker*)argument;
  SharedLoop* shared = worker->shared;
  QVEvent* event = worker->kind == pollCalls ? qvAPIAllocateEventEx() : NULL;
  int started;
  int done = 0;
  /* Both start together, so that neither has its calls done before the other begins. */
  pthread_mutex_lock(&shared->lock);
  ++shared->started;
  pthread_mutex_unlock(&shared->lock);
  /* Waits by asking again and again, taking the lock each time, until both workers have counted
     themselves in. A `SharedLoop` therefore needs its two threads: one alone would not get past
     this point. */
  do {
    pthread_mutex_lock(&shared->lock);
    started = shared->started;
    done = shared->done;
    pthread_mutex_unlock(&shared->lock);
  } while (started < 2);
  /* The loop ends for both as soon as one has made its rounds, so no calls are measured while the
     other side is idle. The second condition also keeps `calls` within the `overtaken` array. */
  while (!done && worker->calls < loopRounds) {
    const unsigned before = callsOf(shared, 1 - worker->index);
    int64_t order = 0;
    QVResult_enum result = QV_INFO_SUCCESS;
    switch (worker->kind) {
      case pollCalls:
        result = qvAPIPollDataEx(worker->handle, event, 2);
        break;
      case getCalls:
        result = qvAPIGetValueI(worker->handle, "/dev1234/demods/0/order", &order);
        break;
      case setIntCalls:
        result = qvAPISetValueI(worker->handle, "/dev1234/demods/0/order", 4);
        break;
      case setDoubleCalls:
        result = qvAPISetValueD(worker->handle, "/dev1234/oscs/0/freq", 2.0e6);
        break;
    }
    worker->failures += result != QV_INFO_SUCCESS;
    /* The difference of the two readings: if the other worker stood at 40 before this call and at
       42 after it, 2 is noted. The reading comes before `countCall`, so that as little as possible
       lies between the end of the call and the measurement. */
    worker->overtaken[worker->calls++] = callsOf(shared, 1 - worker->index) - before;
    done = countCall(shared, worker->index);
  }
  if (event != NULL) {
    qvAPIDeallocateEventEx(event);
  }
  return NULL;
}

/* Ordering for `qsort`, giving 1, 0 or -1: for 2 and 5 it is 0 - 1 = -1. Subtracting the numbers
   themselves would wrap below zero, as they are unsigned. */
static int compareUnsigned(const void* a, const void* b) {
  const unsigned x = *(const unsigned*)a;
  const unsigned y = *(const unsigned*)b;
  return (x > y) - (x < y);
}

static void two_threads_looping_on_one_handle_get_similar_shares(void) {
  static const CallKind pairs[3][2] = {
      {pollCalls, getCalls}, {pollCalls, pollCalls}, {setIntCalls, setDoubleCalls}};
  QVConnectionProxy* handle = connectToEmulator();
  int pair;

  for (pair = 0; pair < 3; ++pair) {
    SharedLoop shared;
    LoopWorker workers[2];
    pthread_t threads[2];
    int k;
    /* Clears the counts and flags of the pair before. It has to come ahead of the mutex's
       initialisation, which it would otherwise wipe out, and ahead of the threads. */
    memset(&shared, 0, sizeof shared);
    CHECK_CODE(pthread_mutex_init(&shared.lock, NULL), 0);
    for (k = 0; k < 2; ++k) {
      memset(&workers[k], 0, sizeof workers[k]);
      workers[k].handle = handle;
      workers[k].kind = pairs[pair][k];
      workers[k].shared = &shared;
      workers[k].index = k;
      CHECK_CODE(pthread_create(&threads[k], NULL, runLoopWorker, &workers[k]), 0);
    }
    for (k = 0; k < 2; ++k) {
      CHECK_CODE(pthread_join(threads[k], NULL), 0);
      CHECK_CODE(workers[k].failures, 0);
    }
    /* Served in the order they come, the two take turns: while one call waits, the other
     * thread completes the call ahead of it and perhaps one more, not a run of them. The
     * median keeps the measure to the library's order: a thread that the machine does not run
     * for a while lets the other make many calls without anyone being served out of turn. */
    for (k = 0; k < 2; ++k) {
      unsigned median;
      CHECK(workers[k].calls > 0);
      /* Sorts the filled entries alone; the worker that was stopped early has fewer than 200, and
         the zeros after them would pull the median down. The threads are joined by now, so nobody
         writes to the array any more. */
      qsort(workers[k].overtaken, workers[k].calls, sizeof(unsigned), compareUnsigned);
      /* The middle entry, or the upper of the two middle ones for an even count. Of 0, 1, 1, 2, 9
         it is 1: the single 9, as from a thread that was not run for a while, has no effect. */
      median = workers[k].overtaken[workers[k].calls / 2];
      if (median > 2) {
        fprintf(stderr, "pair %d: worker %d waited behind a median of %u calls\n", pair, k, median);
      }
      CHECK(median <= 2);
    }
    pthread_mutex_destroy(&shared.lock);
  }
  disconnectAndStop(handle);
}

int main(int argc, char** argv) {
  /* A test runs by having its entry here, so a new function needs a line in this table as well as
     its definition. */
  static const TestCase cases[] = {
      TEST_CASE(connect_negotiates_api_level_one_and_disconnects),
      TEST_CASE(a_null_handle_is_connection_invalid_on_every_barrier_export),
      TEST_CASE(null_arguments_are_refused_before_the_handle_is_looked_at),
      TEST_CASE(a_handle_that_never_connected_is_connection_invalid),
      TEST_CASE(a_failed_connect_keeps_its_text_and_the_handle_connects_afterwards),
      TEST_CASE(connecting_again_replaces_the_connection),
      TEST_CASE(connect_ex_accepts_only_its_own_implementation_name),
      TEST_CASE(values_and_samples_are_read_into_caller_memory),
      TEST_CASE(texts_are_read_with_their_length_and_need_room_for_the_terminator),
      TEST_CASE(wide_reads_decode_utf8_and_drop_stray_bytes),
      TEST_CASE(value_texts_are_bounded_and_wide_texts_sent_as_utf8),
      TEST_CASE(synchronous_sets_write_back_what_the_server_applied),
      TEST_CASE(plain_and_asynchronous_sets_reach_the_server),
      TEST_CASE(listings_are_copied_whole_or_not_at_all),
      TEST_CASE(device_requests_are_answered),
      TEST_CASE(subscribed_demodulator_samples_arrive_as_records),
      TEST_CASE(a_poll_without_subscriptions_returns_an_empty_event),
      TEST_CASE(a_block_larger_than_an_event_is_dropped_alone),
      TEST_CASE(a_value_asked_for_as_poll_data_arrives_through_a_poll),
      TEST_CASE(a_tagged_subscribe_is_answered_through_the_poll_stream),
      TEST_CASE(vector_sets_refuse_wildcard_paths),
      TEST_CASE(transactional_sets_reach_the_server_between_begin_and_end),
      TEST_CASE(sets_whose_acknowledgements_nobody_awaits_keep_the_memory_of_a_program_that_never_polls),
      TEST_CASE(one_handle_serves_two_threads_at_once),
      TEST_CASE(two_threads_looping_on_one_handle_get_similar_shares),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
