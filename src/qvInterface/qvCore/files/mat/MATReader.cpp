// The reader of MAT element streams, compressed elements included. Every count a stream claims
// is checked against the bytes it still holds before anything is allocated for it.

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include <zlib.h>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/mat/MATElements.hpp"

namespace vornak {

namespace {

constexpr std::size_t kMaxInflated = std::size_t{1} << 31;
constexpr int kMaxDepth = 64;

thread_local int readDepth = 0;
// Bytes inflated since the outermost element of the current read began: nested compressed
// elements share one budget.
thread_local std::size_t inflatedTotal = 0;

// An input stream over bytes held elsewhere, with the positioning the reader uses.
class MemoryBuffer : public std::streambuf {
public:
  explicit MemoryBuffer(std::vector<char>& bytes) {
    setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
  }

  std::size_t consumed() const { return static_cast<std::size_t>(gptr() - eback()); }

protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
    char* target = way == std::ios_base::beg ? eback() : way == std::ios_base::cur ? gptr() : egptr();
    target += offset;
    if (target < eback() || target > egptr()) {
      return pos_type(off_type(-1));
    }
    setg(eback(), target, egptr());
    return pos_type(target - eback());
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
};

[[noreturn]] void throwEnded() { QV_THROW(QVAPIException("MAT data ended unexpectedly.")); }

// Bytes from the stream position to its end; the largest count when the stream cannot tell.
std::uint64_t bytesLeft(std::istream& in) {
  const auto here = in.tellg();
  if (here == std::istream::pos_type(-1)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  if (end == std::istream::pos_type(-1) || end < here) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(end - here);
}

void requireBytes(std::istream& in, std::uint64_t count) {
  if (count > bytesLeft(in)) {
    throwEnded();
  }
}

// At least `count` elements of at least `size` bytes each must still follow.
void requireElements(std::istream& in, std::uint64_t count, std::uint64_t size) {
  if (count > bytesLeft(in) / size) {
    throwEnded();
  }
}

void readExact(std::istream& in, void* target, std::size_t count) {
  if (count == 0) {
    return;
  }
  in.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
  if (static_cast<std::size_t>(in.gcount()) != count) {
    throwEnded();
  }
}

void skip(std::istream& in, std::size_t count) {
  if (count == 0) {
    return;
  }
  in.ignore(static_cast<std::streamsize>(count));
  if (static_cast<std::size_t>(in.gcount()) != count) {
    throwEnded();
  }
}

constexpr std::size_t padOf(std::uint64_t bytes) { return static_cast<std::size_t>((8 - bytes % 8) % 8); }

template <class T>
std::shared_ptr<MATBase> numeric(const MATTag& tag) {
  return std::make_shared<MATNumeric<T>>(tag);
}

// Values of type T from the four data bytes of a small-format element.
template <class T>
void fromSmall(std::vector<T>& values, const MATTag& tag, std::size_t storedSize) {
  if constexpr (sizeof(T) > 4) {
    return;  // no value of this type fits in the four bytes
  }
  unsigned char data[4];
  std::memcpy(data, &tag.smallValue, 4);
  const std::size_t covered = std::min<std::size_t>(tag.bytes, 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if ((i + 1) * storedSize > covered || (i + 1) * sizeof(T) > 4) {
      break;
    }
    std::memcpy(&values[i], data + i * sizeof(T), sizeof(T));
  }
}

struct DepthGuard {
  DepthGuard() {
    if (readDepth == 0) {
      inflatedTotal = 0;
    }
    if (++readDepth > kMaxDepth) {
      --readDepth;
      QV_THROW(QVAPIException("MAT elements nest deeper than 64 levels."));
    }
  }
  ~DepthGuard() { --readDepth; }
};

}  // namespace

void MATTag::deserialize(std::istream& in) {
  std::uint32_t words[2];
  readExact(in, words, sizeof words);
  type = words[0];
  bytes = words[1];
  small = false;
  if (type >= 0x10000) {
    small = true;
    smallValue = words[1];
    bytes = type >> 16;
    type &= 0xFFFF;
    // Its data are the four bytes of the tag; a count beyond them would be read as nothing.
    if (bytes > 4) {
      QV_THROW(QVAPIException("MAT small data element claims " + std::to_string(bytes) +
                              " bytes; it holds at most 4."));
    }
  }
  logging::status() << "Deserialized MATTag: Type: " << static_cast<MATType_enum>(type) << ", bytes: " << bytes
                    << ", compressed: " << int(small) << ", zipped: " << int(type == miCOMPRESSED) << ".";
}

void MATFlags::deserialize(std::istream& in) {
  tag.deserialize(in);
  std::uint32_t words[2];
  readExact(in, words, sizeof words);
  flagsWord = words[0];
  secondWord = words[1];
  complex = (flagsWord & kMatComplexFlag) != 0;
  global = (flagsWord & kMatGlobalFlag) != 0;
  logical = (flagsWord & kMatLogicalFlag) != 0;
  logging::status() << "Deserialized MATFlags: Type: " << arrayClass() << ", complex: " << int(complex)
                    << ", global: " << int(global) << ", logical: " << int(logical) << ".";
}

void MATDimension::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATDimensions.";
  tag.deserialize(in);
  if (tag.small) {
    return;
  }
  std::int32_t values[2];
  readExact(in, values, sizeof values);
  if (values[0] < 0 || values[1] < 0) {
    QV_THROW(QVAPIException("MAT array dimensions are negative: " + std::to_string(values[0]) + " x " +
                            std::to_string(values[1]) + "."));
  }
  rows = static_cast<std::uint64_t>(values[0]);
  cols = static_cast<std::uint64_t>(values[1]);
  // A dimensions element of more than two values: the rest is not read as data.
  if (tag.bytes > 8) {
    requireBytes(in, tag.bytes - 8 + padOf(tag.bytes));
    skip(in, tag.bytes - 8 + padOf(tag.bytes));
  }
}

void MATName::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATName.";
  tag.deserialize(in);
  if (tag.small) {
    char data[4];
    std::memcpy(data, &tag.smallValue, 4);
    name.assign(data, std::min<std::size_t>(tag.bytes, 4));
    padding = 0;
    return;
  }
  requireBytes(in, tag.bytes);
  name.assign(tag.bytes, '\0');
  readExact(in, name.data(), tag.bytes);
  padding = padOf(tag.bytes);
  skip(in, padding);
}

