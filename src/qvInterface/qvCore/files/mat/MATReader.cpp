// The reader of MAT element streams, compressed elements included. Every count a stream claims
// is checked before anything is allocated for it: against the bytes the stream still holds (for
// compressed data, what its input can inflate to) and the bytes the enclosing array declares.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <zlib.h>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/common/LoadBudget.hpp"
#include "qvInterface/qvCore/files/mat/MATElements.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

namespace {

// The most that one read inflates: inflating takes time even where the elements hold nothing
// (what they hold is bounded by the budget of the read).
constexpr std::size_t kMaxInflated = std::size_t{1} << 32;
constexpr int kMaxDepth = 64;
// Deflate gives at most about 1032 bytes for one byte of input: a match of 258 bytes coded in
// two bits.
constexpr std::uint64_t kDeflateRatio = 1032;
constexpr std::uint64_t kUnknownPosition = std::numeric_limits<std::uint64_t>::max();

thread_local int readDepth = 0;

// One read: every element of a stream (readMatElements), or the one element that
// deserializeElement reads alone. Its elements, and the buffers it reads through, are charged
// to one budget; nested compressed elements share one count of what they inflate.
struct MatRead {
  LoadBudget budget;
  std::uint64_t inflated = 0;
  // Where the element being read starts, for messages.
  std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
};
thread_local MatRead* currentRead = nullptr;

// Makes `read` the current one until the end of the scope.
class MatReadScope {
public:
  explicit MatReadScope(MatRead& read) : previous_(std::exchange(currentRead, &read)) {}
  ~MatReadScope() { currentRead = previous_; }
  MatReadScope(const MatReadScope&) = delete;
  MatReadScope& operator=(const MatReadScope&) = delete;

private:
  MatRead* previous_;
};
// The positions of the compressed elements whose data are being read, innermost last: where a
// message says a damaged element lies.
thread_local std::vector<std::uint64_t> compressedAt;

// An array being read, in the stream that holds it: none of its parts may reach beyond the
// bytes its tag declares.
struct ArrayExtent {
  const std::streambuf* buffer;
  std::uint64_t start;  // of its content, right after its tag
  std::uint64_t bytes;
};
thread_local std::vector<ArrayExtent> arraysRead;

// Asked of the buffer itself: the stream's own tellg fails once a peek has met the end.
std::uint64_t streamPosition(std::istream& in) {
  const auto here = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return here == std::istream::pos_type(-1) ? kUnknownPosition : static_cast<std::uint64_t>(here);
}

// "at byte 1234", and the compressed element the byte was inflated from.
std::string placeOf(std::uint64_t position) {
  std::string text = position == kUnknownPosition ? "at an unknown byte" : "at byte " + std::to_string(position);
  if (!compressedAt.empty()) {
    text += " of the data inflated from the compressed element at byte " + std::to_string(compressedAt.back());
  }
  return text;
}

std::string matTypeName(std::uint32_t type) {
  std::ostringstream text;
  text << static_cast<MATType_enum>(type);
  return text.str() == "Illegal type" ? "data type " + std::to_string(type) : text.str();
}

// Charges what the current read is about to hold.
void chargeRead(std::uint64_t bytes) {
  if (currentRead != nullptr) {
    currentRead->budget.charge(bytes, [] { return "The MAT element " + placeOf(currentRead->position); });
  }
}

void releaseRead(std::uint64_t bytes) {
  if (currentRead != nullptr) {
    currentRead->budget.release(bytes);
  }
}

// A new element of the read, charged with its control block.
template <class E, class... Args>
std::shared_ptr<E> makeHeld(Args&&... args) {
  chargeRead(heapBytes(sizeof(E) + 16));
  return std::make_shared<E>(std::forward<Args>(args)...);
}

// The data of a compressed element, inflated while they are read: only what the elements take
// is held, however much the stream would give.
class InflatingBuffer final : public std::streambuf {
public:
  explicit InflatingBuffer(const std::vector<char>& compressed) {
    if (inflateInit(&stream_) != Z_OK) {
      QV_THROW(QVAPIException("InflateInit failed while decompressing."));
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream_.avail_in = static_cast<uInt>(compressed.size());
  }
  InflatingBuffer(const InflatingBuffer&) = delete;
  InflatingBuffer& operator=(const InflatingBuffer&) = delete;
  ~InflatingBuffer() override { inflateEnd(&stream_); }

  std::uint64_t inflated() const { return inflated_; }
  // The bytes of the input that the zlib stream takes; all of them until it has ended.
  std::uint64_t streamBytes(std::uint64_t input) const { return input - stream_.avail_in; }
  // All input is inflated and the stream has not ended: its data are cut short.
  bool cutShort() const { return !ended_ && stream_.avail_in == 0; }
  // The most that may still follow: the unread bytes of the window and what the unread input
  // can inflate to (its bits held by the inflater counted as one more byte).
  std::uint64_t plausibleLeft() const {
    const std::uint64_t unread = static_cast<std::uint64_t>(egptr() - gptr());
    if (ended_) {
      return unread;
    }
    return unread + (std::uint64_t{stream_.avail_in} + 1) * kDeflateRatio;
  }

protected:
  int_type underflow() override {
    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }
    consumed_ += static_cast<std::uint64_t>(egptr() - eback());
    setg(window_, window_, window_);
    while (!ended_) {
      stream_.next_out = reinterpret_cast<Bytef*>(window_);
      stream_.avail_out = sizeof window_;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = sizeof window_ - stream_.avail_out;
      inflated_ += produced;
      if (currentRead != nullptr && (currentRead->inflated += produced) > kMaxInflated) {
        QV_THROW(QVAPIException("MAT data inflate to more than 4 GiB."));
      }
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK) {
        QV_THROW(QVAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " +
                                (stream_.msg != nullptr ? stream_.msg : "")));
      }
      if (produced > 0) {
        setg(window_, window_, window_ + produced);
        return traits_type::to_int_type(*gptr());
      }
    }
    return traits_type::eof();
  }

  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
    // Only the position itself can be told: what lies ahead is not inflated yet.
    if (offset != 0 || way != std::ios_base::cur) {
      return pos_type(off_type(-1));
    }
    return pos_type(static_cast<off_type>(consumed_ + static_cast<std::uint64_t>(gptr() - eback())));
  }

