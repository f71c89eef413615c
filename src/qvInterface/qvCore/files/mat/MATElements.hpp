#pragma once

// The elements of a MATLAB level-5 MAT file as an in-memory tree: each element knows its
// written size, brings its tag's byte count up to date and writes itself little-endian. The
// constructors build complete array elements (flags, dimensions and name sub-elements, data).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace vornak {

enum MATType_enum : std::uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miINT64 = 12,
  miUINT64 = 13,
  miMATRIX = 14,
  miCOMPRESSED = 15,
  miUTF8 = 16,
  miUTF16 = 17,
  miUTF32 = 18,
};

enum MATArrayType_enum : std::uint32_t {
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxOBJECT_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxSPARSE_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
};

inline constexpr std::uint32_t kMatComplexFlag = 0x0800;
inline constexpr std::uint32_t kMatGlobalFlag = 0x0400;
inline constexpr std::uint32_t kMatLogicalFlag = 0x0200;

struct MATTag {
  // For a small-format element the whole first word, (byte count << 16) | data type.
  std::uint32_t type = miUINT8;
  // For a small-format element its four data bytes.
  std::uint32_t bytes = 0;
  bool small = false;
  std::uint32_t smallValue = 0;

  static MATTag smallElement(MATType_enum type, std::uint32_t byteCount, std::uint32_t value) {
    return MATTag{(byteCount << 16) | type, value, true, value};
  }
  void write(std::ostream& out) const;
  // Reads a tag; a small-format element is unpacked (type and byte count from the first word).
  void deserialize(std::istream& in);
  // Bytes of one value of the data type; Exception for a non-numeric type.
  std::size_t valueSize() const;
};

// Every walk through a tree of elements (sizing, writing, renaming, releasing) keeps its way
// down in a list of its own rather than on the stack: a node path nests a struct per
// component, and a path of any depth is written.
class MATBase {
public:
  virtual std::size_t innerSize() const = 0;
  // Releases the subtree below it element by element.
  virtual ~MATBase();
  // Writes the element: its head, then its children, then its tail.
  void serialize(std::ostream& out) const;
  // Reads the element's part of a stream (see deserializeElement). QVAPIException "MAT data
  // ended unexpectedly." when the stream holds fewer bytes than the element claims.
  virtual void deserialize(std::istream& in) = 0;
  virtual void serializeRoot(std::ostream& out) const { serialize(out); }
  virtual void updateName(const std::string&) {}

  // Tag, children and own content, rounded up to a multiple of 8.
  std::size_t size() const;
  // Sets the byte counts of the subtree and returns the element's size; Exception "MAT element
  // too large." when a count does not fit the format's 32-bit field.
  std::size_t updateBytes();
  // Empties the names of every element below the root's values.
  void stripChildNames(std::size_t depth);

  MATTag tag;
  std::vector<std::shared_ptr<MATBase>> children;
  // Data that the value sources of the element's subtree read, when no node owns them.
  std::shared_ptr<const void> storage;

protected:
  // What the element writes before its children: its tag (an element without children writes
  // all of itself here).
  virtual void writeHead(std::ostream& out) const { tag.write(out); }
  // What it writes after its children: the data of an array.
  virtual void writeTail(std::ostream&) const {}
  // Array elements forward renames to their name sub-element.
  void renameArray(const std::string& name);
  // Appends the flags, dimensions and name sub-elements.
  void addArrayHeader(std::uint32_t flagsWord, std::uint64_t rows, std::uint64_t cols, const std::string& name);
};

class MATFlags final : public MATBase {
public:
  explicit MATFlags(std::uint32_t flagsWord);
  std::size_t innerSize() const override { return 8; }
  void writeHead(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  MATArrayType_enum arrayClass() const { return static_cast<MATArrayType_enum>(flagsWord & 0xFF); }

  std::uint32_t flagsWord;
  std::uint32_t secondWord = 0;
  bool complex;
  bool global;
  bool logical;
};

class MATDimension final : public MATBase {
public:
  MATDimension(std::uint64_t rows, std::uint64_t cols);
  std::size_t innerSize() const override { return 8; }
  void writeHead(std::ostream& out) const override;
  // Reads every dimension; an array of more than two is the matrix of its first dimension and
  // the others taken together (`cols`), as its values are stored.
  void deserialize(std::istream& in) override;
  // rows x cols; QVAPIException when the product does not fit 64 bits.
  std::uint64_t elements() const;
  // "1 x 2 x 2".
  std::string describe() const;

