/*
 * Builds trees of MAT elements and writes them to a stream. Constructors attach the header
 * sub-elements and fix the size, type and padding of array data, while the byte counts in the tags
 * of tree elements stay open until updateBytes runs. It must therefore run after the last rename
 * or insertion and before serialize, which writes the tags as they stand. MATBytes performs both
 * steps at once and keeps only the resulting bytes. Numbers go out in the host's memory order, so
 * the little-endian format relies on a little-endian host.
 */
#include "qvInterface/qvCore/files/mat/MATElements.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "foundation/Exception.hpp"

namespace vornak {

namespace {

// The outer modulo turns the 8 of an exact multiple into 0: 13 gives 3, 16 gives 0.
constexpr std::size_t padTo8(std::size_t n) { return (8 - n % 8) % 8; }

// The bytes of a source's piece: large enough that a piece costs one write call for many
// values, small enough to stay in the cache between the source filling it and the stream.
constexpr std::size_t kSourcePieceBytes = std::size_t{1} << 18;

// Values per piece, at most 262144 bytes of them: 32768 for double. The result is 0 only for a
// count of 0, so a loop that steps by it advances.
template <class T>
std::size_t sourcePiece(std::size_t count) {
  return std::min(count, kSourcePieceBytes / sizeof(T));
}

// Words of a tag and what follows it, in one write: trees of many small elements are mostly
// tags.
void writeWords(std::ostream& out, std::initializer_list<std::uint32_t> words) {
  out.write(reinterpret_cast<const char*>(std::data(words)), static_cast<std::streamsize>(words.size() * 4));
}

void writeZeros(std::ostream& out, std::size_t count) {
  static const char zeros[64] = {};
  // A run longer than the buffer is split: 100 zeros go out as 64 and 36.
  while (count > 0) {
    const std::size_t n = std::min(count, sizeof zeros);
    out.write(zeros, static_cast<std::streamsize>(n));
    count -= n;
  }
}

[[noreturn]] void throwTooLarge() { QV_THROW(Exception("MAT element too large.")); }

// How the values of an array class are stored: the data tag's type and the bytes per value.
struct ClassInfo {
  MATType_enum type;
  std::size_t width;
};

// Covers the classes whose values lie in one flat data part; cells, structs, objects and sparse
// arrays throw. The character class here means one byte per value, whereas MATString bypasses this
// table and stores 16-bit units.
ClassInfo classInfo(MATArrayType_enum arrayClass) {
  switch (arrayClass) {
    case mxCHAR_CLASS: return {miINT8, 1};
    case mxDOUBLE_CLASS: return {miDOUBLE, 8};
    case mxSINGLE_CLASS: return {miSINGLE, 4};
    case mxINT8_CLASS: return {miINT8, 1};
    case mxUINT8_CLASS: return {miUINT8, 1};
    case mxINT16_CLASS: return {miINT16, 2};
    case mxUINT16_CLASS: return {miUINT16, 2};
    case mxINT32_CLASS: return {miINT32, 4};
    case mxUINT32_CLASS: return {miUINT32, 4};
    case mxINT64_CLASS: return {miINT64, 8};
    case mxUINT64_CLASS: return {miUINT64, 8};
    default: QV_THROW(Exception("Not supported data type for matrix."));
  }
}

// UTF-8 to UTF-16 units; each invalid byte becomes U+FFFD.
std::vector<std::uint16_t> utf16Units(const std::string& text) {
  std::vector<std::uint16_t> units;
  // No input byte yields more than one unit (four bytes give at most two), so this reservation
  // suffices.
  units.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::uint32_t cp = 0;
    // Stays 0 for a byte that cannot start a character: a stray continuation byte, 0xC0, 0xC1 or
    // anything above 0xF4.
    std::size_t length = 0;
    if (c < 0x80) {
      cp = c;
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      length = 4;
    }
    // The length is compared with the end first, so a sequence cut off by the end of the text is
    // never read past it. Each continuation byte then adds six bits: E2 82 AC gives 0x2, 0x82,
    // 0x20AC.
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are no characters.
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      units.push_back(0xFFFD);
      // Only one byte is skipped, so decoding resumes at the next possible start. A text ending in
      // E2 82 yields two replacement units.
      ++i;
      continue;
    }
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits give
    // 0xD83D and lower ten bits 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
    i += length;
  }
  return units;
}

