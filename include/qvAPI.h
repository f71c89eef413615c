/*
 * The C interface of the core library: connection handles, node values, streaming, vectors,
 * transactions, measurement modules and discovery, plus the handle-free library and
 * diagnostics functions. Usable from C99 and C++.
 *
 * Every function that works on a handle returns a QVResult_enum code: 0 on success, the code of
 * the failure otherwise. Pointer arguments are checked first: a required pointer that is null
 * gives QV_ERROR_INVALID_ARGUMENT (0x801F) before the handle is looked at. A handle that is null,
 * not one made by qvAPIInit, or destroyed gives QV_ERROR_CONNECTION (0x800C); qvAPIDestroy and
 * qvAPIGetLastError report such a handle as 0x801F. A handle that is not connected (never
 * connected, after a failed connect, or after qvAPIDisconnect) gives 0x800C from every function
 * that needs the server, module functions included. After a failed call, qvAPIGetLastError gives
 * that call's failure text (a null argument and a buffer too small included) on that handle until
 * the next call on the handle clears or replaces it.
 *
 * Texts are copied into caller buffers by two rules:
 *  - sized copy (functions with a length out-parameter): the length is set to the number of
 *    characters plus the terminator; a buffer smaller than that gives QV_ERROR_LENGTH (0x8010)
 *    and stays untouched, so the caller can retry with a buffer of the reported length;
 *  - bounded copy (functions without a length): the text needs at least its length + 1 bytes;
 *    a smaller buffer gives 0x8010 and stays untouched; on success the whole buffer is written,
 *    the text followed by NULs.
 * Narrow value texts are taken up to their first NUL, at most 65536 bytes; wide texts are
 * NUL-terminated arrays of 32-bit wchar_t code points, sent as UTF-8 of at most 65536 bytes.
 *
 * One handle may be used from several threads; operations on it are serialised, so a call
 * waits until the one another thread is running on the same handle has returned. It may also be
 * destroyed while other threads still use it (see qvAPIDestroy). Event records
 * passed to qvAPIPollDataEx belong to the caller and are written only while the call runs.
 */
#ifndef VORNAK_QVAPI_H
#define VORNAK_QVAPI_H

#include <stddef.h>
#include <stdint.h>

#include "qvResult.h"
#include "qvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QVAPI_EXPORT __attribute__((visibility("default")))
#else
#define QVAPI_EXPORT
#endif

/* ---- Module result records ---------------------------------------------------------------- */

/* Result records end in a flexible array of points; C++ compilers accept it as an extension. */
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#define QVAPI_POINTS(type, name) type name[]
#elif defined(__cplusplus) && defined(__GNUC__)
#define QVAPI_POINTS(type, name) __extension__ type name[]
#else
#define QVAPI_POINTS(type, name) type name[]
#endif

/* One sweep point of double-valued nodes (sample format 0). */
typedef struct QVSweeperDoubleSample {
  double grid;
  double bandwidth;
  uint64_t count;
  double value;
  double stddev;
  double pwr;
} QVSweeperDoubleSample;

/* One sweep point of demodulator data (sample format 1): the sweep parameters, then mean,
 * standard deviation and mean power of each quantity. */
typedef struct QVSweeperDemodSample {
  double grid;
  double bandwidth;
  uint64_t count;
  double tc;
  double tcmeas;
  double settling;
  uint64_t settimestamp;
  uint64_t nexttimestamp;
  double x, xstddev, xpwr;
  double y, ystddev, ypwr;
  double r, rstddev, rpwr;
  double phase, phasestddev, phasepwr;
  double frequency, frequencystddev, frequencypwr;
  double auxin0, auxin0stddev, auxin0pwr;
  double auxin1, auxin1stddev, auxin1pwr;
} QVSweeperDemodSample;

/* One sweep point of impedance data (sample format 2). */
typedef struct QVSweeperImpedanceSample {
  double grid;
  double bandwidth;
  uint64_t count;
  double tc;
  double tcmeas;
  double settling;
  uint64_t settimestamp;
  uint64_t nexttimestamp;
  double realz, realzstddev, realzpwr;
  double imagz, imagzstddev, imagzpwr;
  double absz, abszstddev, abszpwr;
  double phasez, phasezstddev, phasezpwr;
  double frequency, frequencystddev, frequencypwr;
  double param0, param0stddev, param0pwr;
  double param1, param1stddev, param1pwr;
  double drive, drivestddev, drivepwr;
  double bias, biasstddev, biaspwr;
  uint32_t flags;
  uint32_t reserved;
} QVSweeperImpedanceSample;

