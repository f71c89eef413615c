// The loader of the comma-separated layout: "struct.xml" names each node's type, data files and
// chunk sizes; each data file holds one comma-separated row per value, without header line.
// This part reads; CSVLoaderNodes.cpp makes the nodes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "qvInterface/qvCore/files/csv/CSVLoader.hpp"

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/common/LoadBudget.hpp"
#include "utils/text/nesting_depth.hpp"

namespace vornak {

namespace {

namespace bfs = boost::filesystem;
using boost::property_tree::ptree;
using Fields = std::vector<std::string_view>;

// The longest line of a data file and the largest structure file that load: a scope wave of a
// few million samples fits a line, a structure of some hundred thousand chunks the file.
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
constexpr std::uintmax_t kMaxStructureBytes = std::uintmax_t{64} << 20;
// What the property tree of the structure file holds per element, attribute or text node,
// counted with the parser's own copy while it reads: about 620 bytes as measured.
constexpr std::uint64_t kStructureNodeBytes = 640;
// What a node entry and each of its chunks hold besides their values: the node, the chunk with
// its header and continuity record, the key.
constexpr std::uint64_t kNodeEntryBytes = 1024;
constexpr std::uint64_t kChunkEntryBytes = 512;
// What the entry of a data file's name holds besides the name.
constexpr std::uint64_t kDataFileEntryBytes = 256;

// A data file as the node entries of one value type name it. One that they name more than once
// is read once for them, when it is first named; its rows stay here until the last of those
// mentions has taken its copy. Nodes of another type read it apart, as values of their type.
struct DataFileUse {
  std::uint64_t mentionsLeft = 0;
  std::any rows;  // a std::vector of the type's values
  // What the budget was charged for the rows; of that, what they hold beyond their values.
  std::uint64_t heldBytes = 0;
  std::uint64_t lineBytes = 0;
};

// What one load shares among its node entries.
struct LoadContext {
  std::string structureFile;
  LoadBudget budget;
  // By name, then by type description, every data file that a node entry of a known type names.
  std::map<std::string, std::map<std::string, DataFileUse, std::less<>>, std::less<>> dataFiles;
};

// Each name of a list of data files: names separated by commas, a run of commas counting as one.
template <class Take>
void forEachFileName(std::string_view list, Take&& take) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) {
      take(list.substr(start, comma - start));
    }
    start = comma + 1;
  }
}

// Appends a value, growing the storage here, by doubling, so that the budget counts the old and
// the new storage while both are held.
template <class T, class Subject>
void appendCharged(std::vector<T>& values, T&& value, LoadBudget& budget, const Subject& subject) {
  if (values.size() == values.capacity()) {
    const std::size_t grown = std::max<std::size_t>(16, 2 * values.capacity());
    budget.charge(heapBytes(grown * sizeof(T)), subject);
    const std::size_t before = values.capacity();
    values.reserve(grown);
    if (before > 0) {
      budget.release(heapBytes(before * sizeof(T)));
    }
  }
  values.push_back(std::move(value));
}

// Where a row comes from, for the messages of rows that cannot be read.
struct RowOrigin {
  const std::string& file;
  std::uint64_t line;
};

[[noreturn]] void refuseRow(const RowOrigin& origin, const std::string& what) {
  QV_THROW(Exception("The row at line " + std::to_string(origin.line) + " of '" + origin.file + "' " + what));
}

void requireFields(const Fields& fields, std::size_t needed, const RowOrigin& origin) {
  if (fields.size() < needed) {
    refuseRow(origin, "holds " + std::to_string(fields.size()) + " fields; its type needs " +
                          std::to_string(needed) + ".");
  }
}

// A field as a message shows it: a control character (a CR, a NUL) escaped, so that it neither
// moves the message's text about nor cuts it short.
std::string shownField(std::string_view field) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\r': shown += "\\r"; break;
      case '\n': shown += "\\n"; break;
      case '\t': shown += "\\t"; break;
      case '\0': shown += "\\0"; break;
      case '\\': shown += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          shown += "\\x";
          shown += kHex[byte >> 4];
          shown += kHex[byte & 0xf];
        } else {
          shown += c;
        }
    }
  }
  return shown;
}

