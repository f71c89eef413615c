/*
 * Maps numeric result codes to texts and builds the exceptions that carry both. An exception class
 * hands its name and code to ClientException, which looks up the table text and composes the whole
 * message at construction, so what() needs no lookup later. Numbers from a server or an instrument
 * first pass through conversions that fall back to QV_ERROR_SERVER_INTERNAL. Server failures take
 * one more step, which replaces the success code before the message is built.
 */
#include "foundation/api_error.hpp"

#include <unordered_map>

#include "foundation/enum_range.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

// The local static is filled on the first call, so a lookup made during another file's static
// initialisation also finds a complete table. Keys are plain int, and a code may lack a row:
// 0x4004 has none.
const std::unordered_map<int, std::string>& apiErrorMessages() {
  static const auto& table = neverDestroyed<std::unordered_map<int, std::string>>({
      {0x0000, "Success (no error)"},
      {0x4000, "Warning (general)"},
      {0x4001, "FIFO underrun"},
      {0x4002, "FIFO overflow"},
      {0x4003, "Value or node not found"},
      {0x4005, "Keyword could not be resolved"},
      {0x8000, "Error (general)"},
      {0x8001, "USB communication failed"},
      {0x8002, "Memory allocation failed"},
      {0x8003, "Unable to initialize mutex"},
      {0x8004, "Unable to destroy mutex"},
      {0x8005, "Unable to lock mutex"},
      {0x8006, "Unable to unlock mutex"},
      {0x8007, "Unable to start thread"},
      {0x8008, "Unable to join thread"},
      {0x8009, "Unable to initialize socket"},
      {0x800A, "Unable to connect to socket"},
      {0x800B, "Hostname not found"},
      {0x800C, "Connection invalid"},
      {0x800D, "Command timed out"},
      {0x800E, "Command failed internally"},
      {0x800F, "Command failed on the server"},
      {0x8010, "Provided buffer is too small"},
      {0x8011, "Unable to open file or read from it"},
      {0x8012, "There is already a similar item"},
      {0x8013, "Attempt to set a read-only node"},
      {0x8014, "Device is not visible to the server"},
      {0x8015, "Device is already connected to a different server"},
      {0x8016, "Device does not support the specified interface"},
      {0x8017, "Device connection attempt timed out"},
      {0x8018, "Device already connected over a different interface"},
      {0x8019, "Device needs a firmware upgrade"},
      {0x801A, "Data type mismatch. Trying to get data from a poll event with wrong target data type"},
      {0x801B, "Device not found"},
      {0x801C, "Command or provided arguments combination is not supported within this context"},
      {0x801D, "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused "
               "sessions are closed"},
      {0x801E, "This functionality is not supported on KT5 devices"},
      {0x801F, "Invalid argument received"},
      {0x8020, "Attempt to get a write-only node"},
      {0x9000, "No NACK error - this may indicate a problem in FW or SW, please report"},
      {0x9001, "Requested block address does not belong to any known aperture"},
      {0x9002, "Requested block address belongs to an aperture, but the offset is above the active range"},
      {0x9003, "Requested block address belongs to an aperture, but the offset+length is above the "
               "active range"},
      {0x9004, "Write access attempted to a read-only aperture or a read-only node"},
      {0x9005, "Access to the requested register cannot be handled by the firmware (firmware "
               "configuration error)"},
      {0x9006, "Number of indices requested on a non-indexed vector node"},
      {0x9007, "Vector transfer header error: received less data than the header size"},
      {0x9008, "Vector transfer header error: indicated frame index is greater than the indicated "
               "frame count"},
      {0x9009, "Vector transfer header error: the indicated offset and payload length exceeds the "
               "indicated overall length"},
      {0x900A, "Vector transfer header error: the indicated number of extra words exceeds the "
               "indicated overall length"},
      {0x900B, "Received out-of-sequence frame (may never be reported if we keep the agreement, "
               "that the entire vector transfer has to be ACKed in case its first frame was ACKed)"},
      {0x900C, "Vector transfer error: accessing indexed element outside the current active range"},
      {0x900D, "Vector transfer error: data have different type than expected"},
      {0x900E, "Vector transfer error: data have different length than expected"},
      {0x900F, "Vector transfer error: data have different extra length than expected"},
      {0x9010, "Postponed command execution timeout (e.g. oldest sync command answered on sync "
               "queue overflow)"},
      {0x9011, "The accessed resource is not active (should not be needed)"},
      {0x9012, "The accessed resource is busy (e.g. blocked ELF upload during waveform download)"},
      {0x9013, "The requested action could not be executed for an unknown reason (e.g. filesystem "
               "access error on ELF upload, or device update, broken link to update server...)"},
      {0x9014, "The requested vector read could not be started as there was not enough space in "
               "the intermediate queue"},
      {0x9015, "The device is busy processing the current request"},
      {0x9101, "NACK without payload"},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
  });
  return table;
}