// The empty array that fills cell and struct slots until a value is stored, so that tree walks
// find an element in every slot.
std::shared_ptr<MATBase> placeholder() { return std::make_shared<MATArray<unsigned char>>(); }

}  // namespace

// Serves both formats: in a small element the two words already hold the packed type and count,
// and the data.
void MATTag::write(std::ostream& out) const { writeWords(out, {type, bytes}); }

std::size_t MATTag::valueSize() const {
  // A small element carries its byte count in the upper half of the word: 0x00040006 is masked to
  // 6, miUINT32, hence 4 bytes.
  switch (small ? (type & 0xFFFF) : type) {
    case miINT8:
    case miUINT8: return 1;
    case miINT16:
    case miUINT16: return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE: return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64: return 8;
    default: QV_THROW(Exception("Not supported data type for numeric element."));
  }
}

MATBase::~MATBase() {
  // The children that only this subtree holds are taken apart here, one after the other, so that
  // no element's release nests the release of the elements below it.
  std::vector<std::shared_ptr<MATBase>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<MATBase> element = std::move(pending.back());
    pending.pop_back();
    // A count of 1 means this list holds the last reference, so the children can be taken. An
    // element owned elsewhere keeps its children and merely loses this reference.
    if (element && element.use_count() == 1) {
      for (auto& child : element->children) {
        pending.push_back(std::move(child));
      }
      // With its list empty, the element's own destructor has nothing left to walk when it goes
      // out of scope.
      element->children.clear();
    }
  }
}

// Computes the size from the current contents without touching a tag; updateBytes arrives at the
// same figure and stores the counts too.
std::size_t MATBase::size() const {
  struct Step {
    const MATBase* element;
    std::size_t next;
    std::size_t total;  // tag, own content and the children sized so far
  };
  std::vector<Step> path{{this, 0, 8 + innerSize()}};
  for (;;) {
    Step& step = path.back();
    if (step.next < step.element->children.size()) {
      // The index advances before the push, because push_back may move the list and leave `step`
      // dangling; the loop then fetches it afresh.
      const MATBase& child = *step.element->children[step.next++];
      path.push_back({&child, 0, 8 + child.innerSize()});
      continue;
    }
    // A five-character name totals 8 + 5 = 13 and occupies 16 bytes. The padded size is what the
    // parent adds up.
    const std::size_t size = step.total + padTo8(step.total);
    path.pop_back();
    if (path.empty()) {
      return size;
    }
    path.back().total += size;
  }
}

std::size_t MATBase::updateBytes() {
  // Each subtree is sized once, on the way up: a tree of many small nodes is sized in one pass.
  struct Step {
    MATBase* element;
    std::size_t next;
    std::size_t children;  // the sizes of the children sized so far
  };
  std::vector<Step> path{{this, 0, 0}};
  for (;;) {
    Step& step = path.back();
    if (step.next < step.element->children.size()) {
      MATBase* child = step.element->children[step.next++].get();
      path.push_back({child, 0, 0});
      continue;
    }
    MATBase& element = *step.element;
    // The count leaves out the element's own tag and padding. A small-format uint32 scalar named
    // "abcd" counts 16 + 16 + 16 for its header and 8 for its data, so its tag says 56 and its
    // size is 64.
    const std::size_t count = step.children + element.innerSize();
    // In a small element this word holds the data itself, so storing a count would overwrite the
    // value.
    if (!element.tag.small) {
      if (count > std::numeric_limits<std::uint32_t>::max()) {
        throwTooLarge();
      }
      element.tag.bytes = static_cast<std::uint32_t>(count);
    }
    const std::size_t size = 8 + count + padTo8(8 + count);
    path.pop_back();
    if (path.empty()) {
      return size;
    }
    path.back().children += size;
  }
}