[[noreturn]] void refuseField(std::string_view field, const char* expected, const RowOrigin& origin) {
  // A whole line can be one field; the message quotes its start.
  constexpr std::size_t quoted = 64;
  const std::string shown =
      field.size() > quoted ? shownField(field.substr(0, quoted)) + "..." : shownField(field);
  refuseRow(origin, "holds '" + shown + "' where " + expected + " belongs.");
}

// Decimal digits with an optional sign ("-" only where T is signed), all of the field, within
// the range of T.
template <class T>
T strictInteger(std::string_view field, const RowOrigin& origin) {
  const char* first = field.data();
  const char* const last = first + field.size();
  if (first != last && *first == '+') {
    ++first;
  }
  // The conversion itself refuses a "-" for unsigned T, and takes one after a "+" for signed T.
  const bool signAfterPlus = first != field.data() && first != last && *first == '-';
  T value{};
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last || signAfterPlus) {
    refuseField(field, std::is_unsigned_v<T> ? "an unsigned integer" : "an integer", origin);
  }
  return value;
}

// The whole field is one decimal floating-point number.
double strictDouble(std::string_view field, const RowOrigin& origin) {
  const char* first = field.data();
  const char* const last = first + field.size();
  if (first != last && *first == '+') {
    ++first;
  }
  const bool signAfterPlus = first != field.data() && first != last && *first == '-';
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last || signAfterPlus) {
    refuseField(field, "a number", origin);
  }
  return value;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Leading blanks skipped, the longest leading number taken, the rest ignored: the standard
// conversion of text to double. Plain decimal numbers take the quick road; whatever it might
// read otherwise (hexadecimal, infinities, results out of range or below the normal doubles)
// goes through the standard conversion itself.
double lenientDouble(std::string_view field, const RowOrigin& origin) {
  std::size_t at = 0;
  while (at < field.size() && isBlank(field[at])) {
    ++at;
  }
  std::size_t digits = at;
  if (digits < field.size() && (field[digits] == '+' || field[digits] == '-')) {
    ++digits;
  }
  const bool plainStart = digits < field.size() && ((field[digits] >= '0' && field[digits] <= '9') ||
                                                    (field[digits] == '.' && digits + 1 < field.size() &&
                                                     field[digits + 1] >= '0' && field[digits + 1] <= '9'));
  const bool hexadecimal = plainStart && field[digits] == '0' && digits + 1 < field.size() &&
                           (field[digits + 1] == 'x' || field[digits + 1] == 'X');
  if (plainStart && !hexadecimal) {
    // from_chars takes no "+".
    const char* first = field.data() + (field[at] == '+' ? at + 1 : at);
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, field.data() + field.size(), value);
    if (error == std::errc()) {
      // A normal double reads alike both ways; a zero only when no digit says otherwise (the
      // standard conversion reports numbers too small for a double).
      if (std::fabs(value) >= std::numeric_limits<double>::min() ||
          std::none_of(first, end, [](char c) { return c >= '1' && c <= '9'; })) {
        return value;
      }
    }
  }
  try {
    return std::stod(std::string(field));
  } catch (const std::invalid_argument&) {
    refuseField(field, "a number", origin);
  } catch (const std::out_of_range&) {
    refuseField(field, "a number within the range of double", origin);
  }
}

std::uint8_t oneCharacter(std::string_view field, const RowOrigin& origin) {
  if (field.size() != 1) {
    refuseField(field, "one character", origin);
  }
  return static_cast<std::uint8_t>(field[0]);
}

// Fields at commas, a run of commas counting as one; a comma at either end still leaves an
// empty field there, and an empty line is one empty field.
void splitRow(std::string_view line, Fields& fields) {
  fields.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
    while (start < line.size() && line[start] == ',') {
      ++start;
    }
  }
}

template <class T>
struct RowParser;