void MATFieldNameLength::deserialize(std::istream& in) {
  MATNumeric<unsigned int> value(MATTag{});
  value.deserialize(in);
  if (value.values.empty() || value.values[0] > static_cast<unsigned int>(std::numeric_limits<std::int32_t>::max())) {
    QV_THROW(QVAPIException("MAT struct without a valid field name length."));
  }
  length = static_cast<std::int32_t>(value.values[0]);
  tag = MATTag{miINT32, 0, false, 0};
  logging::status() << "Deserialized MATFieldNameLength: " << length << ".";
}

void MATFieldNames::deserialize(std::istream& in) {
  tag.deserialize(in);
  names.clear();
  if (tag.small) {
    return;
  }
  requireBytes(in, tag.bytes);
  if (nameLength > 0 && tag.bytes >= nameLength) {
    const std::size_t count = tag.bytes / nameLength;
    std::string buffer(nameLength, '\0');
    for (std::size_t i = 0; i < count; ++i) {
      readExact(in, buffer.data(), nameLength);
      names.emplace_back(buffer.c_str(), strnlen(buffer.data(), nameLength));
    }
    skip(in, tag.bytes - count * nameLength);
  } else {
    skip(in, tag.bytes);
  }
  skip(in, padOf(tag.bytes));
  logging::status() << "Deserialized MATFieldNames.";
  for (const auto& name : names) {
    logging::status() << name;
  }
}

template <class T>
MATNumeric<T>::MATNumeric(const MATTag& t) {
  tag = t;
  tag.bytes = 0;
}

template <class T>
void MATNumeric<T>::serialize(std::ostream& out) const {
  tag.write(out);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(std::min(bytes, values.size() * sizeof(T))));
  static const char zeros[8] = {};
  out.write(zeros, static_cast<std::streamsize>(padding));
}

template <class T>
void MATNumeric<T>::deserializeData(std::istream& in) {
  logging::status() << "Deserializing MATNumeric.";
  const std::size_t stored = tag.valueSize();
  const std::size_t n = tag.bytes < stored ? 0 : tag.bytes / stored;
  if (tag.small) {
    values.assign(n, T{});
    fromSmall(values, tag, sizeof(T));
    return;
  }
  requireBytes(in, static_cast<std::uint64_t>(tag.bytes) + padOf(tag.bytes));
  values.assign(n, T{});
  const std::size_t copied = std::min<std::size_t>(n * sizeof(T), tag.bytes);
  readExact(in, values.data(), copied);
  skip(in, tag.bytes - copied);
  padding = padOf(tag.bytes);
  skip(in, padding);
}