// Levels count from `depth` at this element. From 0, direct values keep their names, since their
// name sub-elements sit at level 2. An array at level 2 loses its name through its name
// sub-element at level 3. Sizes change with the names, so byte counts have to be updated
// afterwards.
void MATBase::stripChildNames(std::size_t depth) {
  std::vector<std::pair<MATBase*, std::size_t>> pending{{this, depth}};
  while (!pending.empty()) {
    const auto [element, level] = pending.back();
    pending.pop_back();
    for (const auto& child : element->children) {
      pending.emplace_back(child.get(), level + 1);
    }
    if (level > 2) {
      element->updateName("");
    }
  }
}

void MATBase::serialize(std::ostream& out) const {
  struct Step {
    const MATBase* element;
    std::size_t next;
  };
  // Heads are written on the way down and tails on the way up, which puts an array's flags,
  // dimensions and name between its tag and its data.
  writeHead(out);
  std::vector<Step> path{{this, 0}};
  while (!path.empty()) {
    Step& step = path.back();
    if (step.next < step.element->children.size()) {
      const MATBase& child = *step.element->children[step.next++];
      child.writeHead(out);
      path.push_back({&child, 0});
      continue;
    }
    step.element->writeTail(out);
    path.pop_back();
  }
}

void MATBase::renameArray(const std::string& name) {
  // The name is the third sub-element, as addArrayHeader places it. With fewer than three children
  // `at` throws std::out_of_range instead of the exception below.
  auto* element = dynamic_cast<MATName*>(children.at(2).get());
  if (element == nullptr) {
    QV_THROW(QVAPIException("Element is not of type MATName."));
  }
  element->updateName(name);
}

// Has to run while `children` is still empty: renameArray expects the name at index 2, and cells
// and structs count their first value from behind these three.
void MATBase::addArrayHeader(std::uint32_t flagsWord, std::uint64_t rows, std::uint64_t cols,
                             const std::string& name) {
  tag.type = miMATRIX;
  // The three sub-elements share one allocation: a tree holds one header per array, and a tree
  // of many small nodes is mostly array headers.
  struct Header {
    Header(std::uint32_t flagsWord, std::uint64_t rows, std::uint64_t cols, const std::string& name)
        : flags(flagsWord), dimensions(rows, cols), name(name) {}
    MATFlags flags;
    MATDimension dimensions;
    MATName name;
  };
  auto header = std::make_shared<Header>(flagsWord, rows, cols, name);
  children.reserve(3);
  // Each pointer addresses one member but shares ownership of the whole Header, which lives until
  // the last of the three is released.
  children.emplace_back(header, &header->flags);
  children.emplace_back(header, &header->dimensions);
  children.emplace_back(header, &header->name);
}

// The low byte of the word is the array class, with the flag bits above it: a complex double array
// has 0x0806. The three booleans are decoded once and do not follow later changes to flagsWord.
MATFlags::MATFlags(std::uint32_t word)
    : flagsWord(word), complex((word & kMatComplexFlag) != 0), global((word & kMatGlobalFlag) != 0),
      logical((word & kMatLogicalFlag) != 0) {
  tag.type = miUINT32;
}

void MATFlags::writeHead(std::ostream& out) const { writeWords(out, {tag.type, tag.bytes, flagsWord, secondWord}); }

MATDimension::MATDimension(std::uint64_t rows, std::uint64_t cols) : rows(rows), cols(cols) {
  tag.type = miINT32;
  // The format stores dimensions as signed 32-bit numbers, so 2147483647 is the largest accepted.
  // This check is what makes the narrowing in writeHead lossless.
  if (rows > std::numeric_limits<std::int32_t>::max() || cols > std::numeric_limits<std::int32_t>::max()) {
    throwTooLarge();
  }
}

void MATDimension::writeHead(std::ostream& out) const {
  writeWords(out, {tag.type, tag.bytes, static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols)});
}

MATName::MATName(const std::string& text) {
  tag.type = miINT8;
  updateName(text);
}