private:
  z_stream stream_{};
  char window_[32768];
  std::uint64_t consumed_ = 0;  // bytes of the windows before the current one
  std::uint64_t inflated_ = 0;
  bool ended_ = false;
};

[[noreturn]] void throwEnded() { QV_THROW(QVAPIException("MAT data ended unexpectedly.")); }

// Bytes from the stream position to its end; the largest count when the stream cannot tell.
std::uint64_t streamLeft(std::istream& in, std::uint64_t here) {
  if (const auto* inflating = dynamic_cast<const InflatingBuffer*>(in.rdbuf())) {
    return inflating->plausibleLeft();
  }
  if (here == kUnknownPosition) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  auto* buffer = in.rdbuf();
  const auto end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  buffer->pubseekpos(static_cast<std::istream::off_type>(here), std::ios::in);
  if (end == std::istream::pos_type(-1) || static_cast<std::uint64_t>(end) < here) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(end) - here;
}

// The innermost array being read from this stream, if any.
const ArrayExtent* enclosingArray(const std::istream& in) {
  for (auto it = arraysRead.rbegin(); it != arraysRead.rend(); ++it) {
    if (it->buffer == in.rdbuf()) {
      return &*it;
    }
  }
  return nullptr;
}

// `count` more bytes must lie within the array being read and within the stream.
void requireBytes(std::istream& in, std::uint64_t count) {
  const std::uint64_t here = streamPosition(in);
  if (const ArrayExtent* array = enclosingArray(in); array != nullptr && here != kUnknownPosition) {
    const std::uint64_t end = array->start + array->bytes;
    if (here > end || count > end - here) {
      QV_THROW(QVAPIException("The MAT array " + placeOf(array->start - 8) + " declares " + std::to_string(array->bytes) +
                              " bytes; its parts claim more."));
    }
  }
  if (count > streamLeft(in, here)) {
    const auto* inflating = dynamic_cast<const InflatingBuffer*>(in.rdbuf());
    if (inflating != nullptr && inflating->cutShort() &&
        count > static_cast<std::uint64_t>(in.rdbuf()->in_avail())) {
      QV_THROW(QVAPIException("Error during zlib decompression: (" + std::to_string(Z_BUF_ERROR) + ") "));
    }
    throwEnded();
  }
}

