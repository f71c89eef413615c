/*
 * The C interface of the core library: connection handles, node values, streaming, vectors,
 * transactions and discovery, plus the handle-free library and diagnostics functions. Usable
 * from C99 and C++.
 *
 * Every function that works on a handle returns a QVResult_enum code: 0 on success, the code of
 * the failure otherwise. Pointer arguments are checked first: a required pointer that is null
 * gives QV_ERROR_INVALID_ARGUMENT (0x801F) before the handle is looked at. A handle that is null
 * or not one made by qvAPIInit gives QV_ERROR_CONNECTION (0x800C); qvAPIDestroy and
 * qvAPIGetLastError report such a handle as 0x801F. A handle that has not been connected gives
 * 0x800C from every function that needs the server. After a failed call, qvAPIGetLastError gives
 * the failure text on that handle until the next call on the handle clears or replaces it.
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
 * waits until the one another thread is running on the same handle has returned. Event records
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

/* A connection handle; callers never look inside it. */
typedef struct QVConnectionProxy QVConnectionProxy;

/* ---- Library, handles and diagnostics ---------------------------------------------------- */

/* An uninitialised event record of sizeof(QVEvent) bytes, or NULL when out of memory. */
QVAPI_EXPORT QVEvent* qvAPIAllocateEventEx(void);
/* Frees a record of qvAPIAllocateEventEx; NULL is ignored. */
QVAPI_EXPORT void qvAPIDeallocateEventEx(QVEvent* event);

/* Creates an unconnected handle; 0x8002 when out of memory. */
QVAPI_EXPORT QVResult_enum qvAPIInit(QVConnectionProxy** handle);
/* Disconnects and frees the handle; it must not be used afterwards. */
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

#ifdef __cplusplus
}
#endif

#endif /* VORNAK_QVAPI_H */