// Dots become underscores, as MATLAB names cannot contain dots: "a.b" is stored as "a_b" with 5
// bytes of padding. The tag's byte count is not adjusted here; updateBytes does that.
void MATName::updateName(const std::string& text) {
  name = text;
  std::replace(name.begin(), name.end(), '.', '_');
  padding = padTo8(name.size());
}

void MATName::writeHead(std::ostream& out) const {
  // Tag, name and padding in one write for the usual short name.
  char element[64] = {};
  // Names of up to 56 characters fit; 57 would need 8 + 57 + 7 = 72 bytes. The zeroed buffer
  // supplies the padding.
  if (name.size() + padding + 8 <= sizeof element) {
    std::memcpy(element, &tag.type, 4);
    std::memcpy(element + 4, &tag.bytes, 4);
    std::memcpy(element + 8, name.data(), name.size());
    out.write(element, static_cast<std::streamsize>(8 + (name.empty() ? 0 : name.size() + padding)));
    return;
  }
  tag.write(out);
  if (!name.empty()) {
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    writeZeros(out, padding);
  }
}

// The length travels inside the tag, whose first word is 0x00040005, so innerSize is 0 and the
// element takes 8 bytes.
MATFieldNameLength::MATFieldNameLength(std::int32_t length) : length(length) {
  // miINT32 as the published format has it: some readers refuse another type here.
  tag = MATTag::smallElement(miINT32, 4, static_cast<std::uint32_t>(length));
}

// The padding is computed from the member, because the parameter of the same name has already been
// moved from.
MATFieldNames::MATFieldNames(std::vector<std::string> names, std::size_t nameLength)
    : names(std::move(names)), nameLength(nameLength), padding(padTo8(this->names.size() * nameLength)) {
  tag.type = miINT8;
}

void MATFieldNames::writeHead(std::ostream& out) const {
  tag.write(out);
  // Every name fills a slot of exactly nameLength bytes: longer ones are cut, shorter ones filled
  // with zeros. MATStruct passes its longest name plus one, which leaves each name a terminating
  // zero.
  for (const auto& name : names) {
    const std::size_t n = std::min(name.size(), nameLength);
    out.write(name.data(), static_cast<std::streamsize>(n));
    writeZeros(out, nameLength - n);
  }
  writeZeros(out, padding);
}

namespace {

// Hands the first `total` values of `source` to `consume(values, count)` in pieces, until it
// returns false. Short parts (scalars, most of a tree's elements) use no heap buffer.
template <class T, class Consume>
void inPieces(const MATValueSource<T>& source, std::size_t total, Consume&& consume) {
  constexpr std::size_t kLocal = 64;
  T local[kLocal];
  std::vector<T> heap;
  T* piece = local;
  std::size_t size = kLocal;
  if (total > kLocal) {
    // For 100000 doubles the buffer holds 32768 values: three full pieces are followed by one of
    // 1696.
    heap.resize(sourcePiece<T>(total));
    piece = heap.data();
    size = heap.size();
  }
  for (std::size_t first = 0; first < total; first += size) {
    const std::size_t n = std::min(size, total - first);
    // The source is asked for consecutive ranges in ascending order, and not at all when `total`
    // is 0.
    source(first, n, piece);
    if (!consume(static_cast<const T*>(piece), n)) {
      return;
    }
  }
}

}  // namespace

// An empty part counts as zero, and so does -0.0, which compares equal to 0; a NaN does not.
// Reading stops after the first piece with another value.
template <class T>
bool MATDataPart<T>::allZero() const {
  if (!source) {
    return std::all_of(values.begin(), values.end(), [](T v) { return v == T{0}; });
  }
  bool zero = true;
  inPieces(source, sourceCount, [&zero](const T* piece, std::size_t n) {
    zero = std::all_of(piece, piece + n, [](T v) { return v == T{0}; });
    return zero;
  });
  return zero;
}