// At least `count` elements of at least `size` bytes each must still follow.
void requireElements(std::istream& in, std::uint64_t count, std::uint64_t size) {
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    throwEnded();
  }
  requireBytes(in, total);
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
  return makeHeld<MATNumeric<T>>(tag);
}

// The data type a numeric array of element type T stores its values as.
template <class T>
constexpr MATType_enum ownType() {
  if constexpr (std::is_same_v<T, signed char>) return miINT8;
  else if constexpr (std::is_same_v<T, unsigned char>) return miUINT8;
  else if constexpr (std::is_same_v<T, short>) return miINT16;
  else if constexpr (std::is_same_v<T, unsigned short>) return miUINT16;
  else if constexpr (std::is_same_v<T, int>) return miINT32;
  else if constexpr (std::is_same_v<T, unsigned int>) return miUINT32;
  else if constexpr (std::is_same_v<T, float>) return miSINGLE;
  else if constexpr (std::is_same_v<T, double>) return miDOUBLE;
  else if constexpr (std::is_same_v<T, long long>) return miINT64;
  else return miUINT64;
}

// The bytes of one stored value of a part of an array of T: T's own type, and for double also
// the smaller types that writers use for whole numbers; 0 for any other type.
template <class T>
std::size_t storedSize(std::uint32_t type) {
  if constexpr (std::is_same_v<T, double>) {
    switch (type) {
      case miUINT8: return 1;
      case miINT16:
      case miUINT16: return 2;
      case miINT32: return 4;
      case miDOUBLE: return 8;
      default: return 0;
    }
  } else {
    return type == ownType<T>() ? sizeof(T) : 0;
  }
}