// Built during static initialisation, before any caller can reach the table.
const auto& tableAtLoad = apiErrorMessages();

// Messages show the code in decimal, unlike the hexadecimal table keys: 0x800D appears as 32781.
std::string codeText(QVResult_enum code) { return std::to_string(static_cast<int32_t>(code)); }

}  // namespace

// The enum converts implicitly to int64_t, so both lookups share one path and one fallback text.
const std::string& getApiErrorMessage(QVResult_enum code) { return getApiErrorMessageOfNumber(code); }

const std::string& getApiErrorMessageOfNumber(int64_t code) {
  // Returned by reference, so it needs the same lifetime as the table's strings.
  static const auto& unknownError = neverDestroyed<std::string>("Unknown error code");
  const auto& table = apiErrorMessages();
  // The range check must precede the narrowing cast: 0x100000000 cut to 32 bits is 0 and would
  // find the success text. A number that does not fit and a code without a row both end as
  // table.end(), so one test below covers them.
  auto it = fitsEnum<QVResult_enum>(code) ? table.find(static_cast<int>(code)) : table.end();
  return it == table.end() ? unknownError : it->second;
}

// Decides by value range and does not consult the table: 0x4004 has no row but still counts as a
// warning. Negative values, 0x4006 and the 0x9000 block all give QV_ERROR_GENERAL.
QVResult_enum getApiErrorBase(QVResult_enum code) {
  auto value = static_cast<int32_t>(code);
  if (value == 0) {
    return QV_INFO_SUCCESS;
  }
  if (value >= 0x4000 && value <= 0x4005) {
    return QV_WARNING_GENERAL;
  }
  return QV_ERROR_GENERAL;
}

QVResult_enum toQvResult(uint16_t nack) {
  // Numbers 0 to 21 map onto the unbroken run of rows 0x9000 to 0x9015; 21 is 0x15. A higher limit
  // needs matching table rows, or the new codes read "Unknown error code".
  if (nack <= 21) {
    return static_cast<QVResult_enum>(0x9000 + nack);
  }
  // The top two values are read as negative 16-bit numbers and subtracted: 0xFFFF is -1 and gives
  // 0x9101, 0xFFFE is -2 and gives 0x9102.
  if (nack >= 0xFFFE) {
    return static_cast<QVResult_enum>(0x9100 - static_cast<int16_t>(nack));
  }
  // Covers 22 to 0xFFFD, for which the table has no rows.
  return QV_ERROR_SERVER_INTERNAL;
}

// The check is made on the full 64 bits, before the cast could drop the upper half. Zero gets no
// special treatment here; serverFailure deals with it when an exception is built.
QVResult_enum serverResult(uint64_t code) {
  return fitsEnum<QVResult_enum>(code) ? static_cast<QVResult_enum>(code) : QV_ERROR_SERVER_INTERNAL;
}

// With name X and code 0x800D the message is "X with status code: 32781. Command timed out." The
// final full stop is added here because the table texts do not end in one.
ClientException::ClientException(const std::string& name, QVResult_enum code)
    : QVAPIException(name + " with status code: " + codeText(code) + ". " +
                         getApiErrorMessage(code) + ".",
                     code) {}

// Here a dash precedes the table text, and nothing is added after `extended`. Callers that want a
// closing full stop put it in their own text, as the path and keyword classes do.
ClientException::ClientException(const std::string& name, QVResult_enum code,
                                 const std::string& extended)
    : QVAPIException(name + " with status code: " + codeText(code) + " - " +
                         getApiErrorMessage(code) + ". Extended information: " + extended,
                     code) {}

ApiNotFoundException::ApiNotFoundException()
    : ClientException("QVAPINotFoundException", QV_WARNING_NOTFOUND) {}