template <class T>
void MATNumeric<T>::deserialize(std::istream& in) {
  tag.deserialize(in);
  deserializeData(in);
}

template <class T>
MATArray<T>::MATArray(const MATFlags& flags) {
  tag.type = miMATRIX;
  complex = flags.complex;
  children.push_back(std::make_shared<MATFlags>(flags));
}

template <class T>
void MATArray<T>::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATArray.";
  auto dimensions = std::make_shared<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>("");
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  const std::uint64_t n = dimensions->rows * dimensions->cols;
  for (auto* part : {&real, &imag}) {
    if (part == &imag && !complex) {
      break;
    }
    part->tag.deserialize(in);
    std::size_t stored = sizeof(T);
    if constexpr (std::is_same_v<T, double>) {
      switch (part->tag.type) {
        case miUINT8: stored = 1; break;
        case miINT16:
        case miUINT16: stored = 2; break;
        case miINT32: stored = 4; break;
        case miDOUBLE: stored = 8; break;
        default: QV_THROW(QVAPIException("Unsupported compression method of double values."));
      }
    }
    if (part->tag.small) {
      if (n > 4) {
        throwEnded();
      }
      part->values.assign(n, T{});
      if constexpr (std::is_same_v<T, double>) {
        unsigned char data[4];
        std::memcpy(data, &part->tag.smallValue, 4);
        for (std::size_t i = 0; i < n && (i + 1) * stored <= std::min<std::size_t>(part->tag.bytes, 4); ++i) {
          switch (part->tag.type) {
            case miUINT8: part->values[i] = data[i]; break;
            case miINT16: { std::int16_t v; std::memcpy(&v, data + 2 * i, 2); part->values[i] = v; break; }
            case miUINT16: { std::uint16_t v; std::memcpy(&v, data + 2 * i, 2); part->values[i] = v; break; }
            case miINT32: { std::int32_t v; std::memcpy(&v, data, 4); part->values[i] = v; break; }
            default: break;
          }
        }
      } else {
        fromSmall(part->values, part->tag, sizeof(T));
      }
    } else {
      requireElements(in, n, stored);
      const std::uint64_t readBytes = n * stored;
      requireBytes(in, readBytes + padOf(readBytes));
      part->values.assign(n, T{});
      if constexpr (std::is_same_v<T, double>) {
        std::vector<unsigned char> raw(readBytes);
        readExact(in, raw.data(), raw.size());
        for (std::size_t i = 0; i < n; ++i) {
          const unsigned char* p = raw.data() + i * stored;
          switch (part->tag.type) {
            case miUINT8: part->values[i] = *p; break;
            case miINT16: { std::int16_t v; std::memcpy(&v, p, 2); part->values[i] = v; break; }
            case miUINT16: { std::uint16_t v; std::memcpy(&v, p, 2); part->values[i] = v; break; }
            case miINT32: { std::int32_t v; std::memcpy(&v, p, 4); part->values[i] = v; break; }
            default: std::memcpy(&part->values[i], p, 8); break;
          }
        }
      } else {
        readExact(in, part->values.data(), readBytes);
      }
      skip(in, padOf(readBytes));
    }
    part->bytes = n * sizeof(T);
    part->padding = padOf(part->bytes);
    part->zeroFilled = false;
  }
}

void MATLogicArray<bool>::deserialize(std::istream&) { logging::status() << "Deserializing MATLogicArray."; }

MATString::MATString(const MATFlags&) {
  tag.type = miMATRIX;
  dataTag = MATTag{miUINT16, 0, false, 0};
  children.push_back(std::make_shared<MATFlags>(mxCHAR_CLASS));
}