// `count` stored values of `type` widened to double.
void widen(std::uint32_t type, const unsigned char* stored, std::size_t count, double* out) {
  for (std::size_t i = 0; i < count; ++i) {
    switch (type) {
      case miUINT8: out[i] = stored[i]; break;
      case miINT16: { std::int16_t v; std::memcpy(&v, stored + 2 * i, 2); out[i] = v; break; }
      case miUINT16: { std::uint16_t v; std::memcpy(&v, stored + 2 * i, 2); out[i] = v; break; }
      case miINT32: { std::int32_t v; std::memcpy(&v, stored + 4 * i, 4); out[i] = v; break; }
      default: std::memcpy(&out[i], stored + 8 * i, 8); break;
    }
  }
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

// One level of elements; an element read outside a read of a stream is a read of its own.
class DepthGuard {
public:
  DepthGuard() {
    if (readDepth + 1 > kMaxDepth) {
      QV_THROW(QVAPIException("MAT elements nest deeper than 64 levels."));
    }
    ++readDepth;
    if (currentRead == nullptr) {
      own_.emplace();
      scope_.emplace(*own_);
    }
  }
  ~DepthGuard() { --readDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

private:
  std::optional<MatRead> own_;
  std::optional<MatReadScope> scope_;
};

// Keeps an array's extent while its parts are read.
class ArrayScope {
public:
  ArrayScope(std::istream& in, std::uint64_t start, std::uint64_t bytes) {
    arraysRead.push_back({in.rdbuf(), start, bytes});
  }
  ~ArrayScope() { arraysRead.pop_back(); }
  ArrayScope(const ArrayScope&) = delete;
  ArrayScope& operator=(const ArrayScope&) = delete;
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
  const std::uint64_t here = streamPosition(in);
  tag.deserialize(in);
  // Eight bytes of flags follow their tag; anything else would read the flags from what
  // follows.
  if (tag.small || tag.type != miUINT32 || tag.bytes != 8) {
    QV_THROW(QVAPIException("The MAT array flags " + placeOf(here) + " are " + matTypeName(tag.type) + " of " +
                            std::to_string(tag.bytes) + " bytes; they are miUINT32 of 8 bytes."));
  }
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
  const std::uint64_t here = streamPosition(in);
  tag.deserialize(in);
  if (tag.small) {
    return;
  }
  if (tag.bytes < 8 || tag.bytes % 4 != 0) {
    QV_THROW(QVAPIException("The MAT array dimensions " + placeOf(here) + " hold " + std::to_string(tag.bytes) +
                            " bytes; they are two or more 32-bit counts."));
  }
  requireBytes(in, static_cast<std::uint64_t>(tag.bytes) + padOf(tag.bytes));
  const std::size_t count = tag.bytes / 4;
  chargeRead(heapBytes(count * sizeof(std::uint64_t)));
  all.assign(count, 0);
  std::string text;
  bool negative = false;
  for (auto& dimension : all) {
    std::int32_t value = 0;
    readExact(in, &value, sizeof value);
    text += (text.empty() ? "" : " x ") + std::to_string(value);
    negative = negative || value < 0;
    dimension = static_cast<std::uint64_t>(value);
  }
  if (negative) {
    QV_THROW(QVAPIException("MAT array dimensions are negative: " + text + "."));
  }
  skip(in, padOf(tag.bytes));
  // An array of more than two dimensions is read as the matrix of its first dimension and the
  // others taken together, which keeps its values in their order.
  rows = all[0];
  cols = 1;
  for (std::size_t i = 1; i < count; ++i) {
    if (__builtin_mul_overflow(cols, all[i], &cols)) {
      QV_THROW(QVAPIException("The MAT array dimensions " + placeOf(here) + " count more elements than can be counted."));
    }
  }
}

std::uint64_t MATDimension::elements() const {
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count)) {
    QV_THROW(QVAPIException("MAT array dimensions of " + std::to_string(rows) + " x " + std::to_string(cols) +
                            " count more elements than can be counted."));
  }
  return count;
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
  chargeRead(heapBytes(tag.bytes));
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
  std::string data;
  if (tag.small) {
    // Short names, such as "x" of length 2, fit the four bytes of a small data element.
    char small[4];
    std::memcpy(small, &tag.smallValue, 4);
    data.assign(small, std::min<std::size_t>(tag.bytes, 4));
  } else {
    requireBytes(in, static_cast<std::uint64_t>(tag.bytes) + padOf(tag.bytes));
    chargeRead(heapBytes(tag.bytes));
    data.assign(tag.bytes, '\0');
    readExact(in, data.data(), data.size());
    skip(in, padOf(tag.bytes));
  }
  if (nameLength > 0 && data.size() >= nameLength) {
    const std::size_t count = data.size() / nameLength;
    chargeRead(heapBytes(count * sizeof(std::string)) + (nameLength > 15 ? count * heapBytes(nameLength) : 0));
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const char* name = data.data() + i * nameLength;
      names.emplace_back(name, strnlen(name, nameLength));
    }
  }
  releaseRead(tag.small ? 0 : heapBytes(tag.bytes));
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
void MATNumeric<T>::writeHead(std::ostream& out) const {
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
  chargeRead(heapBytes(n * sizeof(T)));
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
  children.push_back(makeHeld<MATFlags>(flags));
}