template <>
struct RowParser<CoreDemodSample> {
  static CoreDemodSample parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 7, origin);
    CoreDemodSample s;
    s.timestamp = strictInteger<std::uint64_t>(f[0], origin);
    s.x = lenientDouble(f[1], origin);
    s.y = lenientDouble(f[2], origin);
    s.frequency = lenientDouble(f[3], origin);
    s.phase = lenientDouble(f[4], origin);
    s.auxin0 = lenientDouble(f[5], origin);
    s.auxin1 = lenientDouble(f[6], origin);
    return s;
  }
};

template <>
struct RowParser<std::string> {
  static std::string parse(std::string_view line, Fields&, const RowOrigin&) { return std::string(line); }
};

template <>
struct RowParser<CoreInteger> {
  static CoreInteger parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 2, origin);
    return CoreInteger(strictInteger<std::uint64_t>(f[0], origin), strictInteger<std::int64_t>(f[1], origin));
  }
};

template <>
struct RowParser<std::uint64_t> {
  static std::uint64_t parse(std::string_view line, Fields&, const RowOrigin& origin) {
    return strictInteger<std::uint64_t>(line, origin);
  }
};

template <>
struct RowParser<CoreAuxInSample> {
  static CoreAuxInSample parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 3, origin);
    CoreAuxInSample s;
    s.timestamp = strictInteger<std::uint64_t>(f[0], origin);
    s.ch0 = lenientDouble(f[1], origin);
    s.ch1 = lenientDouble(f[2], origin);
    return s;
  }
};

template <>
struct RowParser<CoreDioSample> {
  static CoreDioSample parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 2, origin);
    CoreDioSample s;
    s.timestamp = strictInteger<std::uint64_t>(f[0], origin);
    s.dio = strictInteger<std::uint32_t>(f[1], origin);
    return s;
  }
};

template <>
struct RowParser<CoreDouble> {
  static CoreDouble parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 2, origin);
    return CoreDouble(strictInteger<std::uint64_t>(f[0], origin), strictDouble(f[1], origin));
  }
};

template <>
struct RowParser<CoreScopeWave> {
  static CoreScopeWave parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 7, origin);
    CoreScopeWave wave;
    wave.timestamp = strictInteger<std::uint64_t>(f[0], origin);
    wave.dt = strictDouble(f[1], origin);
    wave.channelinput[0] = oneCharacter(f[2], origin);
    wave.triggerinput = oneCharacter(f[3], origin);
    wave.channelbwlimit[0] = oneCharacter(f[4], origin);
    CoreScopeWave::AlignedVector<std::int16_t> samples;
    samples.reserve(f.size() - 7);
    for (std::size_t i = 7; i < f.size(); ++i) {
      samples.push_back(strictInteger<std::int16_t>(f[i], origin));
    }
    wave.int16Data = std::move(samples);
    return wave;
  }
};

template <>
struct RowParser<CoreTreeChange> {
  static CoreTreeChange parse(std::string_view line, Fields& f, const RowOrigin& origin) {
    splitRow(line, f);
    requireFields(f, 3, origin);
    CoreTreeChange change;
    change.timestamp = strictInteger<std::uint64_t>(f[0], origin);
    change.action = strictInteger<std::uint32_t>(f[1], origin);
    change.name = std::string(f[2]);
    return change;
  }
};

// Data-file names come from the structure file: only plain names inside the save's folder.
void checkFileName(std::string_view name) {
  if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    QV_THROW(Exception("The data file '" + std::string(name) +
                       "' named in the structure file lies outside its directory."));
  }
}