/* Value type 64. `sampleformat` selects which of the point records follow the head. */
typedef struct QVSweeperWave {
  uint64_t timestamp;
  uint64_t samplecount; /* number of points */
  uint8_t flags;
  uint8_t sampleformat; /* 0 double, 1 demodulator, 2 impedance */
  uint8_t sweepmode;
  uint8_t bandwidthmode;
  uint8_t reserved[12];
  /* `samplecount` records of the sample format: QVSweeperDoubleSample, QVSweeperDemodSample or
   * QVSweeperImpedanceSample */
  QVAPI_POINTS(uint8_t, data);
} QVSweeperWave;

typedef struct QVSpectrumSample {
  double grid;
  double filter;
  double x;
  double y;
  double r;
} QVSpectrumSample;

/* Value type 65. */
typedef struct QVSpectrumWave {
  uint64_t timestamp;
  uint64_t samplecount; /* number of points */
  uint8_t flags;
  uint8_t sampleformat;
  uint8_t spectrummode;
  uint8_t window;
  uint8_t reserved[12];
  double bandwidth;
  double rate;
  double center;
  double resolution;
  double aliasingreject;
  double nenbw;
  double overlap;
  QVAPI_POINTS(QVSpectrumSample, data);
} QVSpectrumWave;

typedef struct QVAdvisorSample {
  double grid;
  double x;
  double y;
} QVAdvisorSample;

/* Value type 66. */
typedef struct QVAdvisorWave {
  uint64_t timestamp;
  uint64_t samplecount; /* number of points */
  uint8_t flags;
  uint8_t sampleformat;
  uint8_t reserved[14];
  QVAPI_POINTS(QVAdvisorSample, data);
} QVAdvisorWave;

#undef QVAPI_POINTS
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif

/* Typed views of the values of a module event. */
typedef union QVModuleEventValues {
  void* untyped;
  QVEventRecords records; /* the records that polled events carry */
  QVSweeperWave* sweeperWave;
  QVSpectrumWave* spectrumWave;
  QVAdvisorWave* advisorWave;
} QVModuleEventValues;

/* One chunk of a module result node, in one block that belongs to the module. The values
 * follow the head directly, at offset sizeof(QVModuleEvent); from `valueType` to `value` the
 * head has the layout of a QVEvent's, so values are read the same way. The block must only be
 * freed with qvAPIModEventDeallocate. */
typedef struct QVModuleEvent {
  uint64_t allocatedSize;      /* of the whole block, in bytes */
  QVChunkHeader* header;       /* always &chunkHeader */
  uint32_t valueType;          /* a QVValueType_enum code; 0 when the event carries nothing */
  uint32_t count;              /* number of records (or values) */
  char path[QV_EVENT_PATH_SIZE]; /* NUL-terminated, at most 255 characters */
  QVModuleEventValues value;   /* always the byte after the head */
  QVChunkHeader chunkHeader;
} QVModuleEvent;