template <class T>
void MATArray<T>::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATArray.";
  auto dimensions = makeHeld<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = makeHeld<MATName>("");
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  const std::uint64_t n = dimensions->elements();
  for (auto* part : {&real, &imag}) {
    if (part == &imag && !complex) {
      break;
    }
    const std::uint64_t here = streamPosition(in);
    part->tag.deserialize(in);
    const std::size_t stored = storedSize<T>(part->tag.type);
    if (stored == 0) {
      QV_THROW(QVAPIException("The MAT array data " + placeOf(here) + " are " + matTypeName(part->tag.type) +
                              "; an array of this class stores them as " +
                              (std::is_same_v<T, double> ? std::string("miDOUBLE, miINT32, miINT16, miUINT16 or miUINT8")
                                                         : matTypeName(ownType<T>())) +
                              "."));
    }
    // The data tag and the dimensions must agree: values beyond the dimensions would be read as
    // the next element, values missing would be made up.
    std::uint64_t needed = 0;
    const bool countable = !__builtin_mul_overflow(n, std::uint64_t{stored}, &needed);
    if (!countable || part->tag.bytes != needed) {
      QV_THROW(QVAPIException("The MAT array data " + placeOf(here) + " hold " + std::to_string(part->tag.bytes) +
                              " bytes of " + matTypeName(part->tag.type) + "; its dimensions " +
                              dimensions->describe() +
                              " take " + (countable ? std::to_string(needed) : "more than can be counted") + "."));
    }
    chargeRead(heapBytes(n * sizeof(T)));
    part->values.assign(n, T{});
    if (part->tag.small) {
      unsigned char data[4];
      std::memcpy(data, &part->tag.smallValue, 4);
      if constexpr (std::is_same_v<T, double>) {
        widen(part->tag.type, data, n, part->values.data());
      } else {
        std::memcpy(part->values.data(), data, n * sizeof(T));
      }
    } else {
      requireBytes(in, n * stored + padOf(n * stored));
      if constexpr (std::is_same_v<T, double>) {
        // Widened in pieces: no second copy of the whole part.
        constexpr std::size_t kPiece = 8192;
        unsigned char piece[kPiece * 8];
        for (std::uint64_t first = 0; first < n; first += kPiece) {
          const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, n - first));
          readExact(in, piece, count * stored);
          widen(part->tag.type, piece, count, part->values.data() + first);
        }
      } else {
        readExact(in, part->values.data(), n * sizeof(T));
      }
      skip(in, padOf(n * stored));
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
  children.push_back(makeHeld<MATFlags>(mxCHAR_CLASS));
}

void MATString::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATString.";
  auto dimensions = makeHeld<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = makeHeld<MATName>("");
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  const std::uint64_t here = streamPosition(in);
  dataTag.deserialize(in);
  if (dataTag.type != miUINT16 && dataTag.type != miUTF16 && dataTag.type != miINT8 && dataTag.type != miUINT8 &&
      dataTag.type != miUTF8) {
    QV_THROW(QVAPIException("The MAT char array data " + placeOf(here) + " are " + matTypeName(dataTag.type) +
                            "; characters are miUINT16, miUTF16, miUTF8, miINT8 or miUINT8."));
  }
  std::string data;
  if (dataTag.small) {
    char small[4];
    std::memcpy(small, &dataTag.smallValue, 4);
    data.assign(small, std::min<std::size_t>(dataTag.bytes, 4));
  } else {
    requireBytes(in, static_cast<std::uint64_t>(dataTag.bytes) + padOf(dataTag.bytes));
    // The bytes, and the characters made of them: two bytes each, one for each byte at most.
    chargeRead(heapBytes(dataTag.bytes) + heapBytes(2 * std::uint64_t{dataTag.bytes}));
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
    default:
      units = MATString("", data).units;
      break;
  }
  // The dimensions count the characters: fewer would be a text cut short without a word, more
  // a text that the dimensions do not describe.
  const std::uint64_t declared = dimensions->elements();
  if (declared != units.size()) {
    QV_THROW(QVAPIException("MAT char array of " + dimensions->describe() + " characters holds " +
                            (declared > units.size() ? "only " : "") + std::to_string(units.size()) + "."));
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
  children.push_back(makeHeld<MATFlags>(flags));
}

