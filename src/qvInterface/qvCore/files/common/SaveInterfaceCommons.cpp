/*
 * Names, opens, measures and closes the files that a node writer fills one after another. open()
 * makes the sub-directory, asks the joined SaveTransaction where to write and opens the stream
 * there; updateBytesWritten() then refreshes the size, and incrementStream() closes the file and
 * moves on to the next index. joinSave() has to come before open(), since placeOf() throws outside
 * a save. Stream failures are not thrown where they happen but kept until throwIfWriteFailed()
 * asks for them. The free functions choose the nodes to save, fit names to the length limit and
 * work on template text.
 */
#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "utils/numbers/save_file_names.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

SaveFileBase::SaveFileBase(const std::string& fileBaseName, const std::string& directory,
                           const std::string& subDirectoryBaseName, const std::string& extension)
    : directory(directory), subDirectoryBaseName(subDirectoryBaseName),
      subDirectoryName(makeSubDirectoryName(subDirectoryBaseName, 0)), extension(extension),
      fileBaseName(fileBaseName) {}

SaveFileBase::~SaveFileBase() { close(); }

std::string SaveFileBase::assembleSubDirectoryName() const {
  return makeSubDirectoryName(subDirectoryBaseName, directoryCounter);
}

std::string SaveFileBase::fileStem() const {
  // Unescaped once only: a second pass would decode "&#38;#47;" into a "/". A "/" or NUL that
  // the references spell would lead out of the sub-directory or cut the name short.
  std::string stem = devicePathToFsName(fileBaseName);
  xmlUnescape(stem);
  for (char& c : stem) {
    if (c == '/' || c == '\0') {
      c = '_';
    }
  }
  return stem;
}

std::string SaveFileBase::fileName(const std::string& suffix) const {
  std::string stem = fileStem() + stemTag_;
  // Suffix, counter and extension go into the tail, which is never cut. With an empty suffix,
  // counter 7 and extension "csv" the tail is "_00007.csv".
  std::string tail = suffix;
  xmlEscapeCritical(stem);
  xmlEscapeCritical(tail);
  // A long node path makes a name the file system would refuse: its stem is cut instead. A
  // name that fits stays whole, so the data and header files of a node may be cut apart; the
  // structure file of a CSV save names each.
  return fittedFileName(stem, tail + formatString("_%05llu.%s", static_cast<unsigned long long>(fileCounter),
                                                  extension.c_str()));
}

std::string SaveFileBase::fullFileName(const std::string& suffix) const {
  return (boost::filesystem::path(directory) / subDirectoryName / fileName(suffix)).string();
}

void SaveFileBase::createSubDirectory() {
  if (!subDirectoryCreated) {
    makeSaveFolder((boost::filesystem::path(directory) / subDirectoryName).string());
    subDirectoryCreated = true;
  }
}

void SaveFileBase::open(bool binary) {
  createSubDirectory();
  if (stream.is_open()) {
    return;
  }
  std::ios::openmode mode = std::ios::out | (overwrite ? std::ios::trunc : std::ios::app);
  if (binary) {
    mode |= std::ios::binary;
  }
  stream.clear();
  const std::string path = fullFileName("");
  // The stream may open a temporary file here, while path stays the final name; openFile_ keeps
  // that final name so that later failures report the file the user knows.
  stream.open(placeOf(path), mode);
  if (!stream.is_open()) {
    noteWriteFailure(path, errno);
    return;
  }
  if (!overwrite) {
    // An appending stream starts at offset 0 until its first write; the size counts from the
    // end of what the file already holds.
    stream.seekp(0, std::ios::end);
  }
  openFile_ = path;
}

void SaveFileStream::open(const std::string& path, std::ios::openmode mode) {
  // The cached offset belongs to the file that was open before, so it is dropped before the buffer
  // changes files.
  buffer_.forget();
  if (buffer_.open(path, mode | std::ios::out) == nullptr) {
    setstate(std::ios::failbit);
  } else {
    clear();
  }
}

void SaveFileStream::close() {
  buffer_.forget();
  if (buffer_.close() == nullptr) {
    setstate(std::ios::failbit);
  }
}

SaveFileStream::pos_type SaveFileStream::position() {
  return fail() ? pos_type(-1) : buffer_.position();
}