// One data file of a save, read line by line. Only a regular file directly in the folder is
// opened: a link could lead anywhere, to a file of the system or to a device that never ends.
// A file that does not exist (or cannot be opened) gives no lines.
class DataFile {
public:
  DataFile(const std::string& path, LoadBudget& budget) : path_(path), budget_(budget) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      if (error == ELOOP) {
        QV_THROW(Exception("The data file '" + path + "' is a symbolic link; only files inside the folder load."));
      }
      if (error == ENOENT) {
        QV_THROW(Exception("The data file '" + path + "' that the structure file names does not exist."));
      }
      QV_THROW(Exception("The data file '" + path + "' could not be opened: " + std::strerror(error) + "."));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      QV_THROW(Exception("The data file '" + path + "' is not a regular file."));
    }
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    budget_.release(buffer_.capacity());
  }

  // The next line without its line end ("\n" or "\r\n"), valid until the next call; false after
  // the last one. A last line without a line end still counts. A line longer than
  // kMaxLineBytes is refused.
  bool next(std::string_view& line) {
    std::size_t scanned = begin_;
    for (;;) {
      // An empty buffer may have no storage at all, which memchr must not be given.
      const char* found = scanned < end_ ? static_cast<const char*>(
                                               std::memchr(buffer_.data() + scanned, '\n', end_ - scanned))
                                         : nullptr;
      if (found != nullptr) {
        const std::size_t newline = static_cast<std::size_t>(found - buffer_.data());
        line = std::string_view(buffer_.data() + begin_, newline - begin_);
        begin_ = newline + 1;
        break;
      }
      scanned = end_;
      // Room for the carriage return of a line of the largest length.
      if (end_ - begin_ > kMaxLineBytes + 1) {
        refuseLongLine();
      }
      if (!fill(scanned)) {
        if (begin_ == end_) {
          return false;
        }
        line = std::string_view(buffer_.data() + begin_, end_ - begin_);
        begin_ = end_;
        break;
      }
    }
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.size() > kMaxLineBytes) {
      refuseLongLine();
    }
    ++lines_;
    return true;
  }

private:
  static constexpr std::size_t kReadBytes = 1 << 16;

  [[noreturn]] void refuseLongLine() const {
    QV_THROW(Exception("The line " + std::to_string(lines_ + 1) + " of '" + path_ + "' is longer than " +
                       std::to_string(kMaxLineBytes >> 20) + " MiB; lines load up to that length."));
  }

  // Reads more behind what is left of the buffer, which moves to its start first; `scanned`
  // moves with it. False at the end of the file.
  bool fill(std::size_t& scanned) {
    if (fd_ < 0) {
      return false;
    }
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() < end_ + kReadBytes) {
      const std::size_t before = buffer_.capacity();
      budget_.charge(end_ + kReadBytes, "Reading the data file '" + path_ + "'");
      buffer_.resize(end_ + kReadBytes);
      budget_.release(end_ + kReadBytes - (buffer_.capacity() - before));
    }
    for (;;) {
      const auto n = ::read(fd_, buffer_.data() + end_, kReadBytes);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        QV_THROW(Exception("The data file '" + path_ + "' could not be read."));
      }
      end_ += static_cast<std::size_t>(n);
      return n > 0;
    }
  }

  const std::string& path_;
  LoadBudget& budget_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the next line's first byte
  std::size_t end_ = 0;    // the end of what was read
  std::uint64_t lines_ = 0;
};