void MATCell::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATCell.";
  auto dimensions = makeHeld<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = makeHeld<MATName>("");
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  firstValue = 3;
  // Every value takes at least a tag.
  const std::uint64_t count = dimensions->elements();
  requireElements(in, count, 8);
  chargeRead(heapBytes((children.size() + count) * sizeof(std::shared_ptr<MATBase>)));
  children.reserve(children.size() + count);
  for (std::uint64_t i = 0; i < count; ++i) {
    children.push_back(deserializeElement(in));
  }
}

MATStruct::MATStruct(const MATFlags& flags) : rows(0), cols(0), fieldCount(0) {
  tag.type = miMATRIX;
  firstValue = 1;
  children.push_back(makeHeld<MATFlags>(flags));
}

void MATStruct::deserialize(std::istream& in) {
  logging::status() << "Deserializing MATStruct.";
  auto dimensions = makeHeld<MATDimension>(0, 0);
  dimensions->deserialize(in);
  auto name = makeHeld<MATName>("");
  name->deserialize(in);
  auto length = makeHeld<MATFieldNameLength>(0);
  length->deserialize(in);
  auto names = makeHeld<MATFieldNames>(std::vector<std::string>{}, static_cast<std::size_t>(length->length));
  names->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  children.push_back(length);
  children.push_back(names);
  firstValue = 5;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(dimensions->elements(), names->names.size(), &count)) {
    throwEnded();
  }
  requireElements(in, count, 8);
  chargeRead(heapBytes((children.size() + count) * sizeof(std::shared_ptr<MATBase>)));
  children.reserve(children.size() + count);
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
    default: QV_THROW(Exception("MAT " + matTypeName(tag.type) + " is no numeric data type."));
  }
}