// The position is the file offset of the buffer's start plus the characters still waiting in it.
// If the first query returns 4196 with 100 characters pending, start_ becomes 4096; after 20 more
// buffered characters the answer is 4216 without another query.
SaveFileStream::pos_type SaveFileStream::Buffer::position() {
  const off_type pending = pptr() - pbase();
  if (!known_) {
    const pos_type at = std::filebuf::seekoff(0, std::ios::cur, std::ios::out);
    if (at == pos_type(-1)) {
      return at;
    }
    start_ = off_type(at) - pending;
    known_ = true;
  }
  return pos_type(start_ + pending);
}

SaveFileStream::Buffer::int_type SaveFileStream::Buffer::overflow(int_type c) {
  // The base class may send the buffer to the file here, which moves the offset of its start. The
  // cached value is dropped before the call, so it is not trusted even if the write fails.
  known_ = false;
  return std::filebuf::overflow(c);
}

std::streamsize SaveFileStream::Buffer::xsputn(const char* text, std::streamsize count) {
  // Most writes only fill the buffer; a write that sent it to the file moved its start.
  const char* before = pptr();
  const std::streamsize written = std::filebuf::xsputn(text, count);
  // When the text was only copied into the buffer, the put pointer moved by exactly the count
  // written and start_ still holds.
  if (pptr() - before != written) {
    known_ = false;
  }
  return written;
}

int SaveFileStream::Buffer::sync() {
  known_ = false;
  return std::filebuf::sync();
}

SaveFileStream::Buffer::pos_type SaveFileStream::Buffer::seekoff(off_type offset, std::ios::seekdir way,
                                                                 std::ios::openmode which) {
  known_ = false;
  return std::filebuf::seekoff(offset, way, which);
}

SaveFileStream::Buffer::pos_type SaveFileStream::Buffer::seekpos(pos_type position, std::ios::openmode which) {
  known_ = false;
  return std::filebuf::seekpos(position, which);
}

void SaveFileBase::updateBytesWritten() {
  if (!stream.is_open()) {
    return;
  }
  const auto position = stream.position();
  if (position == SaveFileStream::pos_type(-1)) {
    // The count keeps the last good size: a failed stream must not look like a huge file.
    noteWriteFailure(openFile_, errno);
    return;
  }
  bytesWritten = static_cast<std::int64_t>(position);
}

void SaveFileBase::close() {
  if (!stream.is_open()) {
    // A failed open leaves the stream closed with its failbit set. open() has already recorded
    // that failure, so clearing the flag loses nothing and the stream can be used again.
    stream.clear();
    return;
  }
  // The size has to be read while the stream is still open; afterwards updateBytesWritten() would
  // return without doing anything.
  updateBytesWritten();
  stream.flush();
  stream.close();
  if (stream.fail()) {
    noteWriteFailure(openFile_, errno);
  }
  stream.clear();
  openFile_.clear();
}

void SaveFileBase::incrementStream() {
  // Closing first brings bytesWritten up to date before it is added to the total. With 1000 bytes
  // saved and 250 in this file, bytesSaved becomes 1250 and getBytesSaved() gives the same sum
  // before and after the move.
  close();
  fileCounter += 1;
  bytesSaved += static_cast<std::uint64_t>(bytesWritten);
  bytesWritten = 0;
  linesWritten = 0;
  lastValueWritten = false;
}

void SaveFileBase::setDirectoryCounter(std::uint64_t counter) {
  if (counter == directoryCounter) {
    return;
  }
  subDirectoryCreated = false;
  close();
  // File numbers and byte counts start again in each sub-directory, so getBytesSaved() covers only
  // the current one.
  fileCounter = 0;
  linesWritten = 0;
  bytesSaved = 0;
  bytesWritten = 0;
  lastValueWritten = false;
  directoryCounter = counter;
  subDirectoryName = assembleSubDirectoryName();
}

std::string SaveFileBase::placeOf(const std::string& path) {
  if (save_ == nullptr) {
    QV_THROW(Exception("The file '" + path + "' is written outside a save."));
  }
  return save_->writeTo(path, !overwrite);
}