template <class T>
void MATDataPart<T>::write(std::ostream& out) const {
  // Seven doubles just fit: 8 + 56 = 64. Small-format parts are left to the path below, as their
  // value is in the tag.
  if (!tag.small && 8 + bytes + padding <= 64) {
    // A short part (a scalar, a small vector) in one write: tag, values, zeros.
    alignas(8) char element[64] = {};
    std::memcpy(element, &tag.type, 4);
    std::memcpy(element + 4, &tag.bytes, 4);
    if (!zeroFilled && source) {
      // The buffer's alignment, kept by the offset of 8, lets the source write its values in
      // place. The limit on the count keeps it within the bytes reserved for them.
      source(0, std::min(sourceCount, bytes / sizeof(T)), reinterpret_cast<T*>(element + 8));
    } else if (!zeroFilled && !values.empty()) {
      std::memcpy(element + 8, values.data(), std::min(bytes, values.size() * sizeof(T)));
    }
    out.write(element, static_cast<std::streamsize>(8 + bytes + padding));
    return;
  }
  tag.write(out);
  if (tag.small) {
    return;
  }
  // Here `bytes` is one per value rather than eight, and the source is not asked again.
  if (zeroFilled) {
    writeZeros(out, bytes);
  } else if (source) {
    // The values the byte count holds; the rest of it, if any, is zeros as for stored values.
    const std::size_t total = std::min(sourceCount, bytes / sizeof(T));
    inPieces(source, total, [&out](const T* piece, std::size_t n) {
      out.write(reinterpret_cast<const char*>(piece), static_cast<std::streamsize>(n * sizeof(T)));
      return true;
    });
    writeZeros(out, bytes - total * sizeof(T));
  } else if (!values.empty()) {
    const std::size_t n = std::min(bytes, values.size() * sizeof(T));
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(n));
    writeZeros(out, bytes - n);
  }
  writeZeros(out, padding);
}

template <class T>
MATArray<T>::MATArray() {
  addArrayHeader(mxUINT8_CLASS, 0, 0, "");
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass,
                      std::vector<T>& data) {
  // The data must be in place before assignMatrixData, which derives byte counts from it. Clearing
  // the moved-from vector leaves the caller with a definitely empty one.
  real.values = std::move(data);
  data.clear();
  assignMatrixData(name, rows, cols, arrayClass);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass,
                      std::vector<T>& re, std::vector<T>& im)
  requires std::is_floating_point_v<T>
{
  real.values = std::move(re);
  imag.values = std::move(im);
  re.clear();
  im.clear();
  assignMatrixData(name, rows, cols, arrayClass);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t cols, MATArrayType_enum arrayClass,
                      std::size_t count, MATValueSource<T> re, MATValueSource<T> im) {
  real.source = std::move(re);
  // A missing source counts 0 values, so leaving out `im` makes the array real.
  real.sourceCount = real.source ? count : 0;
  imag.source = std::move(im);
  imag.sourceCount = imag.source ? count : 0;
  assignMatrixData(name, rows, cols, arrayClass);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, T value)
  requires(std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned char>)
{
  // The value lies in the tag while real.bytes and real.padding stay 0, so the data part takes 8
  // bytes.
  if constexpr (std::is_same_v<T, unsigned int>) {
    real.tag = MATTag::smallElement(miUINT32, 4, value);
    addArrayHeader(mxUINT32_CLASS, 1, 1, name);
  } else {
    real.tag = MATTag::smallElement(miUINT8, 1, value);
    addArrayHeader(mxUINT8_CLASS, 1, 1, name);
  }
}

template <class T>
void MATArray<T>::assignMatrixData(const std::string& name, std::size_t rows, std::size_t cols,
                                   MATArrayType_enum arrayClass) {
  // Decided before the header is built, because the flags word has to carry the complex bit.
  complex = imag.count() > 0;
  addArrayHeader(arrayClass | (complex ? kMatComplexFlag : 0), rows, cols, name);
  const ClassInfo info = classInfo(arrayClass);
  for (auto* part : {&real, &imag}) {
    part->tag = MATTag{info.type, 0, false, 0};
    // Sizes come from the number of values held, not from rows times cols, so the arguments have
    // to agree with the data.
    part->bytes = part->count() * info.width;
    part->zeroFilled = false;
    // The flags still say double, so readers restore the class from the shorter storage: 1000
    // zeros take 1000 bytes instead of 8000. A source is read here and, unless all its values are
    // zero, again while writing, so it must give the same values both times.
    if (arrayClass == mxDOUBLE_CLASS && part->allZero()) {
      part->tag.type = miUINT8;
      part->bytes = part->count();
      part->zeroFilled = true;
    }
    // Checked after the reduction above, so zeros are measured by their shorter form. Other
    // doubles may number at most 536870911.
    if (part->bytes > std::numeric_limits<std::uint32_t>::max()) {
      throwTooLarge();
    }
    part->tag.bytes = static_cast<std::uint32_t>(part->bytes);
    part->padding = padTo8(part->bytes);
  }
}