std::shared_ptr<MATBase> createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
    case mxCELL_CLASS: return makeHeld<MATCell>(flags);
    case mxSTRUCT_CLASS: return makeHeld<MATStruct>(flags);
    case mxCHAR_CLASS: return makeHeld<MATString>(flags);
    case mxDOUBLE_CLASS: return makeHeld<MATArray<double>>(flags);
    case mxSINGLE_CLASS: return makeHeld<MATArray<float>>(flags);
    case mxINT8_CLASS: return makeHeld<MATArray<signed char>>(flags);
    case mxUINT8_CLASS: return makeHeld<MATArray<unsigned char>>(flags);
    case mxINT16_CLASS: return makeHeld<MATArray<short>>(flags);
    case mxUINT16_CLASS: return makeHeld<MATArray<unsigned short>>(flags);
    case mxINT32_CLASS: return makeHeld<MATArray<int>>(flags);
    case mxUINT32_CLASS: return makeHeld<MATArray<unsigned int>>(flags);
    case mxINT64_CLASS: return makeHeld<MATArray<long long>>(flags);
    case mxUINT64_CLASS: return makeHeld<MATArray<unsigned long long>>(flags);
    default: {
      std::ostringstream text;
      text << "MAT array class " << (flags.flagsWord & 0xFF) << " (" << flags.arrayClass()
           << ") is none that the reader reads.";
      QV_THROW(Exception(text.str()));
    }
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
    const bool beyond =
        out.size() + produced > kMaxInflated || (currentRead != nullptr && (currentRead->inflated += produced) > kMaxInflated);
    if (beyond) {
      inflateEnd(&stream);
      QV_THROW(QVAPIException("MAT data inflate to more than 4 GiB."));
    }
    try {
      chargeRead(produced);
    } catch (...) {
      inflateEnd(&stream);
      throw;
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

// The one element a compressed element holds, read while its data inflate. Its zlib stream
// ends with that element and takes every byte the tag declares; anything else is damage.
std::shared_ptr<MATBase> readCompressed(const std::vector<char>& compressed, std::uint64_t position) {
  // The inflater's window and state, held while its elements are read.
  constexpr std::uint64_t kInflaterBytes = sizeof(InflatingBuffer) + (std::uint64_t{48} << 10);
  chargeRead(kInflaterBytes);
  utils::ScopeExit released([] { releaseRead(kInflaterBytes); });
  const std::string damaged = "The MAT compressed element " + placeOf(position) + " is damaged: ";
  InflatingBuffer buffer(compressed);
  std::istream inner(&buffer);
  // A failure of the inflater reaches the caller as it is, not as a short read.
  inner.exceptions(std::ios::badbit);
  std::shared_ptr<MATBase> element;
  {
    compressedAt.push_back(position);
    utils::ScopeExit leave([] { compressedAt.pop_back(); });
    if (inner.peek() == std::char_traits<char>::eof()) {
      QV_THROW(QVAPIException(damaged + "it holds no element."));
    }
    element = deserializeElement(inner);
    if (inner.peek() != std::char_traits<char>::eof()) {
      QV_THROW(QVAPIException(damaged + "it holds more than one element (another begins at byte " +
                              std::to_string(streamPosition(inner)) + " of its data)."));
    }
  }
  if (const std::uint64_t taken = buffer.streamBytes(compressed.size()); taken != compressed.size()) {
    QV_THROW(QVAPIException(damaged + "its zlib stream ends after " + std::to_string(taken) + " of the " +
                            std::to_string(compressed.size()) + " bytes its tag declares."));
  }
  logging::status() << "Decompressed data from size " << compressed.size() << " to " << buffer.inflated();
  return element;
}

bool isNumericType(std::uint32_t type) {
  switch (type) {
    case miINT8: case miUINT8: case miINT16: case miUINT16: case miINT32: case miUINT32: case miSINGLE:
    case miDOUBLE: case miINT64: case miUINT64: return true;
    default: return false;
  }
}

bool isReadableClass(std::uint32_t arrayClass) {
  return arrayClass == mxCELL_CLASS || arrayClass == mxSTRUCT_CLASS || arrayClass == mxCHAR_CLASS ||
         (arrayClass >= mxDOUBLE_CLASS && arrayClass <= mxUINT64_CLASS);
}

// A matrix: its parts fill exactly the bytes its tag declares.
std::shared_ptr<MATBase> readMatrix(std::istream& in, const MATTag& tag, std::uint64_t position) {
  // An empty value some writers store as a matrix tag alone.
  if (tag.bytes == 0) {
    return makeHeld<MATArray<unsigned char>>();
  }
  const std::uint64_t start = position == kUnknownPosition ? kUnknownPosition : position + 8;
  requireBytes(in, tag.bytes);
  std::shared_ptr<MATBase> element;
  {
    ArrayScope scope(in, start, tag.bytes);
    MATFlags flags(mxDOUBLE_CLASS);
    flags.deserialize(in);
    if (!isReadableClass(flags.arrayClass())) {
      std::ostringstream text;
      text << "The MAT array " << placeOf(position) << " is of class " << (flags.flagsWord & 0xFF) << " ("
           << flags.arrayClass() << "), which the reader does not read.";
      QV_THROW(QVAPIException(text.str()));
    }
    element = createElement(flags);
    element->deserialize(in);
  }
  const std::uint64_t end = streamPosition(in);
  if (start != kUnknownPosition && end != kUnknownPosition && end - start != tag.bytes) {
    QV_THROW(QVAPIException("The MAT array " + placeOf(position) + " declares " + std::to_string(tag.bytes) +
                            " bytes; its parts take " + std::to_string(end - start) + "."));
  }
  return element;
}

}  // namespace