/* Layout checks; C99 has no _Static_assert, so there a negative array size stops the build. */
#if defined(__cplusplus)
#define QVAPI_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QVAPI_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define QVAPI_STATIC_ASSERT(condition, name) typedef char qvapi_layout_check_##name[(condition) ? 1 : -1]
#endif
#define QVAPI_CHECK_SIZE(type, size) QVAPI_STATIC_ASSERT(sizeof(type) == (size), size_of_##type)
#define QVAPI_CHECK_OFFSET(type, field, offset) \
  QVAPI_STATIC_ASSERT(offsetof(type, field) == (offset), offset_of_##type##_##field)

QVAPI_CHECK_SIZE(QVModuleEvent, 472);
QVAPI_CHECK_OFFSET(QVModuleEvent, header, 8);
QVAPI_CHECK_OFFSET(QVModuleEvent, valueType, 16);
QVAPI_CHECK_OFFSET(QVModuleEvent, count, 20);
QVAPI_CHECK_OFFSET(QVModuleEvent, path, 24);
QVAPI_CHECK_OFFSET(QVModuleEvent, value, 280);
QVAPI_CHECK_OFFSET(QVModuleEvent, chunkHeader, 288);

QVAPI_CHECK_SIZE(QVSweeperDoubleSample, 48);
QVAPI_CHECK_OFFSET(QVSweeperDoubleSample, count, 16);
QVAPI_CHECK_OFFSET(QVSweeperDoubleSample, pwr, 40);
QVAPI_CHECK_SIZE(QVSweeperDemodSample, 232);
QVAPI_CHECK_OFFSET(QVSweeperDemodSample, settimestamp, 48);
QVAPI_CHECK_OFFSET(QVSweeperDemodSample, x, 64);
QVAPI_CHECK_OFFSET(QVSweeperDemodSample, y, 88);
QVAPI_CHECK_OFFSET(QVSweeperDemodSample, frequency, 160);
QVAPI_CHECK_OFFSET(QVSweeperDemodSample, auxin1pwr, 224);
QVAPI_CHECK_SIZE(QVSweeperImpedanceSample, 288);
QVAPI_CHECK_OFFSET(QVSweeperImpedanceSample, realz, 64);
QVAPI_CHECK_OFFSET(QVSweeperImpedanceSample, biaspwr, 272);
QVAPI_CHECK_OFFSET(QVSweeperImpedanceSample, flags, 280);
QVAPI_CHECK_OFFSET(QVSweeperWave, sampleformat, 17);
QVAPI_CHECK_OFFSET(QVSweeperWave, bandwidthmode, 19);
QVAPI_CHECK_OFFSET(QVSweeperWave, reserved, 20);
QVAPI_CHECK_OFFSET(QVSweeperWave, data, 32);

QVAPI_CHECK_SIZE(QVSpectrumSample, 40);
QVAPI_CHECK_OFFSET(QVSpectrumWave, window, 19);
QVAPI_CHECK_OFFSET(QVSpectrumWave, bandwidth, 32);
QVAPI_CHECK_OFFSET(QVSpectrumWave, overlap, 80);
QVAPI_CHECK_OFFSET(QVSpectrumWave, data, 88);

QVAPI_CHECK_SIZE(QVAdvisorSample, 24);
QVAPI_CHECK_OFFSET(QVAdvisorWave, sampleformat, 17);
QVAPI_CHECK_OFFSET(QVAdvisorWave, reserved, 18);
QVAPI_CHECK_OFFSET(QVAdvisorWave, data, 32);

#undef QVAPI_CHECK_OFFSET
#undef QVAPI_CHECK_SIZE
#undef QVAPI_STATIC_ASSERT

/* A connection handle; callers never look inside it. */
typedef struct QVConnectionProxy QVConnectionProxy;

/* ---- Library, handles and diagnostics ---------------------------------------------------- */

/* An uninitialised event record of sizeof(QVEvent) bytes, or NULL when out of memory. */
QVAPI_EXPORT QVEvent* qvAPIAllocateEventEx(void);
/* Frees a record of qvAPIAllocateEventEx; NULL is ignored. */
QVAPI_EXPORT void qvAPIDeallocateEventEx(QVEvent* event);

/* Creates an unconnected handle; 0x8002 when out of memory. */
QVAPI_EXPORT QVResult_enum qvAPIInit(QVConnectionProxy** handle);
/* Disconnects and frees the handle. Calls that other threads are running on it when it is
 * destroyed are stopped: their waits (for the server's answer, for a poll's data, for the call
 * of another thread) end within about 50 ms, and they give 0x800C. qvAPIDestroy returns once
 * they have returned and the handle's modules and connections have ended. Every call on the
 * handle that starts after qvAPIDestroy has begun gives 0x800C (qvAPIDestroy and
 * qvAPIGetLastError: 0x801F); a handle value is never given out again. */
QVAPI_EXPORT QVResult_enum qvAPIDestroy(QVConnectionProxy* handle);

/* Connects at API level 1. Connecting a connected handle replaces its connection; a failed
 * connect leaves the handle unconnected but usable. */
QVAPI_EXPORT QVResult_enum qvAPIConnect(QVConnectionProxy* handle, const char* host,
                                        uint16_t port);
/* Connects at the given API level. `implementation` is NULL or one of the names that
 * qvAPIListImplementations reports (case-sensitive); another name gives 0x800C. */
QVAPI_EXPORT QVResult_enum qvAPIConnectEx(QVConnectionProxy* handle, const char* host,
                                          uint16_t port, QVAPIVersion_enum level,
                                          const char* implementation);
/* Ends the connection; the handle can be connected again. */
QVAPI_EXPORT QVResult_enum qvAPIDisconnect(QVConnectionProxy* handle);
/* The API level negotiated with the server. */
QVAPI_EXPORT QVResult_enum qvAPIGetConnectionAPILevel(QVConnectionProxy* handle,
                                                      QVAPIVersion_enum* level);

/* Static texts, valid for the life of the library: the release ("major.minor") and the
 * source revision (40 hexadecimal digits). */
QVAPI_EXPORT QVResult_enum qvAPIGetVersion(const char** version);
QVAPI_EXPORT QVResult_enum qvAPIGetCommitHash(const char** commitHash);
/* The release packed as major * 10^7 + minor * 10^5 + build. */
QVAPI_EXPORT QVResult_enum qvAPIGetRevision(unsigned int* revision);
/* The names of the implementations, one per line. The buffer must be longer than the text and
 * its terminator; otherwise 0x8010. */
QVAPI_EXPORT QVResult_enum qvAPIListImplementations(char* buffer, unsigned int bufferSize);
/* The static text of a result code ("Unknown error code" for codes without one) and, when
 * `base` is not NULL, its class: 0 success, 0x4000 warning, 0x8000 error. */
QVAPI_EXPORT QVResult_enum qvAPIGetError(QVResult_enum resultCode, const char** text, int* base);
/* The failure text of the last call on the handle (bounded copy); empty after a successful
 * call. Never changes the stored text. */
QVAPI_EXPORT QVResult_enum qvAPIGetLastError(QVConnectionProxy* handle, char* buffer,
                                             unsigned int bufferSize);

/* Starts the process log ("qvAPI") and sets its level: 0 trace, 1 debug, 2 info, 3 status,
 * 4 warning, 5 error, 6 fatal. */
QVAPI_EXPORT void qvAPISetDebugLevel(int severity);
/* Writes one record of that severity to the process log; NULL writes nothing. */
QVAPI_EXPORT void qvAPIWriteDebugLog(int severity, const char* message);
/* An instrument time stamp (ticks of the 210 MHz clock) in seconds. */
QVAPI_EXPORT double qvAPISecondsTimeStamp(uint64_t timestamp);

/* Loads a MEM program file (hexadecimal bytes, "@" address markers, C and C++ comments) into a
 * zeroed buffer. Returns 0, 0x8011 when the file cannot be read, 0x800E on malformed content or
 * 0x8010 when the content runs past the buffer; `bytesUsed` (may be NULL) receives the highest
 * offset written + 1. */
QVAPI_EXPORT int ReadMEMFile(const char* filename, char* buffer, uint32_t bufferSize,
                             int* bytesUsed);

/* ---- Devices and node values ------------------------------------------------------------- */

/* The paths that match the expression, separated by "\n" (bounded copy). */
QVAPI_EXPORT QVResult_enum qvAPIListNodes(QVConnectionProxy* handle, const char* path,
                                          char* buffer, unsigned int bufferSize, uint32_t flags);
/* The matching nodes and their descriptions as one JSON object (bounded copy). */
QVAPI_EXPORT QVResult_enum qvAPIListNodesJSON(QVConnectionProxy* handle, const char* path,
                                              char* buffer, unsigned int bufferSize,
                                              uint32_t flags);

QVAPI_EXPORT QVResult_enum qvAPIUpdateDevices(QVConnectionProxy* handle);
/* `parameters` may be NULL. */
QVAPI_EXPORT QVResult_enum qvAPIConnectDevice(QVConnectionProxy* handle, const char* serial,
                                              const char* deviceInterface,
                                              const char* parameters);
/* A NULL serial is sent as an empty one. */
QVAPI_EXPORT QVResult_enum qvAPIDisconnectDevice(QVConnectionProxy* handle, const char* serial);
/* Returns when all earlier settings have taken effect. */
QVAPI_EXPORT QVResult_enum qvAPISync(QVConnectionProxy* handle);
QVAPI_EXPORT QVResult_enum qvAPIEchoDevice(QVConnectionProxy* handle, const char* serial);

/* Reads. Out-parameters are written only on success. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueD(QVConnectionProxy* handle, const char* path,
                                          double* value);
QVAPI_EXPORT QVResult_enum qvAPIGetValueI(QVConnectionProxy* handle, const char* path,
                                          int64_t* value);
QVAPI_EXPORT QVResult_enum qvAPIGetComplexData(QVConnectionProxy* handle, const char* path,
                                               double* real, double* imag);
QVAPI_EXPORT QVResult_enum qvAPIGetDemodSample(QVConnectionProxy* handle, const char* path,
                                               QVDemodSample* sample);
QVAPI_EXPORT QVResult_enum qvAPIGetDIOSample(QVConnectionProxy* handle, const char* path,
                                             QVDIOSample* sample);
QVAPI_EXPORT QVResult_enum qvAPIGetAuxInSample(QVConnectionProxy* handle, const char* path,
                                               QVAuxInSample* sample);
/* `length` receives the number of bytes (no terminator); a smaller buffer gives 0x8010. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueB(QVConnectionProxy* handle, const char* path,
                                          unsigned char* buffer, unsigned int* length,
                                          unsigned int bufferSize);
/* Sized copy; length and buffer size count characters. The Unicode form decodes the node's
 * UTF-8 text and drops what is not valid UTF-8. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueString(QVConnectionProxy* handle, const char* path,
                                               char* buffer, unsigned int* length,
                                               unsigned int bufferSize);
QVAPI_EXPORT QVResult_enum qvAPIGetValueStringUnicode(QVConnectionProxy* handle,
                                                      const char* path, wchar_t* buffer,
                                                      unsigned int* length,
                                                      unsigned int bufferSize);

/* Sets; they return when the server has acknowledged. */
QVAPI_EXPORT QVResult_enum qvAPISetValueD(QVConnectionProxy* handle, const char* path,
                                          double value);
QVAPI_EXPORT QVResult_enum qvAPISetValueI(QVConnectionProxy* handle, const char* path,
                                          int64_t value);
QVAPI_EXPORT QVResult_enum qvAPISetComplexData(QVConnectionProxy* handle, const char* path,
                                               double real, double imag);
QVAPI_EXPORT QVResult_enum qvAPISetValueB(QVConnectionProxy* handle, const char* path,
                                          const unsigned char* bytes, unsigned int length);
QVAPI_EXPORT QVResult_enum qvAPISetValueString(QVConnectionProxy* handle, const char* path,
                                               const char* text);
QVAPI_EXPORT QVResult_enum qvAPISetValueStringUnicode(QVConnectionProxy* handle,
                                                      const char* path, const wchar_t* text);

/* Synchronous sets wait for the device. The numeric forms write back the value the device
 * applied. The byte form sets `length` bytes, then copies them back when `bufferSize` holds
 * them and gives 0x8010 (after setting) when it does not. */
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueD(QVConnectionProxy* handle, const char* path,
                                              double* value);
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueI(QVConnectionProxy* handle, const char* path,
                                              int64_t* value);
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueB(QVConnectionProxy* handle, const char* path,
                                              unsigned char* bytes, unsigned int* length,
                                              unsigned int bufferSize);
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueString(QVConnectionProxy* handle, const char* path,
                                                   const char* text);
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueStringUnicode(QVConnectionProxy* handle,
                                                          const char* path,
                                                          const wchar_t* text);

/* Asynchronous sets return without waiting for a reply. */
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetDoubleData(QVConnectionProxy* handle, const char* path,
                                                   double value);
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetIntegerData(QVConnectionProxy* handle,
                                                    const char* path, int64_t value);
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetByteArray(QVConnectionProxy* handle, const char* path,
                                                  const unsigned char* bytes,
                                                  unsigned int length);
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetString(QVConnectionProxy* handle, const char* path,
                                               const char* text);
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetStringUnicode(QVConnectionProxy* handle,
                                                      const char* path, const wchar_t* text);

/* ---- Subscriptions and polling ------------------------------------------------------------ */

QVAPI_EXPORT QVResult_enum qvAPISubscribe(QVConnectionProxy* handle, const char* path);
QVAPI_EXPORT QVResult_enum qvAPIUnSubscribe(QVConnectionProxy* handle, const char* path);
/* Asks for the node's current value to arrive once through a later poll. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueAsPollData(QVConnectionProxy* handle, const char* path);
/* Waits up to `timeoutMilliseconds` for the next block of values of one node. Nothing in time
 * is no failure: the result is 0 with value type and count 0. */
QVAPI_EXPORT QVResult_enum qvAPIPollDataEx(QVConnectionProxy* handle, QVEvent* event,
                                           uint32_t timeoutMilliseconds);
/* The tagged forms return once the command is sent. Where the server supports them, its reply
 * arrives through a later poll as a value-type-50 event (QVAsyncReply) carrying the tag. */
QVAPI_EXPORT QVResult_enum qvAPIAsyncSubscribe(QVConnectionProxy* handle, const char* path,
                                               uint32_t tag);
QVAPI_EXPORT QVResult_enum qvAPIAsyncUnSubscribe(QVConnectionProxy* handle, const char* path,
                                                 uint32_t tag);
QVAPI_EXPORT QVResult_enum qvAPIAsyncGetValueAsPollData(QVConnectionProxy* handle,
                                                        const char* path, uint32_t tag);

/* ---- Vectors and transactions ------------------------------------------------------------ */

/* `elementType` is a QVVectorElementType_enum code; the data are read during the call only.
 * Wildcard paths are refused with 0x800F. */
QVAPI_EXPORT QVResult_enum qvAPISetVector(QVConnectionProxy* handle, const char* path,
                                          const void* vector, uint8_t elementType,
                                          uint64_t numElements);
/* The sets between begin and end form one transaction where the server supports them;
 * elsewhere begin and end do nothing and each set takes effect at once. */
QVAPI_EXPORT QVResult_enum qvAPIBeginTransaction(QVConnectionProxy* handle);
QVAPI_EXPORT QVResult_enum qvAPIEndTransaction(QVConnectionProxy* handle);
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetInt(QVConnectionProxy* handle,
                                                    const char* path, int64_t value);
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetDouble(QVConnectionProxy* handle,
                                                       const char* path, double value);
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetComplex(QVConnectionProxy* handle,
                                                        const char* path, double real,
                                                        double imag);
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetBytes(QVConnectionProxy* handle,
                                                      const char* path, const uint8_t* bytes,
                                                      uint32_t length);
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetVector(QVConnectionProxy* handle,
                                                       const char* path, const void* vector,
                                                       uint8_t elementType,
                                                       uint64_t numElements);

/* ---- Measurement modules ------------------------------------------------------------------ */

/* Modules run on a connected handle and are reached by a 64-bit module handle, valid until
 * qvAPIModClear or until the connection handle disconnects, connects again or is destroyed.
 * An unknown module handle gives 0x8000. Paths are relative to the module (for example
 * "grid/cols") unless they name device nodes ("/dev1234/demods/0/sample.x"). */

/* Makes a module by name: "sweep", "zoomFFT", "trigger", "pllAdvisor", "pidAdvisor",
 * "deviceSettings", "precompensationAdvisor", "saveEngine", "awgModule", "impedanceModule",
 * "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule" or "quantumAnalyzerModule".
 * Another name gives 0x4003 and leaves `module` as it was. */
QVAPI_EXPORT QVResult_enum qvAPIModCreate(QVConnectionProxy* handle, uint64_t* module,
                                          const char* name);
/* Stops the module and frees it with every event it still holds. */
QVAPI_EXPORT QVResult_enum qvAPIModClear(QVConnectionProxy* handle, uint64_t module);

/* Parameter sets. Texts are taken up to their NUL (at most 65536 bytes), byte arrays exactly;
 * wide texts are stored as UTF-8. */
QVAPI_EXPORT QVResult_enum qvAPIModSetDoubleData(QVConnectionProxy* handle, uint64_t module,
                                                 const char* path, double value);
QVAPI_EXPORT QVResult_enum qvAPIModSetIntegerData(QVConnectionProxy* handle, uint64_t module,
                                                  const char* path, int64_t value);
QVAPI_EXPORT QVResult_enum qvAPIModSetByteArray(QVConnectionProxy* handle, uint64_t module,
                                                const char* path, const unsigned char* bytes,
                                                unsigned int length);
QVAPI_EXPORT QVResult_enum qvAPIModSetString(QVConnectionProxy* handle, uint64_t module,
                                             const char* path, const char* text);
QVAPI_EXPORT QVResult_enum qvAPIModSetStringUnicode(QVConnectionProxy* handle, uint64_t module,
                                                    const char* path, const wchar_t* text);
/* `elementType` is a QVVectorElementType_enum code; the elements are read during the call. */
QVAPI_EXPORT QVResult_enum qvAPIModSetVector(QVConnectionProxy* handle, uint64_t module,
                                             const char* path, const void* vector,
                                             QVVectorElementType_enum elementType,
                                             unsigned int numElements);

/* Parameter reads. The string forms are sized copies (`length` counts characters and the
 * terminator). The vector form takes the buffer's size in bytes in `bufferSize`; when the
 * vector does not fit it gives 0x8010 with the size needed there, a count of 0 and the type. */
QVAPI_EXPORT QVResult_enum qvAPIModGetInteger(QVConnectionProxy* handle, uint64_t module,
                                              const char* path, int64_t* value);
QVAPI_EXPORT QVResult_enum qvAPIModGetDouble(QVConnectionProxy* handle, uint64_t module,
                                             const char* path, double* value);
QVAPI_EXPORT QVResult_enum qvAPIModGetString(QVConnectionProxy* handle, uint64_t module,
                                             const char* path, char* buffer,
                                             unsigned int* length, unsigned int bufferSize);
QVAPI_EXPORT QVResult_enum qvAPIModGetStringUnicode(QVConnectionProxy* handle, uint64_t module,
                                                    const char* path, wchar_t* buffer,
                                                    unsigned int* length,
                                                    unsigned int bufferSize);
QVAPI_EXPORT QVResult_enum qvAPIModGetVector(QVConnectionProxy* handle, uint64_t module,
                                             const char* path, void* buffer,
                                             unsigned int* bufferSize,
                                             QVVectorElementType_enum* elementType,
                                             unsigned int* numElements);

/* The module's nodes that match the expression, joined by "\n" or as one JSON object
 * (bounded copy). */
QVAPI_EXPORT QVResult_enum qvAPIModListNodes(QVConnectionProxy* handle, uint64_t module,
                                             const char* path, char* buffer,
                                             unsigned int bufferSize, uint32_t flags);
QVAPI_EXPORT QVResult_enum qvAPIModListNodesJSON(QVConnectionProxy* handle, uint64_t module,
                                                 const char* path, char* buffer,
                                                 unsigned int bufferSize, uint32_t flags);

/* Work. */
QVAPI_EXPORT QVResult_enum qvAPIModSubscribe(QVConnectionProxy* handle, uint64_t module,
                                             const char* path);
QVAPI_EXPORT QVResult_enum qvAPIModUnSubscribe(QVConnectionProxy* handle, uint64_t module,
                                               const char* path);
QVAPI_EXPORT QVResult_enum qvAPIModExecute(QVConnectionProxy* handle, uint64_t module);
QVAPI_EXPORT QVResult_enum qvAPIModTrigger(QVConnectionProxy* handle, uint64_t module);
QVAPI_EXPORT QVResult_enum qvAPIModFinish(QVConnectionProxy* handle, uint64_t module);
/* 1 when the module's work has finished, else 0. */
QVAPI_EXPORT QVResult_enum qvAPIModFinished(QVConnectionProxy* handle, uint64_t module,
                                            uint64_t* finished);
QVAPI_EXPORT QVResult_enum qvAPIModProgress(QVConnectionProxy* handle, uint64_t module,
                                            double* progress);
QVAPI_EXPORT QVResult_enum qvAPIModSave(QVConnectionProxy* handle, uint64_t module,
                                        const char* fileName);

/* Results, read node by node and chunk by chunk:
 *   qvAPIModRead(h, m, "");                         results and parameters; a non-empty path
 *                                                   reads the matching parameters instead
 *   while (qvAPIModNextNode(h, m, path, sizeof path, &type, &chunks) != 0x4003)
 *     for (i = 0; i < chunks; ++i) qvAPIModGetChunk(h, m, i, &event);
 *   qvAPIModEventDeallocate(h, m, event);
 * NextNode walks the read result in path order and gives 0x4003 after the last node (and
 * before any read). It writes the chunk count, the value type and the path, the path cut to
 * the buffer and NUL-terminated; a cut path gives 0x8010. GetChunk keeps one event per caller
 * pointer: a NULL pointer gets a new event, an event too small is replaced (its old address is
 * then invalid). An index at or beyond the node's chunk count gives 0x801F; an event that is
 * not one of this module's gives 0x8002. Vector nodes give no event: the pointer stays as it
 * was, and an event it names is marked empty (value type and count 0). */
QVAPI_EXPORT QVResult_enum qvAPIModRead(QVConnectionProxy* handle, uint64_t module,
                                        const char* path);
QVAPI_EXPORT QVResult_enum qvAPIModNextNode(QVConnectionProxy* handle, uint64_t module,
                                            char* path, unsigned int bufferSize,
                                            QVValueType_enum* valueType, uint64_t* chunks);
QVAPI_EXPORT QVResult_enum qvAPIModGetChunk(QVConnectionProxy* handle, uint64_t module,
                                            uint64_t chunkIndex, QVModuleEvent** event);
QVAPI_EXPORT QVResult_enum qvAPIModEventDeallocate(QVConnectionProxy* handle, uint64_t module,
                                                   QVModuleEvent* event);

/* ---- Discovery ---------------------------------------------------------------------------- */

/* Devices on the local network and the properties they announce; no connection needed. The
 * first discovery call on a handle makes its discovery object, which remembers the devices
 * that FindAll and Find on this handle have seen: Get and the value getters know those only.
 * Find, Get and GetValueS report a null or foreign handle as 0x801F. Discovery calls on one
 * handle run one at a time; FindAll and Find wait for answers for about two seconds.
 *
 * Texts returned by address belong to the handle and stay valid until the next Find on it
 * (which drops them whether it succeeds or not) or until the handle is destroyed. Get and
 * GetValueS answer a repeated question about the same device id (as given) and property from
 * this store, with the same address. */

/* The ids of the devices that data servers announce, joined by "\n" (bounded copy). */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryFindAll(QVConnectionProxy* handle, char* buffer,
                                                 uint32_t bufferSize);
/* The device id of an address: a serial ("dev1234"), a device name with optional family
 * prefix, domain and port, or a host name or IP address with port. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryFind(QVConnectionProxy* handle,
                                              const char* deviceAddress, const char** deviceId);
/* All properties of a device as one JSON object. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGet(QVConnectionProxy* handle, const char* deviceId,
                                             const char** propertiesJson);
/* One property: integers "timestamp", "serverport", "apilevel", "discoverable", "available",
 * "statusflags", "minclientrev", "firmwarerev", "minserverrev"; texts "deviceid",
 * "devicetype", "serveraddress", "interfaces", "connected", "owner", "status", "options",
 * "serverversion" (lists joined by "\n"). Names are case-sensitive; a name of the other kind
 * gives 0x800E. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGetValueI(QVConnectionProxy* handle,
                                                   const char* deviceId,
                                                   const char* propertyName, int64_t* value);
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGetValueS(QVConnectionProxy* handle,
                                                   const char* deviceId,
                                                   const char* propertyName,
                                                   const char** value);

/* ---- Compiling sequencer programs ------------------------------------------------------- */

/* The result of a compilation. The library owns the buffers: it frees a field's old buffer
 * whenever it stores a new one, so one record serves any number of compilations. */
typedef struct QVCompileResult {
  /* The program image; NULL when there is none. */
  uint8_t* elf;
  /* Bytes at `elf`, a multiple of 4; 0 when there is none. */
  uint32_t elfSize;
  /* NUL-terminated JSON: {"messages": report, "maxelfsize": n} after a success,
   * {"messages": "Error: " + failure} after a failure; NULL before the first compilation. */
  char* extra;
} QVCompileResult;

/* An empty record (all fields NULL or 0), or NULL when out of memory. */
QVAPI_EXPORT QVCompileResult* qvAPIAllocateCompileResult(void);
/* Frees the record and its buffers; NULL is ignored. */
QVAPI_EXPORT void qvAPIDeallocateCompileResult(QVCompileResult* result);
/* Compiles a Mivo program for AWG core `awgIndex` of a `deviceType` instrument (for example
 * "PBAWG8") without a server. `options` holds the instrument's options, one per line, or is
 * NULL for none; `parameters` is a JSON object of settings ("samplerate", "sequencer",
 * "wavepath", "waveforms", "filename") or NULL for none. A NULL `sourceCode`, `deviceType` or
 * `result` gives 0x801F and leaves `result` unchanged; refused settings give 0x801F and a
 * failed compilation 0x8000, both with the failure text in `extra`. */
QVAPI_EXPORT QVResult_enum qvAPICompileMivo(const char* sourceCode, const char* deviceType,
                                            const char* options, uint32_t awgIndex,
                                            const char* parameters, QVCompileResult* result);

/* Asked while a compilation runs, on the compiling thread, with the `context` given to the
 * call; a non-zero answer stops the compilation. */
typedef int (*QVCompileCancelCallback)(void* context);
/* qvAPICompileMivo that can be stopped: `cancel` (or NULL for never) is asked every few
 * milliseconds, at every stage of the compilation. When it answers non-zero the call gives
 * 0x8000 with "Compilation cancelled" in `extra` and no image. */
QVAPI_EXPORT QVResult_enum qvAPICompileMivoCancellable(const char* sourceCode,
                                                       const char* deviceType,
                                                       const char* options, uint32_t awgIndex,
                                                       const char* parameters,
                                                       QVCompileResult* result,
                                                       QVCompileCancelCallback cancel,
                                                       void* context);

#ifdef __cplusplus
}
#endif

#endif /* VORNAK_QVAPI_H */
