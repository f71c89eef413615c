/* Measurement modules through the C interface, driven against the data-server emulator's
 * module scenario in a process of its own. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include "check.h"
#include "emulator_process.h"
#include "qvAPI.h"

/* What the emulator's generator streams as x of demodulator 0 (tests/emulator/daq_generator):
 * 0.5 sin(2 pi 37 t) with t the tick times 2^-24 s, one sample every 4096 ticks. */
#define TIMEBASE (1.0 / 16777216.0)
/* 4096 ticks of 2^-24 s are 1/4096 s, so the stream runs at 4096 samples per second and a grid of
   100 columns takes about 24 ms of signal. */
#define SAMPLE_TICKS 4096u
#define PI 3.14159265358979323846

/* The grid test compares this with strcmp against the path the node walk returns, so it must be
   spelled as the library reports it, leading slash and lower case included. */
static const char* const demodX = "/dev1234/demods/0/sample.x";

/* Shared by the test cases and by requestsTo. Each case that uses it starts it and stops it again
   before it ends, so the cases have to run one after the other. */
static EmulatorProcess emulator;

/* The emulator has to be started first, because its port is read for the connect. The caller owns
   the handle and gives it back through disconnectAndStop, which also ends the emulator. */
static QVConnectionProxy* connectToEmulator(void) {
  QVConnectionProxy* handle = NULL;
  CHECK_CODE(startEmulator(&emulator, "modules"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  return handle;
}

/* Undoes connectToEmulator in reverse order: the session is closed while the server still runs,
   and the emulator is stopped last. */
static void disconnectAndStop(QVConnectionProxy* handle) {
  CHECK_CODE(qvAPIDisconnect(handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
  stopEmulator(&emulator);
}

/* The text lives in one static buffer, so a result holds only until the next call. Ask right after
   the export under test, since a later export that succeeds leaves the text empty. The buffer is
   emptied first so that an old text can't pass for a new one. */
static const char* lastError(QVConnectionProxy* handle) {
  static char text[4096];
  text[0] = '\0';
  CHECK_CODE(qvAPIGetLastError(handle, text, sizeof text), QV_INFO_SUCCESS);
  return text;
}

/* The handle starts as 0 and is what the caller gets if the create writes nothing. The caller
   clears the module with qvAPIModClear. */
static uint64_t makeDaq(QVConnectionProxy* handle) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  return module;
}

/* Splits the time because nanosleep takes fewer than 10^9 nanoseconds in tv_nsec: 1500 ms become 1
   s and 500000000 ns. */
static void sleepMilliseconds(long milliseconds) {
  struct timespec pause;
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = (milliseconds % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* ---- Making and clearing ------------------------------------------------------------------ */

static void modules_are_made_by_their_c_names_only(void) {
  QVConnectionProxy* handle = connectToEmulator();
  /* 77 is a marker. A create that succeeds has to replace it, and the refused create further down
     has to leave it standing. */
  uint64_t module = 77;
  uint64_t other = 0;
  CHECK_CODE(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  CHECK(module != 77);
  CHECK_CODE(qvAPIModCreate(handle, &other, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  CHECK(other != module);

  /* "sweeper" is another front end's name for the sweep module. */
  other = 77;
  CHECK_CODE(qvAPIModCreate(handle, &other, "sweeper"), QV_WARNING_NOTFOUND);
  CHECK(other == 77);
  CHECK(strstr(lastError(handle), "sweeper") != NULL);

  /* A missing output pointer or a missing name is an argument error, unlike a name that is given
     but unknown, which is only a warning. */
  CHECK_CODE(qvAPIModCreate(handle, NULL, "dataAcquisitionModule"), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIModCreate(handle, &other, NULL), QV_ERROR_INVALID_ARGUMENT);
  /* Only the first module can still be cleared by hand, since the marker overwrote the second
     one's handle. The second module is therefore still there when the connection is closed, which
     has to succeed all the same. */
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

static void a_cleared_module_is_unknown_to_every_export(void) {
  static const char noModule[] = "No module found for the handle specified.";
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t module = makeDaq(handle);
  const wchar_t wide[] = {L'a', 0};
  const unsigned char bytes[] = {1, 2};
  const double elements[] = {1.0};
  char text[64];
  wchar_t wideText[64];
  unsigned int length = 0;
  unsigned int size = sizeof text;
  QVVectorElementType_enum elementType;
  QVValueType_enum valueType;
  uint64_t chunks = 0;
  uint64_t finished = 0;
  double d = 0;
  int64_t i = 0;
  QVModuleEvent* event = NULL;

  /* From here on the variable holds a number that no longer names a module, and each export below
     has to notice that by itself. */
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);

  /* The setters put the parameter's path into their error text, while the exports further down
     share one fixed text. For the byte array, string and wide string setters just the code is
     checked; the text read after them belongs to the vector setter. */
  CHECK_CODE(qvAPIModSetDoubleData(handle, module, "delay", 1.0), QV_ERROR_GENERAL);
  CHECK_STR(lastError(handle), "Illegal module handle encountered in attempt to set parameter 'delay'.");
  CHECK_CODE(qvAPIModSetIntegerData(handle, module, "grid/cols", 5), QV_ERROR_GENERAL);
  CHECK_STR(lastError(handle), "Illegal module handle encountered in attempt to set parameter 'grid/cols'.");
  CHECK_CODE(qvAPIModSetByteArray(handle, module, "device", bytes, 2), QV_ERROR_GENERAL);
  CHECK_CODE(qvAPIModSetString(handle, module, "device", "dev1"), QV_ERROR_GENERAL);
  CHECK_CODE(qvAPIModSetStringUnicode(handle, module, "device", wide), QV_ERROR_GENERAL);
  CHECK_CODE(qvAPIModSetVector(handle, module, "device", elements, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1),
             QV_ERROR_GENERAL);
  CHECK_STR(lastError(handle), "Illegal module handle encountered in attempt to set parameter 'device'.");

/* Reads the error text directly after the call, before another export can replace it. The do-while
   makes both checks one statement. The macro uses the local names handle and noModule, so it is
   undefined again once the list is done. */
#define CHECK_NO_MODULE(call)                 \
  do {                                        \
    CHECK_CODE(call, QV_ERROR_GENERAL);       \
    CHECK_STR(lastError(handle), noModule);   \
  } while (0)
  CHECK_NO_MODULE(qvAPIModGetInteger(handle, module, "grid/cols", &i));
  CHECK_NO_MODULE(qvAPIModGetDouble(handle, module, "delay", &d));
  CHECK_NO_MODULE(qvAPIModGetString(handle, module, "device", text, &length, sizeof text));
  CHECK_NO_MODULE(qvAPIModGetStringUnicode(handle, module, "device", wideText, &length, 64));
  CHECK_NO_MODULE(qvAPIModGetVector(handle, module, "device", text, &size, &elementType, &length));
  CHECK_NO_MODULE(qvAPIModListNodes(handle, module, "*", text, sizeof text, 0));
  CHECK_NO_MODULE(qvAPIModListNodesJSON(handle, module, "*", text, sizeof text, 0));
  CHECK_NO_MODULE(qvAPIModSubscribe(handle, module, demodX));
  CHECK_NO_MODULE(qvAPIModUnSubscribe(handle, module, demodX));
  CHECK_NO_MODULE(qvAPIModExecute(handle, module));
  CHECK_NO_MODULE(qvAPIModTrigger(handle, module));
  CHECK_NO_MODULE(qvAPIModFinish(handle, module));
  CHECK_NO_MODULE(qvAPIModFinished(handle, module, &finished));
  CHECK_NO_MODULE(qvAPIModProgress(handle, module, &d));
  CHECK_NO_MODULE(qvAPIModSave(handle, module, "result"));
  CHECK_NO_MODULE(qvAPIModRead(handle, module, ""));
  CHECK_NO_MODULE(qvAPIModNextNode(handle, module, text, sizeof text, &valueType, &chunks));
  CHECK_NO_MODULE(qvAPIModGetChunk(handle, module, 0, &event));
  /* The event is still NULL here, yet the text expected is the one about the module: the module is
     looked up before the event is judged. */
  CHECK_NO_MODULE(qvAPIModEventDeallocate(handle, module, event));
  /* Clearing is not idempotent. A second clear of the same handle is an error like any other use
     of it. */
  CHECK_NO_MODULE(qvAPIModClear(handle, module));
#undef CHECK_NO_MODULE
  CHECK(event == NULL);
  disconnectAndStop(handle);
}

static void module_exports_need_a_connected_handle(void) {
  /* This case needs no emulator. It tries the two ways of having no connection, a NULL handle and
     a handle that was initialised but never connected, and there is nothing to disconnect at the
     end. */
  QVConnectionProxy* handle = NULL;
  uint64_t module = 5;
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModCreate(NULL, &module, "dataAcquisitionModule"), QV_ERROR_CONNECTION);
  /* No module 5 was ever made, but the answer is the connection error, so the connection is
     checked before the module. */
  CHECK_CODE(qvAPIModGetChunk(NULL, module, 0, &event), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIModEventDeallocate(handle, module, event), QV_ERROR_CONNECTION);
  CHECK(module == 5);
  CHECK_CODE(qvAPIDestroy(handle), QV_INFO_SUCCESS);
}

/* ---- Parameters and copy rules ------------------------------------------------------------ */

static void text_parameters_follow_the_copy_rules(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t module = makeDaq(handle);
  char text[16];
  wchar_t wide[16];
  unsigned int length = 0;
  /* 70000 bytes lie well above the 65536 that are kept, so the cut shows. The read buffer is as
     large, which makes sure that the setter's limit and not the buffer decides the length read
     back. */
  char* big = malloc(70000);
  char* bigRead = malloc(70000);
  const unsigned char withNul[5] = {'a', 'b', 0, 'c', 'd'};
  /* 0xD800 is half of a surrogate pair and 0x110000 lies one past the last code point, 0x10FFFF.
     The array relies on a wchar_t of 32 bits: in 16 bits 0x110000 would become 0 and end the text
     early. */
  const wchar_t loneSurrogate[] = {L'x', (wchar_t)0xD800, L'y', (wchar_t)0x110000, L'\x00e9', 0};

  CHECK_CODE(qvAPIModSetString(handle, module, "save/filename", "abcdefghij"), QV_INFO_SUCCESS);
  memset(text, 'Z', sizeof text);
  /* The text has 10 characters and needs 11 bytes with its NUL, so a capacity of 10 is one short.
     The call then writes no text but still reports the 11, from which a caller can size its
     buffer. */
  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", text, &length, 10), QV_ERROR_LENGTH);
  CHECK_CODE(length, 11);
  CHECK(text[0] == 'Z');
  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", text, &length, 11), QV_INFO_SUCCESS);
  CHECK_CODE(length, 11);
  CHECK_STR(text, "abcdefghij");
  /* For the wide variant the capacity counts elements, not bytes: 16 is the number of wchar_t in
     the array. */
  CHECK_CODE(qvAPIModGetStringUnicode(handle, module, "save/filename", wide, &length, 16), QV_INFO_SUCCESS);
  CHECK(wcscmp(wide, L"abcdefghij") == 0);

  /* A text without NUL is taken to exactly 65536 bytes. */
  memset(big, 'q', 70000);
  CHECK_CODE(qvAPIModSetString(handle, module, "save/filename", big), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", bigRead, &length, 70000), QV_INFO_SUCCESS);
  /* 65536 kept bytes and the NUL; the last 4464 bytes of the input are gone. */
  CHECK_CODE(length, 65537);
  CHECK(memcmp(bigRead, big, 65536) == 0 && bigRead[65536] == '\0');

  /* Byte arrays are taken whole, NULs included. */
  CHECK_CODE(qvAPIModSetByteArray(handle, module, "save/filename", withNul, 5), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", text, &length, sizeof text), QV_INFO_SUCCESS);
  /* The length counts all five stored bytes and the NUL, although a C string comparison sees only
     the first two. It shows that the bytes behind the embedded NUL were stored. */
  CHECK_CODE(length, 6);
  CHECK_STR(text, "ab"); /* the copy-out stops at the first NUL */

  /* Elements that are no code point are dropped; the rest arrives as UTF-8. */
  CHECK_CODE(qvAPIModSetStringUnicode(handle, module, "save/filename", loneSurrogate), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", text, &length, sizeof text), QV_INFO_SUCCESS);
  /* The two invalid elements vanish without a substitute, and U+00E9 becomes the two bytes C3 A9. */
  CHECK_STR(text, "xy\xc3\xa9");
  CHECK_CODE(qvAPIModGetStringUnicode(handle, module, "save/filename", wide, &length, 16), QV_INFO_SUCCESS);
  /* Read back as wide text the length counts elements: x, y and U+00E9 with the NUL make 4, where
     the UTF-8 form takes 5 bytes. */
  CHECK_CODE(length, 4);
  CHECK(wcscmp(wide, L"xy\x00e9") == 0);

  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", NULL, &length, 16), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIModGetString(handle, module, "save/filename", text, NULL, 16), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIModSetString(handle, module, NULL, "x"), QV_ERROR_INVALID_ARGUMENT);
  /* A NULL array is refused even with a length of 0, so an empty value can't be set this way. */
  CHECK_CODE(qvAPIModSetByteArray(handle, module, "save/filename", NULL, 0), QV_ERROR_INVALID_ARGUMENT);
  free(big);
  free(bigRead);
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

static void numbers_and_wrong_types_of_parameters(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t module = makeDaq(handle);
  int64_t cols = 0;
  double delay = 0;
  /* All bits are set beforehand so that a partial write would show: if only the low 32 bits were
     written, a 1 would read as 0xFFFFFFFF00000001 and fail the check below. */
  uint64_t finished = 0xFFFFFFFFFFFFFFFFull;
  char text[64];
  unsigned int length = 0;

  CHECK_CODE(qvAPIModSetIntegerData(handle, module, "grid/cols", 300), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModGetInteger(handle, module, "grid/cols", &cols), QV_INFO_SUCCESS);
  CHECK_CODE(cols, 300);
  CHECK_CODE(qvAPIModSetDoubleData(handle, module, "delay", -0.25), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModGetDouble(handle, module, "delay", &delay), QV_INFO_SUCCESS);
  /* -0.25 has an exact binary form, so comparing with == is sound here. */
  CHECK(delay == -0.25);

  /* The whole 64-bit word is written. */
  CHECK_CODE(qvAPIModFinished(handle, module, &finished), QV_INFO_SUCCESS);
  CHECK(finished == 0 || finished == 1);
  CHECK_CODE(qvAPIModFinished(handle, module, NULL), QV_ERROR_INVALID_ARGUMENT);

  /* A parameter read as the wrong type fails with a text and leaves the value alone. */
  cols = 41;
  /* The failing reads in this block are checked only for not succeeding, so the exact code is left
     open. The 41 differs from the 300 stored in grid/cols, which would reveal a stray write. */
  CHECK(qvAPIModGetInteger(handle, module, "save/filename", &cols) != QV_INFO_SUCCESS);
  CHECK(lastError(handle)[0] != '\0');
  CHECK_CODE(cols, 41);
  CHECK(qvAPIModGetString(handle, module, "grid/cols", text, &length, sizeof text) != QV_INFO_SUCCESS);
  CHECK(qvAPIModGetInteger(handle, module, "no/such/parameter", &cols) != QV_INFO_SUCCESS);
  CHECK(lastError(handle)[0] != '\0');
  /* A call that succeeds also clears the text left by the failure before it, which the next check
     relies on. */
  CHECK_CODE(qvAPIModGetInteger(handle, module, "grid/cols", &cols), QV_INFO_SUCCESS);
  CHECK_STR(lastError(handle), "");
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

static void module_listings_are_copied_whole_or_not_at_all(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t module = makeDaq(handle);
  /* Two buffers of 65536 bytes each; being static they stay off the stack. */
  static char listing[1 << 16];
  static char again[1 << 16];
  unsigned int size;

  CHECK_CODE(qvAPIModListNodes(handle, module, "*", listing, sizeof listing, QV_LIST_NODES_RECURSIVE),
             QV_INFO_SUCCESS);
  CHECK(strstr(listing, "/grid/cols\n") != NULL && strstr(listing, "/duration\n") != NULL);
  /* Newlines separate the paths and none follows the last one. The two searches above therefore
     also say that neither path is the last of the listing. */
  CHECK(listing[strlen(listing) - 1] != '\n');
  /* The length without the NUL is the largest capacity that must still fail, and one byte more is
     the smallest that must succeed. Both sides of the limit are tried. */
  size = (unsigned int)strlen(listing);
  memset(again, 'Z', sizeof again);
  CHECK_CODE(qvAPIModListNodes(handle, module, "*", again, size, QV_LIST_NODES_RECURSIVE), QV_ERROR_LENGTH);
  /* The first and the last byte the call was allowed to write are unchanged, so no partial listing
     was left behind. */
  CHECK(again[0] == 'Z' && again[size - 1] == 'Z');
  CHECK_CODE(qvAPIModListNodes(handle, module, "*", again, size + 1, QV_LIST_NODES_RECURSIVE), QV_INFO_SUCCESS);
  CHECK_STR(again, listing);

  CHECK_CODE(qvAPIModListNodesJSON(handle, module, "grid/cols", listing, sizeof listing, 0), QV_INFO_SUCCESS);
  CHECK(listing[0] == '{' && strstr(listing, "\"Columns of the grid.\"") != NULL);
  CHECK_CODE(qvAPIModListNodesJSON(handle, module, "grid/cols", listing, 2, 0), QV_ERROR_LENGTH);
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

/* ---- Reading results ---------------------------------------------------------------------- */

static void the_node_walk_needs_a_read_and_cuts_long_paths(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t module = makeDaq(handle);
  char path[64];
  /* 99 marks the type and the chunk count, as the Z bytes mark the path, so that a walk without a
     node can be seen to write none of them. */
  QVValueType_enum type = (QVValueType_enum)99;
  uint64_t chunks = 99;
  int nodes = 0;
  QVModuleEvent* event = NULL;

  memset(path, 'Z', sizeof path);
  CHECK_CODE(qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks), QV_WARNING_NOTFOUND);
  CHECK(path[0] == 'Z' && type == 99 && chunks == 99);
  /* Chunks belong to the node the walk stands on. Before any read there is no such node, so even
     index 0 is not found. */
  CHECK_CODE(qvAPIModGetChunk(handle, module, 0, &event), QV_WARNING_NOTFOUND);
  CHECK(event == NULL);

  /* "/duration" has 9 characters: a 5-byte buffer takes 4 and a NUL. */
  CHECK_CODE(qvAPIModRead(handle, module, "duration"), QV_INFO_SUCCESS);
  /* Unlike the text getters, the walk fills what fits. The type and the chunk count are delivered
     along with the length error. */
  CHECK_CODE(qvAPIModNextNode(handle, module, path, 5, &type, &chunks), QV_ERROR_LENGTH);
  CHECK(memcmp(path, "/dur", 5) == 0);
  CHECK_CODE(type, QV_VALUE_TYPE_DOUBLE_DATA);
  CHECK_CODE(chunks, 1);
  CHECK(path[5] == 'Z');
  /* The node whose path was cut counts as visited: the walk has moved past it and is at its end.
     Getting the full path takes a new read. Asking again at the end changes nothing. */
  CHECK_CODE(qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks), QV_WARNING_NOTFOUND);
  CHECK_CODE(qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks), QV_WARNING_NOTFOUND);

  /* A new read starts again at the first node; a wildcard reads every match in path order. */
  CHECK_CODE(qvAPIModRead(handle, module, "grid/*"), QV_INFO_SUCCESS);
  path[0] = '\0';
  /* Any code but success ends the loop, a cut path included, so the buffer must hold the longest
     path below /grid/. */
  while (qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks) == QV_INFO_SUCCESS) {
    CHECK(strncmp(path, "/grid/", 6) == 0);
    CHECK_CODE(chunks, 1);
    ++nodes;
  }
  CHECK(nodes >= 3);
  CHECK_CODE(qvAPIModRead(handle, module, "duration"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks), QV_INFO_SUCCESS);
  CHECK_STR(path, "/duration");
  /* A capacity of 0 at the end of the walk gives the not found warning and no length error, so the
     end is noticed before the buffer is judged. */
  CHECK_CODE(qvAPIModNextNode(handle, module, path, 0, &type, &chunks), QV_WARNING_NOTFOUND);
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

/* Checks the frame every module event has. */
static void checkEventFrame(const QVModuleEvent* event, const char* path) {
  /* A power of two shares no bit with the number below it: 1024 & 1023 is 0, whereas 1536 & 1535
     is 1024 and would fail. */
  uint64_t size = event->allocatedSize;
  CHECK(size >= 1024 && (size & (size - 1)) == 0);
  /* Header and values lie inside the event's own block at fixed offsets, so both pointers end with
     the event. In the smallest block, 1024 bytes, 552 remain for values from offset 472 on. */
  CHECK((const char*)event->header == (const char*)event + 288);
  CHECK((const char*)event->value.untyped == (const char*)event + 472);
  CHECK_STR(event->path, path);
}

static void data_acquisition_grids_are_read_chunk_by_chunk(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t module = makeDaq(handle);
  uint64_t finished = 0;
  double progress = -1;
  int waited = 0;
  char path[256];
  QVValueType_enum type;
  uint64_t chunks = 0;
  uint64_t index;
  QVModuleEvent* event = NULL;
  int gridNodes = 0;
  int colsNodes = 0;
  int nodes = 0;

  /* The 100 comes back three times below: as the number of records in a chunk, as the header's
     column count and as the value of the /grid/cols node. */
  CHECK_CODE(qvAPIModSetIntegerData(handle, module, "grid/cols", 100), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(handle, module, "type", 0), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(handle, module, demodX), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModExecute(handle, module), QV_INFO_SUCCESS);
  /* Waits at most 200 rounds of 100 ms, about 20 s, so an acquisition that never ends fails the
     check after the loop instead of hanging the test. */
  while (waited < 200) {
    CHECK_CODE(qvAPIModProgress(handle, module, &progress), QV_INFO_SUCCESS);
    CHECK(progress >= 0.0 && progress <= 1.0);
    CHECK_CODE(qvAPIModFinished(handle, module, &finished), QV_INFO_SUCCESS);
    CHECK(finished <= 1);
    if (finished == 1) {
      break;
    }
    sleepMilliseconds(100);
    ++waited;
  }
  CHECK_CODE(finished, 1);
  /* In the last round the progress was read before the finished flag, so the module may have ended
     between the two. The progress is read once more unless it was already 1.0. */
  CHECK(progress == 1.0 || qvAPIModProgress(handle, module, &progress) == QV_INFO_SUCCESS);
  CHECK(progress == 1.0);

  CHECK_CODE(qvAPIModRead(handle, module, ""), QV_INFO_SUCCESS);
  while (qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks) == QV_INFO_SUCCESS) {
    ++nodes;
    for (index = 0; index < chunks; ++index) {
      /* One event is carried through the whole walk: NULL at the first call, then handed in again
         each time and freed once at the end. Its contents must be used before the next call, and
         pointers into it fetched anew. */
      const QVResult_enum code = qvAPIModGetChunk(handle, module, index, &event);
      CHECK_CODE(code, QV_INFO_SUCCESS);
      if (code != QV_INFO_SUCCESS || event == NULL) {
        continue;
      }
      checkEventFrame(event, path);
      if (strcmp(path, demodX) == 0) {
        const QVDoubleDataTS* records = event->value.records.doubleDataTS;
        uint32_t k;
        ++gridNodes;
        CHECK_CODE(type, QV_VALUE_TYPE_DOUBLE_DATA_TS);
        CHECK_CODE(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
        CHECK_CODE(event->count, 100);
        CHECK_CODE(event->header->gridcols, 100);
        CHECK(event->header->flags & 0x1); /* finished */
        for (k = 0; k < event->count; ++k) {
          /* The signal depends on the absolute time stamp, so no phase has to be fitted. Tick 4096
             gives 0.000244 s and an expected value of about 0.02836. */
          const double seconds = (double)records[k].timestamp * TIMEBASE;
          const double expected = 0.5 * sin(2.0 * PI * 37.0 * seconds);
          CHECK(fabs(records[k].value - expected) < 1e-9);
          /* Spacing is checked within a chunk only. The first record has no predecessor here, and
             a gap between two chunks is not judged. */
          if (k > 0) {
            CHECK(records[k].timestamp - records[k - 1].timestamp == SAMPLE_TICKS);
          }
        }
      } else if (strcmp(path, "/grid/cols") == 0) {
        ++colsNodes;
        CHECK_CODE(type, QV_VALUE_TYPE_INTEGER_DATA);
        CHECK_CODE(event->valueType, QV_VALUE_TYPE_INTEGER_DATA);
        CHECK_CODE(event->count, 1);
        CHECK(event->value.records.integerData[0] == 100);
      }
    }
    /* An index beyond the node's chunks is refused and leaves the event alone. */
    if (event != NULL) {
      QVModuleEvent* const before = event;
      CHECK_CODE(qvAPIModGetChunk(handle, module, chunks, &event), QV_ERROR_INVALID_ARGUMENT);
      CHECK(event == before);
    }
  }
  /* Both counters go up inside the chunk loop and so count chunks: at least one grid must have
     arrived, and exactly one chunk for the parameter. */
  CHECK(gridNodes >= 1);
  CHECK_CODE(colsNodes, 1);
  CHECK(nodes > 2);
  CHECK_CODE(qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks), QV_WARNING_NOTFOUND);
  CHECK_CODE(qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks), QV_WARNING_NOTFOUND);

  CHECK_CODE(qvAPIModEventDeallocate(handle, module, event), QV_INFO_SUCCESS);
  /* The module forgot the event when it was freed, so the same pointer is now as foreign to it as
     any other. NULL is refused as well, not ignored. */
  CHECK_CODE(qvAPIModEventDeallocate(handle, module, event), QV_ERROR_GENERAL);
  CHECK_STR(lastError(handle), "Attempt to free untracked memory.");
  CHECK_CODE(qvAPIModEventDeallocate(handle, module, NULL), QV_ERROR_GENERAL);
  CHECK_CODE(qvAPIModFinish(handle, module), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModUnSubscribe(handle, module, demodX), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

static void events_belong_to_the_module_that_made_them(void) {
  QVConnectionProxy* handle = connectToEmulator();
  const uint64_t first = makeDaq(handle);
  const uint64_t second = makeDaq(handle);
  char path[256];
  QVValueType_enum type;
  uint64_t chunks = 0;
  QVModuleEvent* event = NULL;
  QVModuleEvent* kept;
  QVModuleEvent own;

  CHECK_CODE(qvAPIModRead(handle, first, "grid/cols"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModNextNode(handle, first, path, sizeof path, &type, &chunks), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModGetChunk(handle, first, 0, &event), QV_INFO_SUCCESS);
  CHECK(event != NULL);
  checkEventFrame(event, "/grid/cols");

  /* The second module needs a current node of its own. Without one its chunk call would end in not
     found, and the refusal would say nothing about who owns the event. */
  CHECK_CODE(qvAPIModRead(handle, second, "grid/rows"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModNextNode(handle, second, path, sizeof path, &type, &chunks), QV_INFO_SUCCESS);
  /* Keeps the first module's event, both to compare with after the refusal and to restore the
     variable once it has pointed at the local record. */
  kept = event;
  CHECK_CODE(qvAPIModGetChunk(handle, second, 0, &event), QV_ERROR_MALLOC);
  CHECK_STR(lastError(handle), "The module event pointer is not one the library handed out for this module.");
  CHECK(event == kept);
  CHECK_CODE(qvAPIModEventDeallocate(handle, second, event), QV_ERROR_GENERAL);
  CHECK_STR(lastError(handle), "Attempt to free untracked memory.");

  /* A record of the caller's own is refused the same way, and left as it was. */
  memset(&own, 0x5A, sizeof own);
  event = &own;
  CHECK_CODE(qvAPIModGetChunk(handle, second, 0, &event), QV_ERROR_MALLOC);
  CHECK_STR(lastError(handle), "The module event pointer is not one the library handed out for this module.");
  CHECK(event == &own);
  /* The first and the last byte stand for the whole record: a library that had filled it in or
     cleared it would have changed them. */
  CHECK(((const unsigned char*)&own)[0] == 0x5A && ((const unsigned char*)&own)[sizeof own - 1] == 0x5A);
  event = kept;

  /* The module frees what the caller left behind when it is cleared. */
  CHECK_CODE(qvAPIModClear(handle, first), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModClear(handle, second), QV_INFO_SUCCESS);
  disconnectAndStop(handle);
}

/* ---- Ending -------------------------------------------------------------------------------- */

static double monotonicSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The requests to `path` that the emulator received between two readings of CLOCK_MONOTONIC,
 * the clock of its log. */
static int requestsTo(const char* path, double after, double before) {
  char command[256];
  char reply[128];
  const char* count = NULL;
  /* The window's limits are passed with six decimals, so the log is searched to the microsecond. */
  snprintf(command, sizeof command, "{\"cmd\": \"count_log\", \"path\": \"%s\", \"after\": %.6f, \"before\": %.6f}",
           path, after, before);
  CHECK_CODE(emulatorControl(&emulator, command, reply, sizeof reply), 0);
  count = strstr(reply, "\"count\": ");
  CHECK(count != NULL);
  /* atoi stops at the first character after the digits, so the rest of the reply doesn't matter.
     Without a count the result is -1, which no real count can be. */
  return count ? atoi(count + strlen("\"count\": ")) : -1;
}

/* Shared by the main thread and the polling thread. The handle is set before the thread starts;
   begun is read and written under the lock. The thread writes code and returned without it, so
   they may be read only after the join. */
typedef struct HeldSession {
  QVConnectionProxy* handle;
  QVResult_enum code;
  double returned;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int begun;
} HeldSession;

/* Polls a session that subscribed nothing: the call holds the handle for the whole wait. Tells
 * the main thread as it begins, since a loaded machine may start the thread late. */
static void* pollThreeSeconds(void* argument) {
  HeldSession* held = argument;
  QVEvent* event = qvAPIAllocateEventEx();
  pthread_mutex_lock(&held->lock);
  /* Set under the lock, so the main thread can't miss the signal between testing the flag and
     starting to wait. */
  held->begun = 1;
  pthread_cond_signal(&held->changed);
  pthread_mutex_unlock(&held->lock);
  held->code = qvAPIPollDataEx(held->handle, event, 3000);
  /* Taken before the event is freed, to stay as close as possible to the moment the poll let go of
     the handle. */
  held->returned = monotonicSeconds();
  qvAPIDeallocateEventEx(event);
  return NULL;
}

static void a_clear_behind_another_threads_call_stops_the_module_before_it_waits(void) {
  static const char* const gridNode = "/dev2/sigouts/0/amplitudes/0";
  QVConnectionProxy* handle = NULL;
  uint64_t sweep = 0;
  HeldSession held;
  pthread_t thread;
  double cleared = 0.0;
  double returned = 0.0;
  double deadline = 0.0;
  /* The record is zeroed before the mutex and the condition are initialised; the other order would
     wipe them. */
  memset(&held, 0, sizeof held);
  pthread_mutex_init(&held.lock, NULL);
  pthread_cond_init(&held.changed, NULL);
  /* This case needs another scenario than the one connectToEmulator starts, so it repeats those
     steps itself. */
  CHECK_CODE(startEmulator(&emulator, "sweeper"), 0);
  CHECK_CODE(qvAPIInit(&handle), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(handle, "127.0.0.1", emulator.port, QV_API_LEVEL6, NULL), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModCreate(handle, &sweep, "sweep"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetString(handle, sweep, "device", "dev2"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetString(handle, sweep, "gridnode", "sigouts/0/amplitudes/0"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(handle, sweep, "start", 1.0), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(handle, sweep, "stop", 40.0), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(handle, sweep, "samplecount", 40), QV_INFO_SUCCESS);
  /* The sweep must not end by itself. Otherwise its silence after the clear would prove nothing. */
  CHECK_CODE(qvAPIModSetIntegerData(handle, sweep, "endless", 1), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(handle, sweep, "settling/time", 0.05), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(handle, sweep, "/dev2/demods/0/sample"), QV_INFO_SUCCESS);
  CHECK_CODE(qvAPIModExecute(handle, sweep), QV_INFO_SUCCESS);
  /* The sweep writes its grid node point by point. */
  deadline = monotonicSeconds() + 60.0;
  while (requestsTo(gridNode, 0.0, 1e12) < 3 && monotonicSeconds() < deadline) {
    sleepMilliseconds(20);
  }
  /* The loop also ends when its deadline passes, so the count is asked again to make sure that the
     sweep was really writing. */
  CHECK(requestsTo(gridNode, 0.0, 1e12) >= 3);

  held.handle = handle;
  CHECK_CODE(pthread_create(&thread, NULL, pollThreeSeconds, &held), 0);
  pthread_mutex_lock(&held.lock);
  /* The loop skips the wait if the thread has already told, and goes back to waiting after a
     wakeup without cause. */
  while (!held.begun) {
    pthread_cond_wait(&held.changed, &held.lock);
  }
  pthread_mutex_unlock(&held.lock);
  /* The poll takes the handle a few instructions after it told; the clear comes well after. */
  sleepMilliseconds(300);
  cleared = monotonicSeconds();
  CHECK_CODE(qvAPIModClear(handle, sweep), QV_INFO_SUCCESS);
  returned = monotonicSeconds();
  /* The join comes before the first look at the thread's results, and it makes sure that the
     thread is done with the lock. */
  CHECK_CODE(pthread_join(thread, NULL), 0);
  CHECK_CODE(held.code, QV_INFO_SUCCESS);
  /* The clear waited for the poll; the sweep wrote nothing after the clear began but the one
   * write that may have been on its way then (a sweep that went on would write a point every
   * 50 ms of the poll's seconds). */
  CHECK(returned >= held.returned);
  /* About 2.7 s of the poll remain when the clear begins. At 50 ms a point, a sweep that went on
     would write some 50 times in that window, far more than the one allowed. */
  CHECK(requestsTo(gridNode, cleared, held.returned) <= 1);
  pthread_cond_destroy(&held.changed);
  pthread_mutex_destroy(&held.lock);
  disconnectAndStop(handle);
}

int main(int argc, char** argv) {
  /* The count is taken from the table's size, so a new test needs only its own line here. */
  static const TestCase cases[] = {
      TEST_CASE(modules_are_made_by_their_c_names_only),
      TEST_CASE(a_cleared_module_is_unknown_to_every_export),
      TEST_CASE(module_exports_need_a_connected_handle),
      TEST_CASE(text_parameters_follow_the_copy_rules),
      TEST_CASE(numbers_and_wrong_types_of_parameters),
      TEST_CASE(module_listings_are_copied_whole_or_not_at_all),
      TEST_CASE(the_node_walk_needs_a_read_and_cuts_long_paths),
      TEST_CASE(data_acquisition_grids_are_read_chunk_by_chunk),
      TEST_CASE(events_belong_to_the_module_that_made_them),
      TEST_CASE(a_clear_behind_another_threads_call_stops_the_module_before_it_waits),
  };
  return runTestCases(cases, sizeof cases / sizeof cases[0], argc, argv);
}