std::shared_ptr<MATBase> deserializeElement(std::istream& in) {
  DepthGuard depth;
  const std::uint64_t position = streamPosition(in);
  const std::uint64_t outer = std::exchange(currentRead->position, position);
  utils::ScopeExit restore([outer] { currentRead->position = outer; });
  MATTag tag{miDOUBLE, 0, false, 0};
  tag.deserialize(in);
  if (tag.type == miCOMPRESSED) {
    if (!tag.small) {
      requireBytes(in, tag.bytes);
    }
    const std::uint64_t held = tag.small ? 0 : heapBytes(tag.bytes);
    chargeRead(held);
    utils::ScopeExit released([held] { releaseRead(held); });
    std::vector<char> compressed(tag.small ? 0 : tag.bytes);
    if (!tag.small) {
      readExact(in, compressed.data(), compressed.size());
      // Common writers put the next element right after the compressed bytes, others pad to
      // 8 bytes with zeros; a tag never starts with a zero byte, so zeros are padding.
      if (padOf(tag.bytes) > 0 && in.peek() == 0) {
        skip(in, padOf(tag.bytes));
      }
    }
    return readCompressed(compressed, position);
  }
  if (tag.small) {
    return nullptr;
  }
  if (tag.type == miMATRIX) {
    return readMatrix(in, tag, position);
  }
  if (!isNumericType(tag.type)) {
    QV_THROW(QVAPIException("The MAT element " + placeOf(position) + " is of " + matTypeName(tag.type) +
                            ", which is no numeric data, matrix or compressed element."));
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

std::string MATDimension::describe() const {
  if (all.size() <= 2) {
    return std::to_string(rows) + " x " + std::to_string(cols);
  }
  std::string text;
  for (auto dimension : all) {
    text += (text.empty() ? "" : " x ") + std::to_string(dimension);
  }
  return text;
}

std::vector<std::shared_ptr<MATBase>> readMatElements(std::istream& in) {
  MatRead read;
  MatReadScope scope(read);
  std::vector<std::shared_ptr<MATBase>> elements;
  while (in.peek() != std::char_traits<char>::eof()) {
    chargeRead(2 * sizeof(std::shared_ptr<MATBase>));
    elements.push_back(deserializeElement(in));
  }
  return elements;
}

namespace {

// The 128-byte header of a level-5 file: text, subsystem offset, version 0x0100 and the byte
// order its writer used ("IM" little-endian). A level-4 file has no such header: its first four
// bytes are a small number, which holds a zero byte where the header holds text.
void checkMatHeader(std::istream& in) {
  char header[128];
  in.read(header, sizeof header);
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got < 4 || std::memchr(header, 0, 4) != nullptr) {
    QV_THROW(Exception("it is a level-4 MAT file or none; the reader reads level-5 files."));
  }
  if (got < sizeof header) {
    QV_THROW(Exception("it ends within the 128 bytes of a level-5 header."));
  }
  if (header[126] == 'M' && header[127] == 'I') {
    QV_THROW(Exception("it is written big-endian (\"MI\"); the reader reads little-endian files (\"IM\")."));
  }
  if (header[126] != 'I' || header[127] != 'M') {
    QV_THROW(Exception("its header names no byte order (\"IM\" or \"MI\"); it is no level-5 MAT file."));
  }
  std::uint16_t version = 0;
  std::memcpy(&version, header + 124, 2);
  if (version != 0x0100) {
    QV_THROW(Exception("its header names the version " + std::to_string(version) +
                       "; the reader reads level-5 files (version 256; version 512 is an HDF5 file)."));
  }
}

}  // namespace

std::vector<std::shared_ptr<MATBase>> readMatFile(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
      QV_THROW(Exception(std::string(std::strerror(errno)) + "."));
    }
    checkMatHeader(in);
    return readMatElements(in);
  } catch (const Exception& e) {
    QV_THROW(Exception("Cannot read MAT file '" + path + "': " + e.what(), e.code()));
  }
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