template <class T>
std::size_t MATArray<T>::innerSize() const {
  // Parts are not children, so their tags and padding are added here: three nonzero doubles give 8
  // + 24 + 0 = 32.
  std::size_t n = 8 + real.bytes + real.padding;
  if (complex) {
    n += 8 + imag.bytes + imag.padding;
  }
  return n;
}

template <class T>
void MATArray<T>::writeTail(std::ostream& out) const {
  real.write(out);
  if (complex) {
    imag.write(out);
  }
}

MATLogicArray<bool>::MATLogicArray(const std::string& name, bool value) {
  // A logical is a uint8 array whose flags word also has the logical bit, 0x0209.
  dataTag = MATTag::smallElement(miUINT8, 1, value ? 1 : 0);
  addArrayHeader(mxUINT8_CLASS | kMatLogicalFlag, 1, 1, name);
}

void MATLogicArray<bool>::writeTail(std::ostream& out) const {
  dataTag.write(out);
}

MATString::MATString(const std::string& name, const std::string& value) : units(utf16Units(value)) {
  // Two bytes per UTF-16 unit: "abc" has 6 bytes and 2 of padding. The column count below is in
  // units too, so a character beyond U+FFFF takes two columns.
  bytes = 2 * units.size();
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    throwTooLarge();
  }
  // Texts beyond ASCII are tagged as UTF-16, which the usual readers decode as such; plain
  // uint16 characters stay for ASCII, as every reader takes them.
  const bool ascii = std::all_of(units.begin(), units.end(), [](std::uint16_t u) { return u < 0x80; });
  dataTag = MATTag{ascii ? miUINT16 : miUTF16, static_cast<std::uint32_t>(bytes), false, 0};
  padding = padTo8(bytes);
  addArrayHeader(mxCHAR_CLASS, 1, units.size(), name);
}

void MATString::writeTail(std::ostream& out) const {
  dataTag.write(out);
  if (!units.empty()) {
    out.write(reinterpret_cast<const char*>(units.data()), static_cast<std::streamsize>(bytes));
  }
  writeZeros(out, padding);
}

MATCell::MATCell(const std::string& name, std::size_t rows, std::size_t cols) : rows(rows), cols(cols) {
  addArrayHeader(mxCELL_CLASS, rows, cols, name);
  const auto empty = placeholder();
  // All slots start with the same shared placeholder; storing a value replaces one pointer and
  // leaves the other slots alone.
  children.resize(firstValue + rows * cols, empty);
}

// In a 2 x 3 cell, row 1 of column 2 has index 1 + 2 * 2 = 5. The element must not be null, since
// sizing and writing dereference every child.
void MATCell::setCell(std::size_t i, const std::shared_ptr<MATBase>& element) {
  if (i >= rows * cols) {
    throw std::out_of_range("MAT cell index " + std::to_string(i) + " beyond its " + std::to_string(rows * cols) +
                            " values");
  }
  children[firstValue + i] = element;
}

MATStruct::MATStruct(const std::string& name, std::size_t rows, std::size_t cols,
                     const std::vector<std::string>& names)
    : rows(rows), cols(cols), fieldCount(names.size()), fieldNames(names) {
  build(name);
}

MATStruct::MATStruct(const std::string& name, std::size_t rows, std::size_t cols, std::size_t count,
                     const char** names)
    : rows(rows), cols(cols), fieldCount(count) {
  for (std::size_t i = 0; i < count; ++i) {
    fieldNames.emplace_back(names[i]);
  }
  build(name);
}