void MATString::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATString.";
  auto dimensions = std::make_shared<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>("");
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  dataTag.deserialize(in);
  std::string data;
  if (dataTag.small) {
    char small[4];
    std::memcpy(small, &dataTag.smallValue, 4);
    data.assign(small, std::min<std::size_t>(dataTag.bytes, 4));
  } else {
    requireBytes(in, static_cast<std::uint64_t>(dataTag.bytes) + padOf(dataTag.bytes));
    data.assign(dataTag.bytes, '\0');
    readExact(in, data.data(), data.size());
    skip(in, padOf(dataTag.bytes));
  }
  units.clear();
  switch (dataTag.type) {
    case miUINT16:
    case miUTF16:
      units.resize(data.size() / 2);
      if (!units.empty()) {
        std::memcpy(units.data(), data.data(), units.size() * 2);
      }
      break;
    case miINT8:
    case miUINT8:
      for (unsigned char c : data) units.push_back(c);
      break;
    case miUTF8:
      units = MATString("", data).units;
      break;
    default: QV_THROW(Exception("Not yet implemented."));
  }
  // Fewer characters than the dimensions name would be a text cut short without a word.
  const std::uint64_t declared = dimensions->rows * dimensions->cols;
  if (declared > units.size()) {
    QV_THROW(QVAPIException("MAT char array of " + std::to_string(dimensions->rows) + " x " +
                            std::to_string(dimensions->cols) + " characters holds only " +
                            std::to_string(units.size()) + "."));
  }
  bytes = 2 * units.size();
  padding = padOf(bytes);
  dataTag = MATTag{miUINT16, static_cast<std::uint32_t>(bytes), false, 0};
}

std::string MATString::text() const {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

MATCell::MATCell(const MATFlags& flags) : rows(0), cols(0) {
  tag.type = miMATRIX;
  firstValue = 1;
  children.push_back(std::make_shared<MATFlags>(flags));
}

void MATCell::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATCell.";
  auto dimensions = std::make_shared<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>("");
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  firstValue = 3;
  // Every value takes at least a tag.
  const std::uint64_t count = dimensions->rows * dimensions->cols;
  requireElements(in, count, 8);
  for (std::uint64_t i = 0; i < count; ++i) {
    children.push_back(deserializeElement(in));
  }
}

MATStruct::MATStruct(const MATFlags& flags) : rows(0), cols(0), fieldCount(0) {
  tag.type = miMATRIX;
  firstValue = 1;
  children.push_back(std::make_shared<MATFlags>(flags));
}

void MATStruct::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATStruct.";
  auto dimensions = std::make_shared<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>("");
  name->deserialize(in);
  auto length = std::make_shared<MATFieldNameLength>(0);
  length->deserialize(in);
  auto names = std::make_shared<MATFieldNames>(std::vector<std::string>{}, static_cast<std::size_t>(length->length));
  names->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  children.push_back(length);
  children.push_back(names);
  firstValue = 5;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(dimensions->rows * dimensions->cols, names->names.size(), &count)) {
    throwEnded();
  }
  requireElements(in, count, 8);
  for (std::uint64_t i = 0; i < count; ++i) {
    children.push_back(deserializeElement(in));
  }
}

std::shared_ptr<MATBase> createElement(const MATTag& tag) {
  switch (tag.type) {
    case miINT8: return numeric<signed char>(tag);
    case miUINT8: return numeric<unsigned char>(tag);
    case miINT16: return numeric<short>(tag);
    case miUINT16: return numeric<unsigned short>(tag);
    case miINT32: return numeric<int>(tag);
    case miUINT32: return numeric<unsigned int>(tag);
    case miSINGLE: return numeric<float>(tag);
    case miDOUBLE: return numeric<double>(tag);
    case miINT64: return numeric<long long>(tag);
    case miUINT64: return numeric<unsigned long long>(tag);
    default: QV_THROW(Exception("Not yet implemented."));
  }
}

std::shared_ptr<MATBase> createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
    case mxCELL_CLASS: return std::make_shared<MATCell>(flags);
    case mxSTRUCT_CLASS: return std::make_shared<MATStruct>(flags);
    case mxCHAR_CLASS: return std::make_shared<MATString>(flags);
    case mxDOUBLE_CLASS: return std::make_shared<MATArray<double>>(flags);
    case mxSINGLE_CLASS: return std::make_shared<MATArray<float>>(flags);
    case mxINT8_CLASS: return std::make_shared<MATArray<signed char>>(flags);
    case mxUINT8_CLASS: return std::make_shared<MATArray<unsigned char>>(flags);
    case mxINT16_CLASS: return std::make_shared<MATArray<short>>(flags);
    case mxUINT16_CLASS: return std::make_shared<MATArray<unsigned short>>(flags);
    case mxINT32_CLASS: return std::make_shared<MATArray<int>>(flags);
    case mxUINT32_CLASS: return std::make_shared<MATArray<unsigned int>>(flags);
    case mxINT64_CLASS: return std::make_shared<MATArray<long long>>(flags);
    case mxUINT64_CLASS: return std::make_shared<MATArray<unsigned long long>>(flags);
    default: QV_THROW(Exception("Not yet implemented."));
  }
}

