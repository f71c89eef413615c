#include "foundation/api_error.hpp"

#include <gtest/gtest.h>

namespace vornak {
namespace {

struct Row {
  int code;
  const char* message;
};

// Every row of the result-code table, as callers of the C interface read them.
const Row table[] = {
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
    {0x801D, "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused sessions are closed"},
    {0x801E, "This functionality is not supported on KT5 devices"},
    {0x801F, "Invalid argument received"},
    {0x8020, "Attempt to get a write-only node"},
    {0x9000, "No NACK error - this may indicate a problem in FW or SW, please report"},
    {0x9001, "Requested block address does not belong to any known aperture"},
    {0x9002, "Requested block address belongs to an aperture, but the offset is above the active range"},
    {0x9003, "Requested block address belongs to an aperture, but the offset+length is above the active range"},
    {0x9004, "Write access attempted to a read-only aperture or a read-only node"},
    {0x9005, "Access to the requested register cannot be handled by the firmware (firmware configuration error)"},
    {0x9006, "Number of indices requested on a non-indexed vector node"},
    {0x9007, "Vector transfer header error: received less data than the header size"},
    {0x9008, "Vector transfer header error: indicated frame index is greater than the indicated frame count"},
    {0x9009, "Vector transfer header error: the indicated offset and payload length exceeds the indicated overall length"},
    {0x900A, "Vector transfer header error: the indicated number of extra words exceeds the indicated overall length"},
    {0x900B, "Received out-of-sequence frame (may never be reported if we keep the agreement, that the entire vector "
             "transfer has to be ACKed in case its first frame was ACKed)"},
    {0x900C, "Vector transfer error: accessing indexed element outside the current active range"},
    {0x900D, "Vector transfer error: data have different type than expected"},
    {0x900E, "Vector transfer error: data have different length than expected"},
    {0x900F, "Vector transfer error: data have different extra length than expected"},
    {0x9010, "Postponed command execution timeout (e.g. oldest sync command answered on sync queue overflow)"},
    {0x9011, "The accessed resource is not active (should not be needed)"},
    {0x9012, "The accessed resource is busy (e.g. blocked ELF upload during waveform download)"},
    {0x9013, "The requested action could not be executed for an unknown reason (e.g. filesystem access error on ELF "
             "upload, or device update, broken link to update server...)"},
    {0x9014, "The requested vector read could not be started as there was not enough space in the intermediate queue"},
    {0x9015, "The device is busy processing the current request"},
    {0x9101, "NACK without payload"},
    {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
};

TEST(ApiErrorTable, has_exactly_the_sixty_three_rows_and_nothing_in_between) {
  ASSERT_EQ(std::size(table), 63u);
  std::size_t known = 0;
  for (int code = 0; code <= 0xFFFF; ++code) {
    const auto& text = getApiErrorMessage(static_cast<QVResult_enum>(code));
    auto row = std::find_if(std::begin(table), std::end(table), [&](const Row& r) { return r.code == code; });
    if (row == std::end(table)) {
      EXPECT_EQ(text, "Unknown error code") << std::hex << code;
    } else {
      EXPECT_EQ(text, row->message) << std::hex << code;
      ++known;
    }
  }
  EXPECT_EQ(known, 63u);
  EXPECT_EQ(getApiErrorMessage(static_cast<QVResult_enum>(0x900B)).size(), 162u);
  EXPECT_EQ(getApiErrorMessage(static_cast<QVResult_enum>(0x9013)).size(), 160u);
}

TEST(ApiErrorTable, classes_of_codes) {
  const std::pair<int, int> cases[] = {{0, 0},          {0x4000, 0x4000}, {0x4004, 0x4000}, {0x4005, 0x4000},
                                       {0x4006, 0x8000}, {0x0001, 0x8000}, {0x9102, 0x8000}, {0x8021, 0x8000}};
  for (auto [code, base] : cases) {
    EXPECT_EQ(getApiErrorBase(static_cast<QVResult_enum>(code)), base) << std::hex << code;
  }
}

TEST(ApiErrorTable, nack_codes_become_result_codes) {
  const std::pair<uint16_t, int> cases[] = {{0, 0x9000},       {21, 0x9015},     {22, 0x800F},
                                            {0xFFFD, 0x800F}, {0xFFFE, 0x9102}, {0xFFFF, 0x9101}};
  for (auto [nack, code] : cases) {
    EXPECT_EQ(toQvResult(nack), code) << nack;
  }
}

TEST(ClientException, messages_name_class_decimal_code_and_table_text) {
  EXPECT_STREQ(ApiTimeoutException().what(), "QVAPITimeoutException with status code: 32781. Command timed out.");
  EXPECT_STREQ(ApiConnectionException().what(), "QVAPIConnectionException with status code: 32780. Connection invalid.");
  EXPECT_STREQ(ApiSampleLossException("T").what(),
               "QVAPISampleLossException with status code: 32801 - Unknown error code. Extended information: T");
  EXPECT_STREQ(ApiConnectionException("").what(),
               "QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: ");
  ApiServerException unknown{static_cast<QVResult_enum>(0x9016)};
  EXPECT_EQ(unknown.code(), 0x9016);
  EXPECT_STREQ(unknown.what(), "QVAPIServerException with status code: 36886. Unknown error code.");
}

TEST(ApiErrorTable, numbers_that_are_no_result_code_are_unknown_codes_or_server_failures) {
  EXPECT_EQ(getApiErrorMessageOfNumber(0x800C), "Connection invalid");
  for (const int64_t number : {int64_t{0x10000}, int64_t{0xFFFFFFFF}, int64_t{-1}}) {
    EXPECT_EQ(getApiErrorMessageOfNumber(number), "Unknown error code") << number;
    EXPECT_EQ(serverResult(static_cast<uint64_t>(number)), QV_ERROR_SERVER_INTERNAL) << number;
  }
  EXPECT_EQ(serverResult(0x800C), QV_ERROR_CONNECTION);
  EXPECT_EQ(serverResult(0x9016), static_cast<QVResult_enum>(0x9016));
}

}  // namespace
}  // namespace vornak