// Expects rows, cols and the field names to be set. The order is fixed: header at 0 to 2, name
// length at 3, names at 4, values from firstValue, which is 5.
void MATStruct::build(const std::string& name) {
  addArrayHeader(mxSTRUCT_CLASS, rows, cols, name);
  std::size_t longest = 0;
  for (const auto& field : fieldNames) {
    longest = std::max(longest, field.size());
  }
  if (longest + 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throwTooLarge();
  }
  // The extra byte is the terminator: fields "x" and "value" get slots of 6 bytes, 12 in all.
  children.push_back(std::make_shared<MATFieldNameLength>(static_cast<std::int32_t>(longest + 1)));
  children.push_back(std::make_shared<MATFieldNames>(fieldNames, longest + 1));
  const auto empty = placeholder();
  children.resize(firstValue + rows * cols * fieldCount, empty);
}

void MATStruct::serializeRoot(std::ostream& out) const {
  // The fields of a single struct are written as separate top-level elements, so each becomes a
  // variable of its own; the struct's tag and header are left out. A struct array is written
  // whole.
  if (rows <= 1 && cols <= 1) {
    for (std::size_t i = firstValue; i < children.size(); ++i) {
      children[i]->serialize(out);
    }
  } else {
    serialize(out);
  }
}

void MATStruct::addElement(std::size_t row, std::size_t column, std::size_t field,
                           const std::shared_ptr<MATBase>& element) {
  // All fields of one struct lie together, and the structs follow in column-major order. With 2
  // rows and 3 fields, row 1, column 1, field 2 lands at 5 + (1 + 1 * 2) * 3 + 2 = 16.
  const std::size_t slot = firstValue + (row + column * rows) * fieldCount + field;
  if (slot >= children.size()) {
    throw std::out_of_range("MAT struct slot " + std::to_string(slot) + " beyond its values");
  }
  children[slot] = element;
  // The rename acts on the shared element itself, so every other holder sees it. A MATBytes
  // ignores it, as its name is already among its bytes.
  element->updateName(fieldNames.at(field));
}

namespace {

// An output buffer that appends to a string.
class StringSink final : public std::streambuf {
public:
  explicit StringSink(std::string& text) : text_(text) {}

protected:
  // No put area is ever set, so single characters arrive here one at a time.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      text_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }

private:
  std::string& text_;
};

}  // namespace

MATBytes::MATBytes(MATBase& element) {
  // Has to come before serialize: it fills in the byte counts that are written, and its result
  // lets the string be allocated once.
  const std::size_t size = element.updateBytes();
  bytes_.reserve(size);
  StringSink sink(bytes_);
  std::ostream out(&sink);
  element.serialize(out);
  tag = element.tag;
}

void MATBytes::writeHead(std::ostream& out) const {
  // The stored bytes begin with the element's tag, so it is not written separately. innerSize
  // takes those 8 bytes off, because the tree walks add 8 for every element.
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
}

void MATBytes::deserialize(std::istream&) { QV_THROW(Exception("MAT elements written ahead are not read.")); }

// The member templates are defined in this source file, so other sources can link only against the
// value types instantiated here; a new one needs its own line.
#define VORNAK_MAT_ARRAY_INSTANCE(T) \
  template struct MATDataPart<T>;    \
  template class MATArray<T>;
VORNAK_MAT_ARRAY_INSTANCE(signed char)
VORNAK_MAT_ARRAY_INSTANCE(unsigned char)
VORNAK_MAT_ARRAY_INSTANCE(short)
VORNAK_MAT_ARRAY_INSTANCE(unsigned short)
VORNAK_MAT_ARRAY_INSTANCE(int)
VORNAK_MAT_ARRAY_INSTANCE(unsigned int)
VORNAK_MAT_ARRAY_INSTANCE(float)
VORNAK_MAT_ARRAY_INSTANCE(double)
VORNAK_MAT_ARRAY_INSTANCE(long long)
VORNAK_MAT_ARRAY_INSTANCE(unsigned long long)
#undef VORNAK_MAT_ARRAY_INSTANCE

}  // namespace vornak