void decompressVector(const std::vector<char>& in, std::vector<char>& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    QV_THROW(QVAPIException("InflateInit failed while decompressing."));
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  char buffer[32768];
  int result = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    inflatedTotal += produced;
    if (out.size() + produced > kMaxInflated || inflatedTotal > kMaxInflated) {
      inflateEnd(&stream);
      QV_THROW(QVAPIException("MAT data inflate to more than 2 GiB."));
    }
    out.insert(out.end(), buffer, buffer + produced);
  } while (result == Z_OK);
  const std::string message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    QV_THROW(QVAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " + message));
  }
}

namespace {

// Inflates a zlib stream piece by piece, so that a compressed element yields no more than its
// tags declare: a few kilobytes of zeros that inflate to gigabytes stop at the first tag.
class Inflater {
public:
  explicit Inflater(const std::vector<char>& in) {
    if (inflateInit(&stream_) != Z_OK) {
      QV_THROW(QVAPIException("InflateInit failed while decompressing."));
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(in.size());
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }

  // Appends up to `count` bytes to `out`; fewer only where the stream ends. A count beyond what
  // the read may still inflate is refused before anything is inflated for it.
  void take(std::uint64_t count, std::vector<char>& out) {
    if (count > kMaxInflated - std::min(inflatedTotal, kMaxInflated)) {
      QV_THROW(QVAPIException("MAT data inflate to more than 2 GiB."));
    }
    while (count > 0 && !ended_) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, 32768));
      const std::size_t before = out.size();
      out.resize(before + piece);
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      stream_.avail_out = static_cast<uInt>(piece);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = piece - stream_.avail_out;
      out.resize(before + produced);
      inflatedTotal += produced;
      count -= produced;
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK) {
        QV_THROW(QVAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " +
                                (stream_.msg != nullptr ? stream_.msg : "")));
      }
    }
  }

private:
  z_stream stream_{};
  bool ended_ = false;
};

// The bytes an element takes from its tag on: its data and their padding; a small-format
// element takes none. The padding may be missing after the last element of a stream.
std::uint64_t declaredAfterTag(const char* tagBytes) {
  std::uint32_t words[2];
  std::memcpy(words, tagBytes, sizeof words);
  if (words[0] >= 0x10000) {
    return 0;
  }
  return std::uint64_t{words[1]} + padOf(words[1]);
}

// The elements of a compressed element, read one after another; its value is the last. Each
// is inflated only as far as its tag declares before it is read.
std::shared_ptr<MATBase> readCompressed(const std::vector<char>& compressed) {
  Inflater inflater(compressed);
  std::vector<char> inflated;
  std::uint64_t total = 0;
  const auto topUp = [&](std::size_t wanted) {
    if (inflated.size() < wanted) {
      const std::size_t before = inflated.size();
      inflater.take(wanted - before, inflated);
      total += inflated.size() - before;
    }
  };
  std::shared_ptr<MATBase> last;
  std::size_t read = 0;
  for (;;) {
    // What an element leaves unread is where the next one starts, as in any other stream.
    inflated.erase(inflated.begin(), inflated.begin() + static_cast<std::ptrdiff_t>(read));
    topUp(8);
    if (inflated.empty()) {
      break;
    }
    if (inflated.size() >= 8) {
      topUp(static_cast<std::size_t>(8 + declaredAfterTag(inflated.data())));
    }
    MemoryBuffer buffer(inflated);
    std::istream inner(&buffer);
    last = deserializeElement(inner);
    read = buffer.consumed();
  }
  logging::status() << "Decompressed data from size " << compressed.size() << " to " << total;
  return last;
}

}  // namespace