  std::uint64_t rows;
  std::uint64_t cols;
  // Every dimension as read; empty for an element the writer made.
  std::vector<std::uint64_t> all;
};

class MATName final : public MATBase {
public:
  explicit MATName(const std::string& name);
  std::size_t innerSize() const override { return name.size(); }
  void writeHead(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override;

  std::string name;
  std::size_t padding = 0;
};

class MATFieldNameLength final : public MATBase {
public:
  explicit MATFieldNameLength(std::int32_t length);
  std::size_t innerSize() const override { return 0; }
  void deserialize(std::istream& in) override;

  std::int32_t length;
};

class MATFieldNames final : public MATBase {
public:
  MATFieldNames(std::vector<std::string> names, std::size_t nameLength);
  std::size_t innerSize() const override { return names.size() * nameLength; }
  void writeHead(std::ostream& out) const override;
  void deserialize(std::istream& in) override;

  std::vector<std::string> names;
  std::size_t nameLength;
  std::size_t padding;
};

// Writes the values first to first + count - 1 of a data part into `out`. A part with a source
// holds no values of its own: the writer asks for them in pieces of bounded size, so that a
// column of node data reaches the file without a copy of the whole column in memory.
template <class T>
using MATValueSource = std::function<void(std::size_t first, std::size_t count, T* out)>;

// One data part of a numeric array.
template <class T>
struct MATDataPart {
  MATTag tag;
  std::vector<T> values;
  // Set instead of `values` for data produced while the file is written.
  MATValueSource<T> source;
  std::size_t sourceCount = 0;
  std::size_t bytes = 0;
  std::size_t padding = 0;
  // All-zero double data stored as `bytes` zero bytes of type miUINT8.
  bool zeroFilled = false;

  std::size_t count() const { return source ? sourceCount : values.size(); }
  // True when every value is zero; a source is read in pieces until the first other value.
  bool allZero() const;
  void write(std::ostream& out) const;
};

// A bare numeric data element; made only by the reader.
template <class T>
class MATNumeric final : public MATBase {
public:
  explicit MATNumeric(const MATTag& tag);
  std::size_t innerSize() const override { return bytes; }
  void writeHead(std::ostream& out) const override;
  // Reads the data of `tag`, which the caller has read already.
  void deserializeData(std::istream& in);
  void deserialize(std::istream& in) override;

  std::vector<T> values;
  std::size_t bytes = 0;
  std::size_t padding = 0;
};

template <class T>
class MATArray final : public MATBase {
public:
  // The empty 0 x 0 uint8 array.
  MATArray();
  // An empty array of the reader, the flags read as its first child.
  explicit MATArray(const MATFlags& flags);
  // Takes over `data`; the class must have the width of T.
  MATArray(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass,
           std::vector<T>& data);
  MATArray(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass,
           std::vector<T>& real, std::vector<T>& imag)
    requires std::is_floating_point_v<T>;
  // `count` values (column-major) that `real` and, for a complex array, `imag` produce while the
  // array is written; the sources must stay valid until then.
  MATArray(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass,
           std::size_t count, MATValueSource<T> real, MATValueSource<T> imag = {});
  // A 1 x 1 scalar in the small data format (unsigned int and unsigned char only).
  MATArray(const std::string& name, T value)
    requires(std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned char>);

  std::size_t innerSize() const override;
  void writeTail(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override { renameArray(name); }
  void assignMatrixData(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass);

  bool complex = false;
  MATDataPart<T> real;
  MATDataPart<T> imag;
};

template <class T>
class MATLogicArray;

template <>
class MATLogicArray<bool> final : public MATBase {
public:
  MATLogicArray(const std::string& name, bool value);
  std::size_t innerSize() const override { return 8; }
  void writeTail(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override { renameArray(name); }

  MATTag dataTag;
};

class MATString final : public MATBase {
public:
  // The UTF-8 text as UTF-16 units; invalid bytes become U+FFFD. Tagged miUINT16 for ASCII
  // text, miUTF16 otherwise.
  MATString(const std::string& name, const std::string& value);
  explicit MATString(const MATFlags& flags);
  std::size_t innerSize() const override { return 8 + bytes + padding; }
  void writeTail(std::ostream& out) const override;
  // Reads dimensions, name and the characters (miUINT16, miUTF16, miUTF8 or miINT8).
  void deserialize(std::istream& in) override;
  // The characters as UTF-8.
  std::string text() const;
  void updateName(const std::string& name) override { renameArray(name); }