// A tree key as the system writes node paths: "/" and names of letters, digits, "_" and ".".
bool isNodePath(const std::string& key) {
  if (key.size() < 2 || key.front() != '/' || key.back() == '/') {
    return false;
  }
  std::size_t segmentStart = 1;
  for (std::size_t i = 1; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '/') {
      const auto segment = std::string_view(key).substr(segmentStart, i - segmentStart);
      if (segment.empty() || segment == "." || segment == "..") {
        return false;
      }
      segmentStart = i + 1;
      continue;
    }
    const char c = key[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

// The lengths of a chunked node's chunks, blank- or comma-separated, read one at a time (a piece
// that is no number counts as 0).
class ChunkLengths {
public:
  explicit ChunkLengths(std::string text) : text_(std::move(text)) {}

  // The next length; false when the list has ended.
  bool next(std::uint64_t& length) {
    const auto separator = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; };
    while (at_ < text_.size() && separator(text_[at_])) {
      ++at_;
    }
    if (at_ == text_.size()) {
      return false;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !separator(text_[at_])) {
      ++at_;
    }
    if (!boost::conversion::try_lexical_convert(text_.data() + start, at_ - start, length)) {
      length = 0;
    }
    ++read_;
    return true;
  }
  // Lengths read so far, and those still in the list.
  std::uint64_t count() {
    std::uint64_t ignored = 0;
    while (next(ignored)) {
    }
    return read_;
  }

private:
  std::string text_;
  std::size_t at_ = 0;
  std::uint64_t read_ = 0;
};

// The bytes a row of type T holds beyond the value itself, at most: a text holds its line, a
// scope wave a sample of two bytes for each field of two characters at least.
template <class T>
constexpr bool rowHoldsItsLine = std::is_same_v<T, std::string> || std::is_same_v<T, CoreScopeWave> ||
                                 std::is_same_v<T, CoreTreeChange>;

template <class T>
void readNode(const std::string& key, const ptree& entry, const bfs::path& directory, LoadContext& load,
              detail::CsvNodeSink& sink) {
  LoadBudget& budget = load.budget;
  // Messages of the node name the structure file that describes it.
  const std::string node = "the node " + key + " of '" + load.structureFile + "'";
  budget.charge(kNodeEntryBytes + heapBytes(key.size()), "The entry of " + node);
  std::uint64_t chunkCount = 0;
  if (!boost::conversion::try_lexical_convert(entry.get<std::string>("chunk_count", "0"), chunkCount)) {
    chunkCount = 0;
  }
  // A node without "files" has no data files.
  const auto fileList = entry.get<std::string>("files", "");
  budget.charge(heapBytes(fileList.size()), "The list of data files of " + node);
  forEachFileName(fileList, checkFileName);

  detail::CsvNodeRows<T> rows;
  rows.chunked = chunkCount >= 2;
  ChunkLengths lengths(rows.chunked ? entry.get<std::string>("chunk_size", "") : std::string());
  // The length of the current chunk, and whether the list gave one.
  std::uint64_t length = 0;
  bool listed = lengths.next(length);
  const auto refuseLengths = [&node](const std::string& what) {
    QV_THROW(Exception("The chunk sizes of " + node + " " + what));
  };
  const auto newChunk = [&] {
    budget.charge(kChunkEntryBytes, "A chunk of " + node);
    rows.chunks.emplace_back();
  };
  newChunk();
  std::uint64_t inChunk = 0;
  std::uint64_t total = 0;
  const auto rowsUpTo = [&node](const std::string& path, std::uint64_t lineNumber) {
    return [&node, &path, lineNumber] {
      return "The rows of '" + path + "' up to line " + std::to_string(lineNumber) + " for " + node;
    };
  };
  // Puts the node's next row, from `lineNumber` of `path`, into its chunk. The lengths close the
  // chunks in turn; rows beyond the list stay in the last chunk. A chunk holds one row at least:
  // a length of 0 would make chunks of nothing without end.
  const auto place = [&](T&& value, const std::string& path, std::uint64_t lineNumber) {
    if (listed && inChunk >= length) {
      std::uint64_t following = 0;
      if (lengths.next(following)) {
        if (length == 0 || following == 0) {
          refuseLengths("list a chunk of no rows.");
        }
        newChunk();
        inChunk = 0;
        length = following;
      } else {
        listed = false;
      }
    }
    appendCharged(rows.chunks.back(), std::move(value), budget, rowsUpTo(path, lineNumber));
    ++inChunk;
    ++total;
  };

  Fields fields;
  std::size_t fieldsCharged = 0;
  // Reads the rows of a data file, each handed to `take` with its line number and the bytes it
  // holds beyond its value, which are charged here.
  const auto readRows = [&](const std::string& path, auto&& take) {
    DataFile in(path, budget);
    std::string_view line;
    std::uint64_t lineNumber = 0;
    while (in.next(line)) {
      ++lineNumber;
      std::uint64_t lineBytes = 0;
      if constexpr (rowHoldsItsLine<T>) {
        lineBytes = heapBytes(line.size());
        budget.charge(lineBytes,
                      [&] { return "The row at line " + std::to_string(lineNumber) + " of '" + path + "'"; });
      }
      auto value = RowParser<T>::parse(line, fields, RowOrigin{path, lineNumber});
      if (fields.capacity() > fieldsCharged) {
        budget.charge((fields.capacity() - fieldsCharged) * sizeof(std::string_view),
                      [&] { return "The fields of line " + std::to_string(lineNumber) + " of '" + path + "'"; });
        fieldsCharged = fields.capacity();
      }
      take(std::move(value), lineNumber, lineBytes);
    }
  };

  const auto type = entry.get<std::string>("type.<xmlattr>.description");
  forEachFileName(fileList, [&](std::string_view name) {
    const std::string path = (directory / std::string(name)).string();
    // Counted for every node entry before any was read.
    DataFileUse& use = load.dataFiles.find(name)->second.find(type)->second;
    if (!use.rows.has_value() && use.mentionsLeft == 1) {
      readRows(path, [&](T&& value, std::uint64_t lineNumber, std::uint64_t) {
        place(std::move(value), path, lineNumber);
      });
    } else {
      if (!use.rows.has_value()) {
        std::vector<T> shared;
        readRows(path, [&](T&& value, std::uint64_t lineNumber, std::uint64_t lineBytes) {
          use.lineBytes += lineBytes;
          appendCharged(shared, std::move(value), budget, rowsUpTo(path, lineNumber));
        });
        use.heldBytes = (shared.capacity() > 0 ? heapBytes(shared.capacity() * sizeof(T)) : 0) + use.lineBytes;
        use.rows = std::move(shared);
      }
      const auto& shared = std::any_cast<const std::vector<T>&>(use.rows);
      // Each node gets rows of its own, charged in full: a node may grow its chunks later.
      budget.charge(use.lineBytes, "The rows of '" + path + "' for " + node);
      for (std::size_t row = 0; row < shared.size(); ++row) {
        place(T(shared[row]), path, row + 1);
      }
    }
    if (--use.mentionsLeft == 0 && use.rows.has_value()) {
      use.rows.reset();
      budget.release(use.heldBytes);
    }
  });
  budget.release(fieldsCharged * sizeof(std::string_view));
  if (rows.chunked) {
    const std::uint64_t listedChunks = lengths.count();
    if (listedChunks > std::max<std::uint64_t>(total, 1)) {
      refuseLengths("list " + std::to_string(listedChunks) + " chunks; its data files hold " +
                    std::to_string(total) + " rows.");
    }
  }
  sink.take(key, std::move(rows));
}

using Reader = void (*)(const std::string&, const ptree&, const bfs::path&, LoadContext&, detail::CsvNodeSink&);

Reader readerFor(const std::string& description) {
  if (description == "demod sample") return &readNode<CoreDemodSample>;
  if (description == "qvData string") return &readNode<std::string>;
  if (description == "qvData CoreInteger") return &readNode<CoreInteger>;
  if (description == "qvData uint64_t") return &readNode<std::uint64_t>;
  if (description == "qvAuxInSample") return &readNode<CoreAuxInSample>;
  if (description == "qvDio sample") return &readNode<CoreDioSample>;
  if (description == "qvData CoreDouble") return &readNode<CoreDouble>;
  if (description == "qvScopeWave") return &readNode<CoreScopeWave>;
  if (description == "CoreTreeChange") return &readNode<CoreTreeChange>;
  return nullptr;
}

// The structure file, read with the nesting bound of every XML document from outside, and only
// when the budget can hold its tree.
ptree readStructure(const bfs::path& file, LoadBudget& budget) {
  const auto status = bfs::symlink_status(file);
  if (bfs::is_symlink(status)) {
    QV_THROW(Exception("The structure file '" + file.string() + "' is a symbolic link; only files inside the folder load."));
  }
  if (!bfs::is_regular_file(status)) {
    QV_THROW(Exception("The structure file '" + file.string() + "' is not a regular file."));
  }
  const std::uintmax_t size = bfs::file_size(file);
  if (size > kMaxStructureBytes) {
    QV_THROW(Exception("The structure file '" + file.string() + "' holds " + std::to_string(size) +
                       " bytes; structure files load up to " + std::to_string(kMaxStructureBytes >> 20) + " MiB."));
  }
  budget.charge(heapBytes(size), "The structure file '" + file.string() + "'");
  std::string text;
  {
    std::ifstream in(file.string(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Its names and texts, as the parser copies them and as the tree keeps them.
  const XmlShape shape = xmlShape(text);
  budget.charge(shape.nodes * kStructureNodeBytes + 2 * heapBytes(text.size()),
                "The tree of the structure file '" + file.string() + "'");
  if (shape.depth > maxXmlDepth) {
    QV_THROW(Exception("The structure file '" + file.string() + "' has elements nested more than " +
                       std::to_string(maxXmlDepth) + " deep."));
  }
  try {
    std::istringstream parsed(std::move(text));
    ptree tree;
    boost::property_tree::read_xml(parsed, tree, boost::property_tree::xml_parser::trim_whitespace);
    return tree;
  } catch (const boost::property_tree::xml_parser_error& e) {
    QV_THROW(Exception("The structure file '" + file.string() + "' is no well-formed XML: " + e.message() +
                       " (line " + std::to_string(e.line()) + ")."));
  }
}

}  // namespace

namespace detail {

void readCsvLayout(const std::string& path, ptree& structure, CsvNodeSink& sink) {
  structure.clear();
  boost::system::error_code error;
  bfs::path structureFile;
  bfs::path dataDirectory;
  if (bfs::is_directory(path, error) && bfs::exists(bfs::symlink_status(bfs::path(path) / "struct.xml", error))) {
    structureFile = bfs::path(path) / "struct.xml";
    dataDirectory = path;
  } else if (bfs::is_regular_file(path, error) && boost::algorithm::ends_with(path, ".xml")) {
    structureFile = path;
    dataDirectory = bfs::path(path).parent_path();
  } else {
    QV_THROW(Exception("Cannot load '" + path + "': it is no folder that holds a \"struct.xml\" and no \".xml\" "
                       "structure file. Enter the path of such a folder."));
  }
  LoadContext load;
  load.structureFile = structureFile.string();
  structure = readStructure(structureFile, load.budget);
  const auto root = structure.get_child_optional("root");
  if (!root) {
    QV_THROW(Exception("The structure file '" + structureFile.string() + "' has no element \"root\"."));
  }
  // Each node entry of a known type, with its number among the node entries and its reader.
  const auto forEachEntry = [&root](auto&& take) {
    std::size_t entryNumber = 0;
    for (const ptree::value_type& group : *root) {
      for (const ptree::value_type& child : group.second) {
        if (child.first != "node") {
          continue;
        }
        ++entryNumber;
        const ptree& entry = child.second;
        if (const Reader reader = readerFor(entry.get<std::string>("type.<xmlattr>.description", "-1"))) {
          take(entryNumber, entry, reader);
        }
      }
    }
  };
  // How often nodes of each type name each data file: one that nodes of a type name more than
  // once is read once for them, and its rows are kept until the last of those mentions has
  // taken them. A file named by N nodes of K types is so held as K parses at most, besides the
  // N copies that the nodes keep.
  forEachEntry([&](std::size_t, const ptree& entry, Reader) {
    const auto files = entry.get_child_optional("files");
    if (!files) {
      return;
    }
    const auto type = entry.get<std::string>("type.<xmlattr>.description");
    forEachFileName(files->data(), [&](std::string_view name) {
      auto byName = load.dataFiles.find(name);
      if (byName == load.dataFiles.end()) {
        byName = load.dataFiles.emplace(std::string(name), std::map<std::string, DataFileUse, std::less<>>{}).first;
      }
      auto use = byName->second.find(type);
      if (use == byName->second.end()) {
        load.budget.charge(kDataFileEntryBytes + heapBytes(name.size()) + heapBytes(type.size()),
                           "The data files that '" + load.structureFile + "' names");
        use = byName->second.emplace(type, DataFileUse{}).first;
      }
      ++use->second.mentionsLeft;
    });
  });
  forEachEntry([&](std::size_t entryNumber, const ptree& entry, Reader reader) {
    const auto key = entry.get_optional<std::string>("<xmlattr>.key");
    if (!key || !isNodePath(*key)) {
      QV_THROW(Exception("Node entry " + std::to_string(entryNumber) + " of '" + structureFile.string() + "' " +
                         (key ? "has the key '" + *key + "', which is no node path." : "has no key.")));
    }
    reader(*key, entry, dataDirectory, load, sink);
  });
}

}  // namespace detail

}  // namespace vornak