std::shared_ptr<MATBase> deserializeElement(std::istream& in) {
  DepthGuard depth;
  MATTag tag{miDOUBLE, 0, false, 0};
  tag.deserialize(in);
  if (tag.type == miCOMPRESSED) {
    if (!tag.small) {
      requireBytes(in, tag.bytes);
    }
    std::vector<char> compressed(tag.small ? 0 : tag.bytes);
    if (!tag.small) {
      readExact(in, compressed.data(), compressed.size());
      // Common writers put the next element right after the compressed bytes, others pad to
      // 8 bytes with zeros; a tag never starts with a zero byte, so zeros are padding.
      if (padOf(tag.bytes) > 0 && in.peek() == 0) {
        skip(in, padOf(tag.bytes));
      }
    }
    return readCompressed(compressed);
  }
  if (tag.small) {
    return nullptr;
  }
  if (tag.type == miMATRIX) {
    MATFlags flags(mxDOUBLE_CLASS);
    flags.deserialize(in);
    auto element = createElement(flags);
    element->deserialize(in);
    return element;
  }
  auto element = createElement(tag);
  // A new element's tag counts no bytes; its data are the ones this tag declares.
  element->tag = tag;
  if (tag.type == miINT8) static_cast<MATNumeric<signed char>&>(*element).deserializeData(in);
  else if (tag.type == miUINT8) static_cast<MATNumeric<unsigned char>&>(*element).deserializeData(in);
  else if (tag.type == miINT16) static_cast<MATNumeric<short>&>(*element).deserializeData(in);
  else if (tag.type == miUINT16) static_cast<MATNumeric<unsigned short>&>(*element).deserializeData(in);
  else if (tag.type == miINT32) static_cast<MATNumeric<int>&>(*element).deserializeData(in);
  else if (tag.type == miUINT32) static_cast<MATNumeric<unsigned int>&>(*element).deserializeData(in);
  else if (tag.type == miSINGLE) static_cast<MATNumeric<float>&>(*element).deserializeData(in);
  else if (tag.type == miDOUBLE) static_cast<MATNumeric<double>&>(*element).deserializeData(in);
  else if (tag.type == miINT64) static_cast<MATNumeric<long long>&>(*element).deserializeData(in);
  else static_cast<MATNumeric<unsigned long long>&>(*element).deserializeData(in);
  return element;
}

std::ostream& operator<<(std::ostream& out, MATType_enum type) {
  static const char* const names[] = {"Illegal type", "miINT8",   "miUINT8",  "miINT16",      "miUINT16",
                                      "miINT32",      "miUINT32", "miSINGLE", "Illegal type", "miDOUBLE",
                                      "Illegal type", "Illegal type", "miINT64", "miUINT64",   "miMATRIX",
                                      "miCOMPRESSED", "miUTF8",   "miUTF16",  "miUTF32"};
  return out << (type < std::size(names) ? names[type] : "Illegal type");
}

std::ostream& operator<<(std::ostream& out, MATArrayType_enum arrayClass) {
  static const char* const names[] = {"Illegal type",   "mxCELL_CLASS",   "mxSTRUCT_CLASS", "mxOBJECT_CLASS",
                                      "mxCHAR_CLASS",   "mxSPARSE_CLASS", "mxDOUBLE_CLASS", "mxSINGLE_CLASS",
                                      "mxINT8_CLASS",   "mxUINT8_CLASS",  "mxINT16_CLASS",  "mxUINT16_CLASS",
                                      "mxINT32_CLASS",  "mxUINT32_CLASS", "mxINT64_CLASS",  "mxUINT64_CLASS"};
  return out << (arrayClass < std::size(names) ? names[arrayClass] : "Illegal type");
}

#define VORNAK_MAT_READER_INSTANCE(T)                         \
  template class MATNumeric<T>;                               \
  template MATArray<T>::MATArray(const MATFlags&);            \
  template void MATArray<T>::deserialize(std::istream&);
VORNAK_MAT_READER_INSTANCE(signed char)
VORNAK_MAT_READER_INSTANCE(unsigned char)
VORNAK_MAT_READER_INSTANCE(short)
VORNAK_MAT_READER_INSTANCE(unsigned short)
VORNAK_MAT_READER_INSTANCE(int)
VORNAK_MAT_READER_INSTANCE(unsigned int)
VORNAK_MAT_READER_INSTANCE(float)
VORNAK_MAT_READER_INSTANCE(double)
VORNAK_MAT_READER_INSTANCE(long long)
VORNAK_MAT_READER_INSTANCE(unsigned long long)
#undef VORNAK_MAT_READER_INSTANCE

}  // namespace vornak
