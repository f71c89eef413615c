/*
 * Checks the exception classes for their messages, status codes, inheritance and the description
 * that info() builds. A table runs through the classes with their default and text constructors,
 * and separate tests cover constructors that take a code or a status. The remaining tests follow
 * info() from a bare message, through the source location that QV_THROW attaches, to chains of
 * nested exceptions linked by Boost error info.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include "foundation/Exception.hpp"

namespace vornak {
namespace {

// One row of the class table. Where a factory is null the loop skips that constructor, and the
// fields belonging to it are only placeholders: a null defaultMessage and a code of 0 are not
// compared.
struct ClassCase {
  const char* name;
  std::function<Exception()> makeDefault;  // null for classes without a default constructor
  // Null for QVBitstreamException, whose text constructor puts a prefix before the message and so
  // cannot meet the common check that the text comes back unchanged.
  std::function<Exception(std::string)> makeFromText;
  const char* defaultMessage;
  int code;
  int textCode;
};

// Wraps a default constructor so that classes of different types fit in one table. Returning
// Exception by value copies only the base part of E.
template <typename E>
std::function<Exception()> byDefault() {
  return [] { return E(); };
}
// Does the same for the constructor that takes a message. Instantiating it requires E to have one,
// just as byDefault requires a default constructor.
template <typename E>
std::function<Exception(std::string)> byText() {
  return [](std::string text) { return E(text); };
}

TEST(Exception, class_table_gives_default_messages_and_codes) {
  // Classes without a code of their own report the general error 0x8000. The read-only, write-only
  // and invalid-keyword classes have no default constructor, so their codes can be seen only
  // through the text form.
  const std::vector<ClassCase> cases = {
      {"Exception", byDefault<Exception>(), byText<Exception>(), "QVException", 0x8000, 0x8000},
      {"QVAPIException", byDefault<QVAPIException>(), byText<QVAPIException>(), "QVAPIException", 0x8000, 0x8000},
      {"QVIOException", byDefault<QVIOException>(), byText<QVIOException>(), "QVIOException", 0x8000, 0x8000},
      {"QVDeviceException", byDefault<QVDeviceException>(), byText<QVDeviceException>(), "QVDeviceException", 0x8000, 0x8000},
      {"QVSocketException", byDefault<QVSocketException>(), byText<QVSocketException>(), "QVSocketException", 0x8000, 0x8000},
      {"QVOverflowException", byDefault<QVOverflowException>(), byText<QVOverflowException>(), "QVOverflowException", 0x8000, 0x8000},
      {"QVUnderrunException", byDefault<QVUnderrunException>(), byText<QVUnderrunException>(), "QVUnderrunException", 0x8000, 0x8000},
      {"QVTimeoutException", byDefault<QVTimeoutException>(), byText<QVTimeoutException>(), "QVTimeoutException", 0x8000, 0x8000},
      {"QVReadOnlyException", nullptr, byText<QVReadOnlyException>(), nullptr, 0, 0x8013},
      {"QVWriteOnlyException", nullptr, byText<QVWriteOnlyException>(), nullptr, 0, 0x8020},
      {"QVNotFoundException", byDefault<QVNotFoundException>(), byText<QVNotFoundException>(), "QVNotFoundException", 0x8000, 0x8000},
      {"QVInvalidKeywordException", nullptr, byText<QVInvalidKeywordException>(), nullptr, 0, 0x4005},
      {"QVTypeMismatchException", byDefault<QVTypeMismatchException>(), byText<QVTypeMismatchException>(), "QVTypeMismatchException", 0x8000, 0x8000},
      {"QVOutOfRangeException", byDefault<QVOutOfRangeException>(), byText<QVOutOfRangeException>(), "QVOutOfRangeException", 0x8000, 0x8000},
      {"QVInterruptException", byDefault<QVInterruptException>(), byText<QVInterruptException>(), "QVInterruptException", 0x8000, 0x8000},
      {"QVInternalException", byDefault<QVInternalException>(), byText<QVInternalException>(), "QVInternalException", 0x800F, 0x800F},
      {"QVDeviceNotVisibleException", byDefault<QVDeviceNotVisibleException>(), byText<QVDeviceNotVisibleException>(), "QVDeviceNotVisibleException", 0x8014, 0x8014},
      {"QVDeviceNotFoundException", byDefault<QVDeviceNotFoundException>(), byText<QVDeviceNotFoundException>(), "QVDeviceNotFoundException", 0x801B, 0x801B},
      {"QVDeviceInUseException", byDefault<QVDeviceInUseException>(), byText<QVDeviceInUseException>(), "QVDeviceInUseException", 0x8015, 0x8015},
      {"QVDeviceInterfaceException", byDefault<QVDeviceInterfaceException>(), byText<QVDeviceInterfaceException>(), "QVDeviceInterfaceException", 0x8016, 0x8016},
      {"QVDeviceConnectionTimeoutException", byDefault<QVDeviceConnectionTimeoutException>(), byText<QVDeviceConnectionTimeoutException>(), "QVDeviceConnectionTimeoutException", 0x8017, 0x8017},
      {"QVDeviceDifferentInterfaceException", byDefault<QVDeviceDifferentInterfaceException>(), byText<QVDeviceDifferentInterfaceException>(), "QVDeviceDifferentInterfaceException", 0x8018, 0x8018},
      {"QVDeviceFWException", byDefault<QVDeviceFWException>(), byText<QVDeviceFWException>(), "QVDeviceFWException", 0x8019, 0x8019},
      {"QVAWGCompilerException", byDefault<QVAWGCompilerException>(), byText<QVAWGCompilerException>(), "QVAWGCompilerException", 0x8000, 0x8000},
      {"QVAWGOptimizerException", byDefault<QVAWGOptimizerException>(), byText<QVAWGOptimizerException>(), "QVAWGOptimizerException", 0x8000, 0x8000},
      {"QVVersionException", byDefault<QVVersionException>(), byText<QVVersionException>(), "QVVersionException", 0x8000, 0x8000},
      {"QVIllegalPathException", byDefault<QVIllegalPathException>(), byText<QVIllegalPathException>(), "QVIllegalPathException", 0x8000, 0x8000},
      {"QVIOInternalException", byDefault<QVIOInternalException>(), byText<QVIOInternalException>(), "QVIOInternalException", 0x8000, 0x8000},
      {"QVIOTimeoutException", byDefault<QVIOTimeoutException>(), byText<QVIOTimeoutException>(), "QVIOTimeoutException", 0x800D, 0x800D},
      {"QVIOSizeException", byDefault<QVIOSizeException>(), byText<QVIOSizeException>(), "QVIOSizeException", 0x8000, 0x8000},
      {"QVIOProgramFailedException", byDefault<QVIOProgramFailedException>(), byText<QVIOProgramFailedException>(), "QVIOProgramFailedException", 0x8000, 0x8000},
      {"QVBitstreamException", byDefault<QVBitstreamException>(), nullptr, "QVBitstreamException", 0x8000, 0x8000},
      {"QVIOFileException", byDefault<QVIOFileException>(), byText<QVIOFileException>(), "QVIOFileException", 0x8000, 0x8000},
      {"QVIOConnectionResetException", byDefault<QVIOConnectionResetException>(), byText<QVIOConnectionResetException>(), "QVIOConnectionResetException", 0x800C, 0x800C},
      {"QVDeviceConnectionRefusedException", byDefault<QVDeviceConnectionRefusedException>(), byText<QVDeviceConnectionRefusedException>(), "QVDeviceConnectionRefusedException", 0x8000, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.makeDefault) {
      // The object is sliced to Exception here, so message and code must live in the base class to
      // survive; a value kept in a derived class would be lost.
      Exception e = c.makeDefault();
      EXPECT_STREQ(e.what(), c.defaultMessage);
      EXPECT_EQ(e.code(), c.code);
    }
    if (c.makeFromText) {
      Exception e = c.makeFromText("some text");
      EXPECT_STREQ(e.what(), "some text");
      EXPECT_EQ(e.code(), c.textCode);
    }
  }
}

TEST(Exception, explicit_code_and_status_constructors) {
  // A code passed next to the text replaces the one the class would set by itself.
  EXPECT_EQ(Exception("t", QV_ERROR_LENGTH).code(), 0x8010);
  EXPECT_EQ(QVAPIException("t", QV_ERROR_FILE).code(), 0x8011);
  EXPECT_EQ(QVIOException("t", QV_ERROR_TIMEOUT).code(), 0x800D);

  Exception byCode(QV_ERROR_READONLY);
  // The status appears in decimal: 0x8013 is 32787.
  EXPECT_STREQ(byCode.what(), "QVException with status code: 32787");
  EXPECT_EQ(byCode.code(), 0x8013);

  // A status given alone always means the general error, even for the time-out class.
  QVIOTimeoutException byStatus(7ul);
  // The message names QVIOException although the object is a QVIOTimeoutException, and the code
  // differs from the 0x800D that its default and text constructors set.
  EXPECT_STREQ(byStatus.what(), "QVIOException with status code: 7");
  EXPECT_EQ(byStatus.code(), 0x8000);
  // 4294967295 is the largest 32-bit unsigned value; going through a signed 32-bit integer would
  // print -1.
  EXPECT_STREQ(QVIOException(4294967295ul).what(), "QVIOException with status code: 4294967295");

  EXPECT_STREQ(QVBitstreamException(std::string("bad")).what(), "Illegal bitstream. bad");
}

TEST(Exception, subclasses_are_caught_by_their_bases) {
  // Callers rely on this hierarchy when they catch a whole family, so moving a class to another
  // base would silently change which handlers run.
  EXPECT_THROW(QV_THROW(QVDeviceConnectionRefusedException()), QVDeviceException);
  EXPECT_THROW(QV_THROW(QVIOFileException()), QVIOException);
  EXPECT_THROW(QV_THROW(QVIOFileException()), Exception);
  EXPECT_THROW(QV_THROW(QVInternalException()), std::exception);
  // Deriving from boost::exception is what allows extra information, such as a nested exception,
  // to be attached with the << operator.
  EXPECT_THROW(QV_THROW(QVInternalException()), boost::exception);
}

TEST(Exception, append_joins_without_separator) {
  Exception e("a");
  e.append("b");
  EXPECT_STREQ(e.what(), "ab");
}

TEST(Exception, info_without_location_is_message_only) {
  // This object was never thrown through QV_THROW, so it has no location and the Source line is
  // left out. The heading is Exception for derived classes too, not their own name.
  EXPECT_EQ(QVInternalException("x").info(), "Exception: x");
}

TEST(Exception, info_with_location_names_the_file_inside_the_source_tree) {
  try {
    QV_THROW(QVInternalException("located"));
  } catch (const Exception& e) {
    // The offset leads back to the QV_THROW statement, so adding or removing a line between the
    // two breaks the test.
    const int line = __LINE__ - 2;
    // The path starts at the root of the source tree, so the text does not depend on where the
    // tree was checked out.
    EXPECT_EQ(e.info(),
              "Exception: located\nSource: tests/cpp/foundation/exception_test.cpp:" + std::to_string(line));
    EXPECT_EQ(e.code(), 0x800F);
  }
}

TEST(Exception, info_describes_the_innermost_nested_exception) {
  QVInternalException inner("root cause");
  QVAPIException outer("wrapper");
  // copy_exception makes an exception_ptr from inner without throwing it. The wrapper's own
  // message does not appear in info(), which reports only the end of the chain.
  outer << boost::errinfo_nested_exception(boost::copy_exception(inner));
  EXPECT_EQ(outer.info(), "Exception: root cause");
}

TEST(Exception, info_stops_after_512_nested_links) {
  // Link i wraps link i+1; the description is the exception reached after 512 links.
  boost::exception_ptr chain = boost::copy_exception(QVAPIException("link 600"));
  // The chain is built from the inside out: 600 is the innermost exception, each pass wraps what
  // exists so far, and link 0 ends up outermost.
  for (int i = 599; i >= 0; --i) {
    QVAPIException e("link " + std::to_string(i));
    e << boost::errinfo_nested_exception(chain);
    // The nested link has to be attached before this copy, because the copy is what the next pass
    // wraps.
    chain = boost::copy_exception(e);
  }
  try {
    boost::rethrow_exception(chain);
  } catch (const Exception& e) {
    // Starting at link 0, 512 steps reach link 512, although 88 more are nested below it. Without
    // the limit the answer would be link 600. The bound also keeps the walk finite however long a
    // chain gets.
    EXPECT_EQ(e.info(), "Exception: link 512");
  }
}

}  // namespace
}  // namespace vornak