// Same class name and code as without a path, so handlers that look at the type or code see no
// difference; the path appears only in the message.
ApiNotFoundException::ApiNotFoundException(const std::string& path)
    : ClientException("QVAPINotFoundException", QV_WARNING_NOTFOUND, "Path '" + path + "'.") {}

ApiInvalidKeywordException::ApiInvalidKeywordException(const std::string& keyword)
    : ClientException("QVAPIInvalidKeywordException", QV_WARNING_INVALID_KEYWORD,
                      "Keyword '" + keyword + "'.") {}

// The table text comes from QV_ERROR_NOT_SUPPORTED, so it is the class name in the message that
// tells of the mismatch.
ApiTypeMismatchException::ApiTypeMismatchException(const std::string& path)
    : ClientException("QVAPITypeMismatchException", QV_ERROR_NOT_SUPPORTED, "Path '" + path + "'.") {}

ApiTimeoutException::ApiTimeoutException() : ClientException("QVAPITimeoutException", QV_ERROR_TIMEOUT) {}

ApiInternalException::ApiInternalException()
    : ClientException("QVAPIInternalException", QV_ERROR_SERVER_INTERNAL) {}
ApiInternalException::ApiInternalException(const std::string& message)
    : ClientException("QVAPIInternalException", QV_ERROR_SERVER_INTERNAL, message) {}

ApiLengthException::ApiLengthException() : ClientException("QVAPILengthException", QV_ERROR_LENGTH) {}
ApiLengthException::ApiLengthException(const std::string& message)
    : ClientException("QVAPILengthException", QV_ERROR_LENGTH, message) {}

namespace {

// An error block may carry 0, the code of success: it is still a failure, of no class the
// server named, and its text says that the code is missing rather than "Success (no error)".
constexpr const char* serverExceptionName = "QVAPIServerException";
// Placed after "Extended information: ", and ends in a full stop so that the server's own message
// can follow as a new sentence.
const char* const noServerCode = "The server reported an error without a code (it gave none).";

// A base class must be initialised by a single expression, so the choice between the two message
// forms is made in this function. Code 0 gives status code 32768, "Error (general)", with
// noServerCode as the extended text.
ClientException serverFailure(QVResult_enum code) {
  if (code == QV_INFO_SUCCESS) {
    return ClientException(serverExceptionName, QV_ERROR_GENERAL, noServerCode);
  }
  return ClientException(serverExceptionName, code);
}

// As above, but the server's message is kept in both cases. For code 0 and the message "busy", the
// extended text is noServerCode, a space and "busy".
ClientException serverFailure(QVResult_enum code, const std::string& message) {
  if (code == QV_INFO_SUCCESS) {
    return ClientException(serverExceptionName, QV_ERROR_GENERAL, std::string(noServerCode) + " " + message);
  }
  return ClientException(serverExceptionName, code, message);
}

}  // namespace

// The base is copied from the finished ClientException, so code() returns the replaced code:
// passing QV_INFO_SUCCESS yields QV_ERROR_GENERAL.
ApiServerException::ApiServerException(QVResult_enum code) : ClientException(serverFailure(code)) {}
ApiServerException::ApiServerException(QVResult_enum code, const std::string& message)
    : ClientException(serverFailure(code, message)) {}

ApiNullPointerException::ApiNullPointerException()
    : ClientException("QVAPINullPointerException", QV_ERROR_GENERAL) {}

ApiConnectionException::ApiConnectionException()
    : ClientException("QVAPIConnectionException", QV_ERROR_CONNECTION) {}
ApiConnectionException::ApiConnectionException(const std::string& message)
    : ClientException("QVAPIConnectionException", QV_ERROR_CONNECTION, message) {}

// Shares QV_ERROR_CONNECTION with ApiConnectionException. Code that sees only the number cannot
// tell them apart; the class and the name in the message can.
ApiLevelException::ApiLevelException() : ClientException("QVAPILevelException", QV_ERROR_CONNECTION) {}

ApiCommandException::ApiCommandException() : ClientException("QVAPICommandException", QV_ERROR_COMMAND) {}

// There is no form without a message, so the text always has an "Extended information" part, even
// if `message` is empty.
ApiSampleLossException::ApiSampleLossException(const std::string& message)
    : ClientException("QVAPISampleLossException", QV_ERROR_SAMPLE_LOSS, message) {}

}  // namespace vornak