// Joining the same save again does nothing, so the counts to restore stay those of the first call.
// The callbacks hold a plain pointer to this writer, which therefore has to live until the save
// commits or rolls back.
void SaveFileBase::joinSave(SaveTransaction& save) {
  if (save_ == &save) {
    return;
  }
  save_ = &save;
  save.onEnd([this] { save_ = nullptr; });
  // The captures copy the counts as they are now; inside the lambda the bare names are these
  // copies and "this->" reaches the members.
  save.onRollBack([this, directoryCounter = directoryCounter, fileCounter = fileCounter,
                   subDirectoryName = subDirectoryName, bytesSaved = bytesSaved, bytesWritten = bytesWritten,
                   subDirectoryCreated = subDirectoryCreated, lastValueWritten = lastValueWritten,
                   linesWritten = linesWritten] {
    // close() comes first because it updates bytesWritten and may note a failure, both of which
    // the lines below then overwrite. It also ends writing before the transaction removes or
    // shortens the files.
    close();
    this->directoryCounter = directoryCounter;
    this->fileCounter = fileCounter;
    this->subDirectoryName = subDirectoryName;
    this->bytesSaved = bytesSaved;
    this->bytesWritten = bytesWritten;
    this->subDirectoryCreated = subDirectoryCreated;
    this->lastValueWritten = lastValueWritten;
    this->linesWritten = linesWritten;
    failedFile_.clear();
    failedError_ = 0;
  });
  keepForRollBack(save);
}

void SaveFileBase::noteWriteFailure(const std::string& path, int error) {
  // Only the first failure is kept until it is reported, so a later one cannot hide where the
  // trouble began.
  if (failedFile_.empty()) {
    failedFile_ = path;
    failedError_ = error;
  }
}

void SaveFileBase::throwIfWriteFailed() {
  if (failedFile_.empty()) {
    return;
  }
  // Name and error number are emptied before the throw, so a caller that catches the exception can
  // go on with a clean record.
  const std::string path = std::exchange(failedFile_, std::string());
  QV_THROW(Exception(writeFailure(path, std::exchange(failedError_, 0))));
}

SaveFileTemplate::SaveFileTemplate(const char* text) {
  std::istringstream in(text);
  init(in);
}

SaveFileTemplate::SaveFileTemplate(const char* text, const boost::filesystem::path& file, bool binary) {
  if (!boost::filesystem::exists(file)) {
    logging::status() << "Creating default save template in " << file.string();
    if (file.has_parent_path() && !boost::filesystem::exists(file.parent_path())) {
      makeDirectories(file.parent_path());
    }
    // Put in place whole: another program that makes it at the same moment, or reads it, never
    // meets a file cut short.
    try {
      SaveTransaction save;
      std::ofstream out(save.writeTo(file.string(), false), binary ? std::ios::out | std::ios::binary : std::ios::out);
      if (!out.is_open()) {
        QV_THROW(Exception("Could not create default save template " + file.string()));
      }
      out << text;
      // The stream is closed before commit() so that buffered text reaches the temporary file, and
      // a late write error shows, before the file gets its final name. An exception on the way
      // rolls the save back through its destructor.
      out.close();
      if (out.fail()) {
        QV_THROW(Exception(writeFailure(file.string(), errno)));
      }
      save.commit();
    } catch (const SaveOvertakenException&) {
      // Another program made it meanwhile, from the same text.
    }
  }
  std::ifstream in(file.string(), std::ios::in | std::ios::binary);
  // If the file cannot be opened, both templates stay empty; the built-in text is not used in its
  // place.
  if (in.is_open()) {
    init(in);
  }
}

void SaveFileTemplate::init(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  if (lines.empty()) {
    return;
  }
  // getline() strips the line ends, so the row gets one back whether or not the text ended with
  // one. "a\nb\nc" gives the header "a\nb\n" and the row "c\n"; a blank last line makes the row
  // just "\n".
  rowTemplate = lines.back() + "\n";
  if (lines.size() > 1) {
    std::string header;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      header += lines[i];
      header += '\n';
    }
    headerTemplate = std::move(header);
  }
}

namespace {

// The path without empty and "." components; empty when it cannot be made plain.
std::string plainPath(const std::string& path) {
  std::string plain;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") {
      continue;
    }
    if (component == "..") {
      return {};
    }
    // Every kept component gets its own leading slash, so "dev1//x/" becomes "/dev1/x" and a path
    // without a first slash gains one.
    plain += '/';
    plain += component;
  }
  return plain;
}

}  // namespace

CoreNodeTree savedNodes(const CoreNodeTree& tree) {
  CoreNodeTree saved;
  std::vector<std::pair<std::string, const CoreNodeTree::value_type*>> odd;
  for (const auto& entry : tree) {
    if (!entry.second) {
      continue;
    }
    const std::string plain = plainPath(entry.first);
    if (plain == entry.first) {
      saved.insert(entry);
    } else {
      // The pointer leads into the caller's tree, which is not changed during the call.
      odd.emplace_back(plain, &entry);
    }
  }
  // Plain paths first, so that a path made plain never takes the place of one that was.
  for (const auto& [plain, entry] : odd) {
    if (plain.empty()) {
      logging::warning() << "The node path '" << entry->first
                         << "' names no node a file can hold (a component \"..\" or none at all); it is not saved.";
    } else if (!saved.insert(plain, entry->second).second) {
      logging::warning() << "The node path '" << entry->first << "' is the path " << plain
                         << " of another node; it is not saved.";
    }
  }
  return saved;
}

