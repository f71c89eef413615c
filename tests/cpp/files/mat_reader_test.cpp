/*
 * Feeds MAT element streams to deserializeElement and checks either the tree of elements it
 * returns or the exact text of the exception it raises. The streams are bodies of files saved by
 * MATInterfaceWrapper, or byte strings put together from 32-bit words. In the hand-built arrays
 * the matrix tag stands at byte 0, the flags at 8, the dimensions at 24, the name at 40 and the
 * data tag at 48; the positions in the expected messages rest on that layout. compressedElement
 * wraps either kind, so the same content can be read plain and inflated.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "save_test_support.hpp"
#include "save_trees.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Copies the words in the host's byte order, so the streams come out as little-endian MAT data on
// a little-endian machine. A normal tag is two words, the type and then the byte count.
std::string words(std::initializer_list<std::uint32_t> values) {
  std::string text;
  for (auto v : values) text.append(reinterpret_cast<const char*>(&v), 4);
  return text;
}

// Packs payload with zlib and keeps at most keep bytes of the result. The tag declares the size
// after the cut, so a small keep gives an element that is whole by its tag but whose zlib stream
// ends early.
std::string compressedElement(const std::string& payload, std::size_t keep) {
  uLongf size = compressBound(payload.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
           payload.size());
  packed.resize(std::min<std::size_t>(size, keep));
  std::string element = words({miCOMPRESSED, static_cast<std::uint32_t>(packed.size())}) + packed;
  // Fills up to a multiple of 8: 20 packed bytes get 4 more, and the outer % 8 makes 24 get none
  // instead of 8. The tag's count leaves this padding out.
  element.append((8 - packed.size() % 8) % 8, '\0');
  return element;
}

// Reads one element, so bytes after it go unnoticed here. The fixed text for success makes an
// input that is accepted by mistake show up as a mismatch.
std::string messageOf(const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    deserializeElement(in);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

class MatReader : public test::SaveFolderTest {
protected:
  // The first 128 bytes of a saved file are its header, which is no element; the first tag follows
  // it.
  std::string savedBody(const std::string& tree) {
    MATInterfaceWrapper(dir(), "s", 0, 0).save(test::makeTree(tree));
    return test::readFile(fs::path(dir()) / "s_000/s_00000.mat").substr(128);
  }
};

TEST_F(MatReader, the_writers_structs_arrays_and_texts_read_back) {
  const auto body = savedBody("mat-demods");
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    // The keep lies above the packed size of this body, so nothing is cut and both passes must
    // give the same tree.
    std::istringstream in(packed ? compressedElement(body, body.size() + 64) : body);
    const auto device = std::dynamic_pointer_cast<MATStruct>(deserializeElement(in));
    ASSERT_TRUE(device);
    // A struct's children are flags, dimensions, name, field-name length and field names at 0 to
    // 4, then the field values from 5 on. The lines below write 5 + k for field k.
    EXPECT_EQ(dynamic_cast<MATName&>(*device->children[2]).name, "dev1234");
    EXPECT_EQ(dynamic_cast<MATFieldNames&>(*device->children[4]).names, std::vector<std::string>{"demods"});
    const auto demods = std::dynamic_pointer_cast<MATStruct>(device->children[5]);
    ASSERT_TRUE(demods);
    EXPECT_EQ(dynamic_cast<MATDimension&>(*demods->children[1]).cols, 2u);
    const auto second = std::dynamic_pointer_cast<MATStruct>(demods->children[6]);
    const auto& fields = dynamic_cast<MATFieldNames&>(*second->children[4]).names;
    ASSERT_EQ(fields.size(), 10u);
    const auto x = std::dynamic_pointer_cast<MATArray<double>>(second->children[5 + 2]);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->real.values, std::vector<double>{0.25});
    const auto bits = std::dynamic_pointer_cast<MATArray<unsigned int>>(second->children[5 + 6]);
    EXPECT_EQ(bits->real.values, std::vector<unsigned int>{3});
    const auto header = std::dynamic_pointer_cast<MATStruct>(second->children[5]);
    const auto name = std::dynamic_pointer_cast<MATString>(header->children[5 + 6]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "\xce\xa9-Sweep");
    const auto flags = std::dynamic_pointer_cast<MATArray<unsigned int>>(header->children[5 + 3]);
    EXPECT_EQ(flags->real.values, std::vector<unsigned int>{0});
    const auto time = std::dynamic_pointer_cast<MATStruct>(second->children[5 + 9]);
    const auto dataloss = std::dynamic_pointer_cast<MATArray<unsigned char>>(time->children[5 + 1]);
    EXPECT_TRUE(dynamic_cast<MATFlags&>(*dataloss->children[0]).logical);
    EXPECT_EQ(dataloss->real.values, std::vector<unsigned char>{0});
    // The read must use up the whole stream, including the padding after a compressed element;
    // bytes left over would be taken for the next tag.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  }
}

// 0x00040005 is a small-format tag: the low half is the type, 5 for miINT32, the high half is the
// byte count, 4, and the value 7 sits in the second word, where a normal tag has its count.
TEST_F(MatReader, a_small_int32_element_reads_as_one_value) {
  std::istringstream in(words({0x00040005, 7}));
  const auto element = std::dynamic_pointer_cast<MATNumeric<int>>(deserializeElement(in));
  EXPECT_FALSE(element);  // a small element where an element is expected
  std::istringstream again(words({0x00040005, 7}));
  // Called directly, deserialize reads the tag from the stream itself, so the MATTag given here
  // can be empty.
  MATNumeric<int> numeric(MATTag{});
  numeric.deserialize(again);
  EXPECT_EQ(numeric.values, std::vector<int>{7});
}

// A size in a stream is a claim, to be tested against the dimensions, the enclosing array's count
// and the bytes that are there. The three huge arrays below differ in which of these agree, so
// that a different check refuses each.
TEST_F(MatReader, damaged_streams_raise_without_large_allocations) {
  const auto body = savedBody("demod3");
  // The tag says 20 bytes and 20 are there, so the refusal has to come from zlib, which runs out
  // of input: -5 is Z_BUF_ERROR.
  EXPECT_EQ(messageOf(compressedElement(body, 20)), "Error during zlib decompression: (-5) ");
  EXPECT_EQ(messageOf(body.substr(0, body.size() / 2)), "MAT data ended unexpectedly.");
  // A double matrix of 2^31 - 1 by 2^31 - 1 in 100 bytes.
  std::string huge = words({miMATRIX, 92, miUINT32, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 0x7FFFFFFF, 0x7FFFFFFF,
                            miINT8, 0, miDOUBLE, 0});
  // Fills the stream to the 8 bytes of the tag plus the 92 it declares. The dimensions ask for
  // nearly 2^62 values of 8 bytes, about 2^65 bytes; in 64 bits that product would wrap to a wrong
  // size.
  huge.resize(100, '\0');
  EXPECT_EQ(messageOf(huge), "The MAT array data at byte 48 hold 0 bytes of miDOUBLE; its dimensions 2147483647 x "
                             "2147483647 take more than can be counted.");
  // Data as large as their dimensions say, in an array that declares 92 bytes, in a stream of 100.
  huge = words({miMATRIX, 92, miUINT32, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 0x7FFFFFF, 1, miINT8, 0, miDOUBLE,
                0x3FFFFFF8});
  // 134217727 rows of 8 bytes are 1073741816, or 0x3FFFFFF8, so data and dimensions agree. The
  // conflict is with the array's own 92 bytes, of which the 48 before the data leave 44.
  huge.resize(100, '\0');
  EXPECT_EQ(messageOf(huge), "The MAT array at byte 0 declares 92 bytes; its parts claim more.");
  // Now the array's count fits as well, 48 bytes before the data plus the data, so what refuses it
  // is the end of the stream after 100 bytes.
  huge = words({miMATRIX, 0x3FFFFFF8 + 48, miUINT32, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 0x7FFFFFF, 1, miINT8, 0,
                miDOUBLE, 0x3FFFFFF8});
  huge.resize(100, '\0');
  EXPECT_EQ(messageOf(huge), "MAT data ended unexpectedly.");
  // Cells in cells, each sized as it should be, around an empty value.
  std::string nested = words({miMATRIX, 0});
  // Each pass wraps the last result in a 1 x 1 cell and adds 48 bytes, so 100 levels take just
  // 4808 bytes. With the sizes right at each level, the depth limit is what stops the recursion.
  for (int i = 0; i < 100; ++i) {
    const std::string content = words({miUINT32, 8, mxCELL_CLASS, 0, miINT32, 8, 1, 1, miINT8, 0}) + nested;
    nested = words({miMATRIX, static_cast<std::uint32_t>(content.size())}) + content;
  }
  EXPECT_EQ(messageOf(nested), "MAT elements nest deeper than 64 levels.");
  EXPECT_EQ(messageOf(words({0xFFFF, 0})),
            "The MAT element at byte 0 is of data type 65535, which is no numeric data, matrix or compressed element.");
}

// Zeros compressed to about a thousandth: every mebibyte flushed in full, so that the flushed
// pieces repeat and the stream is built in a moment.
std::string zerosCompressed(std::size_t mebibytes) {
  z_stream stream{};
  deflateInit(&stream, 9);
  const std::string zeros(1 << 20, '\0');
  // Makes one deflate call and returns what it wrote. The buffer has room for the whole output, so
  // one call is enough; Z_FINISH gets no input and adds just the end of the stream.
  const auto piece = [&](int flush) {
    std::string out(compressBound(zeros.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = flush == Z_FINISH ? 0 : static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  // The first piece also carries the zlib header and so cannot be repeated. A full flush ends on a
  // byte boundary and drops the history, so a later piece refers to nothing before it and can be
  // copied.
  std::string packed = piece(Z_FULL_FLUSH);
  const std::string repeated = piece(Z_FULL_FLUSH);
  EXPECT_EQ(piece(Z_FULL_FLUSH), repeated);
  // The first piece and the two added below are three mebibytes, so the loop adds mebibytes - 3:
  // for 3072 that is 1 + 3069 + 2. The argument must be at least 3.
  for (std::size_t k = 3; k < mebibytes; ++k) packed += repeated;
  packed += repeated + repeated + piece(Z_FINISH);
  deflateEnd(&stream);
  return packed;
}

TEST_F(MatReader, a_compressed_element_inflates_no_further_than_its_tags_declare) {
  // 3 GiB of zeros in about 3 MB: the first tag, all zeros, is refused after its 8 bytes instead
  // of after the 2 GiB that bound everything a read inflates.
  const std::string packed = zerosCompressed(3072);
  EXPECT_LT(packed.size(), 4u << 20);
  std::string element = words({miCOMPRESSED, static_cast<std::uint32_t>(packed.size())}) + packed;
  EXPECT_EQ(messageOf(element), "The MAT element at byte 0 of the data inflated from the compressed element at byte 0 "
                                "is of data type 0, which is no numeric data, matrix or compressed element.");

  // A bare numeric element reads the data its tag declares, no more and no less.
  const std::string numeric = words({miINT32, 16, 1, 2, 3, 4});
  std::istringstream one(compressedElement(numeric, 1000));
  const auto values = std::dynamic_pointer_cast<MATNumeric<int>>(deserializeElement(one));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->values, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(MatReader, sizes_that_contradict_the_data_are_refused) {
  // Builds a char array whose byte counts fit the data, so that the dimensions are what can
  // disagree. The data tag counts the bare bytes, 4 for the text below, while the array counts
  // them padded to 8, after 48 bytes of other parts.
  const auto charArray = [](std::int32_t rows, std::int32_t cols, const std::string& data) {
    const std::string padded = data + std::string((8 - data.size() % 8) % 8, '\0');
    return words({miMATRIX, static_cast<std::uint32_t>(48 + padded.size()), miUINT32, 8, mxCHAR_CLASS, 0, miINT32, 8,
                  static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols), miINT8, 0, miUINT16,
                  static_cast<std::uint32_t>(data.size())}) +
           padded;
  };
  // Two UTF-16 units; the length is passed because the text has zero bytes inside.
  const std::string hi("h\0i\0", 4);
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Dimensions are signed, so 0xFFFFFFFF reads as -1 and 0x80000000 as -2147483648. A char array
  // must hold exactly rows times columns units: 2 are too few for 10 or 4 and too many for 1.
  const Case cases[] = {
      {words({miMATRIX, 48, miUINT32, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 0xFFFFFFFF, 3, miINT8, 0, miDOUBLE, 0}),
       "MAT array dimensions are negative: -1 x 3."},
      {words({miMATRIX, 40, miUINT32, 8, mxCELL_CLASS, 0, miINT32, 8, 2, 0x80000000, miINT8, 0}),
       "MAT array dimensions are negative: 2 x -2147483648."},
      // Small-format elements hold at most the four bytes of their tag.
      {words({(8u << 16) | miINT32, 7}), "MAT small data element claims 8 bytes; it holds at most 4."},
      {words({miMATRIX, 40, miUINT32, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 1, 1, (6u << 16) | miINT8, 0x64636261}),
       "MAT small data element claims 6 bytes; it holds at most 4."},
      {charArray(1, 10, hi), "MAT char array of 1 x 10 characters holds only 2."},
      {charArray(2, 2, hi), "MAT char array of 2 x 2 characters holds only 2."},
      {charArray(1, 1, hi), "MAT char array of 1 x 1 characters holds 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(messageOf(c.bytes), c.message);
  }
  // The same builder with fitting dimensions reads back, which shows that the refusals above come
  // from the dimensions and not from how the bytes are built.
  std::istringstream in(charArray(1, 2, hi));
  const auto text = std::dynamic_pointer_cast<MATString>(deserializeElement(in));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "hi");
}

// A 1 x 3 double array, its parts as given.
std::string doubleArray(std::uint32_t matrixBytes, std::uint32_t cols, std::uint32_t dataType, std::uint32_t dataBytes,
                        const std::string& data) {
  // A consistent call has matrixBytes 72, cols 3 and 24 bytes of miDOUBLE. Nothing is derived from
  // the other arguments, so a caller can falsify one and leave the rest.
  return words({miMATRIX, matrixBytes, miUINT32, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 1, cols, miINT8, 0, dataType,
                dataBytes}) +
         data;
}

TEST_F(MatReader, an_array_whose_parts_disagree_with_their_tags_is_refused_with_what_and_where) {
  const std::string three(24, '\0');
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The parts before the data take 48 bytes and three doubles 24, so 72 is the count that fits: 80
  // leaves 8 over, and 64 leaves 16 for 24 bytes of data.
  const Case cases[] = {
      {doubleArray(72, 3, miDOUBLE, 1u << 30, three),
       "The MAT array data at byte 48 hold 1073741824 bytes of miDOUBLE; its dimensions 1 x 3 take 24."},
      // The fourth value would be the next element's tag.
      {doubleArray(72, 4, miDOUBLE, 24, three) + doubleArray(72, 3, miDOUBLE, 24, three),
       "The MAT array data at byte 48 hold 24 bytes of miDOUBLE; its dimensions 1 x 4 take 32."},
      {doubleArray(80, 3, miDOUBLE, 24, three + std::string(8, '\0')),
       "The MAT array at byte 0 declares 80 bytes; its parts take 72."},
      {doubleArray(64, 3, miDOUBLE, 24, three + std::string(8, '\0')),
       "The MAT array at byte 0 declares 64 bytes; its parts claim more."},
      {doubleArray(64, 3, miSINGLE, 12, std::string(16, '\0')),
       "The MAT array data at byte 48 are miSINGLE; an array of this class stores them as miDOUBLE, miINT32, "
       "miINT16, miUINT16 or miUINT8."},
      {words({miMATRIX, 56, miUINT32, 8, mxINT32_CLASS, 0, miINT32, 8, 1, 1, miINT8, 0, miDOUBLE, 8, 0, 0}),
       "The MAT array data at byte 48 are miDOUBLE; an array of this class stores them as miINT32."},
      {words({miMATRIX, 56, miUINT8, 8, mxDOUBLE_CLASS, 0, miINT32, 8, 1, 1, miINT8, 0, miDOUBLE, 8, 0, 0}),
       "The MAT array flags at byte 8 are miUINT8 of 8 bytes; they are miUINT32 of 8 bytes."},
      {words({miMATRIX, 56, miUINT32, 8, mxSPARSE_CLASS, 0, miINT32, 8, 1, 1, miINT8, 0, miDOUBLE, 8, 0, 0}),
       "The MAT array at byte 0 is of class 5 (mxSPARSE_CLASS), which the reader does not read."},
      {words({miMATRIX, 56, miUINT32, 8, mxCHAR_CLASS, 0, miINT32, 8, 1, 1, miINT8, 0, miDOUBLE, 8, 0, 0}),
       "The MAT char array data at byte 48 are miDOUBLE; characters are miUINT16, miUTF16, miUTF8, miINT8 or "
       "miUINT8."},
      {words({8, 8, 0, 0}),
       "The MAT element at byte 0 is of data type 8, which is no numeric data, matrix or compressed element."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(messageOf(c.bytes), c.message);
    // The same inside a compressed element, placed in the data it inflates to.
    const std::string inflated = messageOf(compressedElement(c.bytes, 1 << 20));
    // The message now gives two places, the part's position in the inflated data and the
    // compressed element's own in the stream; this looks for the second.
    EXPECT_NE(inflated.find("compressed element at byte 0"), std::string::npos) << inflated;
  }
}

TEST_F(MatReader, a_matrix_tag_of_no_bytes_is_an_empty_value) {
  std::istringstream in(words({miMATRIX, 0}) + doubleArray(72, 3, miDOUBLE, 24, std::string(24, '\0')));
  // With no flags to tell a class, the value comes back as an unsigned char array that still has
  // its dimensions child.
  const auto empty = std::dynamic_pointer_cast<MATArray<unsigned char>>(deserializeElement(in));
  ASSERT_TRUE(empty);
  EXPECT_EQ(dynamic_cast<MATDimension&>(*empty->children[1]).cols, 0u);
  // The next element starts right after the 8-byte tag; a reader that went looking for flags would
  // eat into it.
  const auto next = std::dynamic_pointer_cast<MATArray<double>>(deserializeElement(in));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->real.values, std::vector<double>(3, 0.0));
}

}  // namespace
}  // namespace vornak