  MATTag dataTag;
  std::vector<std::uint16_t> units;
  std::size_t bytes = 0;
  std::size_t padding = 0;
};

class MATCell final : public MATBase {
public:
  MATCell(const std::string& name, std::size_t rows, std::size_t cols);
  explicit MATCell(const MATFlags& flags);
  std::size_t innerSize() const override { return 0; }
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override { renameArray(name); }
  // Stores the i-th value (column-major); std::out_of_range beyond the cell.
  void setCell(std::size_t i, const std::shared_ptr<MATBase>& element);

  std::size_t rows;
  std::size_t cols;
  std::size_t firstValue = 3;
};

class MATStruct final : public MATBase {
public:
  MATStruct(const std::string& name, std::size_t rows, std::size_t cols, const std::vector<std::string>& fieldNames);
  MATStruct(const std::string& name, std::size_t rows, std::size_t cols, std::size_t fieldCount,
            const char** fieldNames);
  explicit MATStruct(const MATFlags& flags);
  std::size_t innerSize() const override { return 0; }
  void deserialize(std::istream& in) override;
  void serializeRoot(std::ostream& out) const override;
  void updateName(const std::string& name) override { renameArray(name); }
  // Stores a value and names it after its field; std::out_of_range outside the struct.
  void addElement(std::size_t row, std::size_t column, std::size_t field, const std::shared_ptr<MATBase>& element);

  std::size_t rows;
  std::size_t cols;
  std::size_t fieldCount;
  std::size_t firstValue = 5;
  std::vector<std::string> fieldNames;

private:
  void build(const std::string& name);
};

// An element written ahead: its bytes as the file will hold them, without the elements. A tree
// of many small nodes keeps a few kilobytes per node this way instead of some dozens of
// elements with their headers.
class MATBytes final : public MATBase {
public:
  // Sizes and writes `element`, whose names must be final.
  explicit MATBytes(MATBase& element);
  std::size_t innerSize() const override { return bytes_.size() - 8; }
  void writeHead(std::ostream& out) const override;
  // Never read: the reader makes the elements themselves.
  void deserialize(std::istream& in) override;

private:
  std::string bytes_;
};

// The reader of element streams. It reads the element at the stream position (after the
// 128-byte file header for the first one): null for a small-format element, the last element
// of a compressed one (inflated as it is read), the empty array for a matrix tag of 0 bytes.
// Failures are QVAPIException: for data that end early, claim more than the stream holds (or
// its compressed input can give) or more than their array declares, for an array whose parts
// do not fill its declared bytes, a data tag that disagrees with the array's dimensions, a data
// type or class the reader does not read (each naming what it found and its byte), data that
// inflate beyond 4 GiB in one read or do not inflate, and elements nested deeper than 64 levels.
//
// What the elements of a read hold is charged to one LoadBudget (2 GiB): the elements, their
// values and names, and the buffers of compressed data; an element read alone is a read of its
// own.
std::shared_ptr<MATBase> deserializeElement(std::istream& in);
// Reads the elements from the stream position to its end, as one read.
std::vector<std::shared_ptr<MATBase>> readMatElements(std::istream& in);
// Reads a level-5 MAT file: its 128-byte header, then its elements as one read. Exception
// "Cannot read MAT file '<path>': <what>" for every failure, a level-4 file and one written
// big-endian among them.
std::vector<std::shared_ptr<MATBase>> readMatFile(const std::string& path);
std::shared_ptr<MATBase> createElement(const MATTag& tag);
std::shared_ptr<MATBase> createElement(const MATFlags& flags);
// Appends the inflated bytes of the zlib stream `in` to `out`.
void decompressVector(const std::vector<char>& in, std::vector<char>& out);

std::ostream& operator<<(std::ostream& out, MATType_enum type);
std::ostream& operator<<(std::ostream& out, MATArrayType_enum arrayClass);

}  // namespace vornak