std::string fittedFileName(const std::string& name, const std::string& tail) {
  if (name.size() + tail.size() <= kMaxFileNameBytes) {
    return name + tail;
  }
  // FNV-1a: a stable hash, the same in every process and version.
  std::uint32_t hash = 2166136261u;
  // The tail is not hashed, so cut files of one node that differ only in suffix or counter carry
  // the same mark.
  for (const unsigned char c : name) {
    hash = (hash ^ c) * 16777619u;
  }
  const std::string mark = formatString("~%08x", hash);
  const std::size_t reserved = tail.size() + mark.size();
  // With the tail "_00007.csv" of 10 bytes and the mark of 9, 236 bytes are left for the name. A
  // tail that leaves no room drops the name entirely, and only mark and tail remain.
  const std::size_t room = kMaxFileNameBytes > reserved ? kMaxFileNameBytes - reserved : 0;
  std::size_t cut = std::min(room, name.size());
  // Neither inside a character (a UTF-8 continuation byte starts none) nor inside an entity
  // ("&amp;") that the name's escaping made.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  // For "ab&amp;c" and a cut at 4, the last "&" before the cut is at 2 and its ";" at 6, so the
  // cut moves back to 2 and leaves "ab". A cut at 7 keeps the whole entity.
  if (const std::size_t amp = name.rfind('&', cut == 0 ? 0 : cut - 1);
      amp != std::string::npos && cut > 0 && name.find(';', amp) >= cut) {
    cut = amp;
  }
  return name.substr(0, cut) + mark + tail;
}

boost::filesystem::path defaultSettingsPath() {
  return QvFolder("WebServer").folderPath(QvFolder::qvFolder(QvFolder::UserSettings), "");
}

std::string toString(GridMode mode) {
  switch (static_cast<std::uint32_t>(mode)) {
    case 0: return "off";
    case 1: return "nearest";
    case 2: return "linear";
    case 3: return "lanczos";
    case 4: return "exact";
    // A number outside 0 to 4 still gets a name, the same as mode 1.
    default: return "nearest";
  }
}

std::string toString(GridOperation operation) {
  switch (static_cast<std::uint32_t>(operation)) {
    case 1: return "average";
    case 2: return "stdev";
    // Zero and unknown numbers both end here.
    default: return "replace";
  }
}

std::string toString(GridDirection direction) {
  switch (static_cast<std::uint32_t>(direction)) {
    case 1: return "reverse";
    case 2: return "bidirectional";
    default: return "forward";
  }
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  // An empty placeholder would match at every position and the loop would not end.
  if (placeholder.empty()) {
    return;
  }
  std::size_t position = 0;
  while ((position = text.find(placeholder, position)) != std::string::npos) {
    text.replace(position, placeholder.size(), value);
    // The search goes on behind the inserted value, so a value that contains the placeholder is
    // not expanded again: "x" replaced by "xx" turns "axb" into "axxb" and stops.
    position += value.size();
  }
}

std::string formatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  // The measuring call uses up its argument list, so it works on a copy and the original is left
  // for the real formatting.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error gives a negative length and so an empty string.
  std::string result(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(result.data(), result.size() + 1, format, arguments);
  }
  va_end(arguments);
  return result;
}

namespace detail {

// If "/a" holds stem "s", "/b" gets "_1" and "/c" gets "_2"; asking again for "/b" finds its entry
// and returns "_1". Tagged stems are registered too, so a node whose own stem is "s_1" cannot
// share files with a tagged one.
std::string FileStemRegistry::claim(const std::string& path, const std::string& stem) {
  auto [owner, added] = owners_.emplace(stem, path);
  if (added || owner->second == path) {
    return {};
  }
  for (std::size_t k = 1;; ++k) {
    std::string tag = "_" + std::to_string(k);
    auto [entry, taken] = owners_.emplace(stem + tag, path);
    if (taken || entry->second == path) {
      logging::warning() << "The node paths '" << owner->second << "' and '" << path
                         << "' make the same file name; the files of the second are named "
                         << stem + tag << ".";
      return tag;
    }
  }
}

}  // namespace detail

}  // namespace vornak
