#pragma once

// What every per-node file writer shares: where its files lie and how they are named, the text
// stream of the current file with its rollover, the byte and line counts, the text templates of
// the ZView and SXM writers and the names of the grid settings printed from chunk headers.

#include <cstdint>
#include <fstream>
#include <istream>
#include <map>
#include <string>

#include <boost/filesystem/path.hpp>

#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "qvInterface/qvCore/nodes/GridSettings.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"

namespace vornak {

// A file's output stream that knows its position without asking the system: `tellp` on a file
// is a system call, and the writers ask for their file's size after every row, which was a
// quarter of a CSV save's time. The position is asked again only after the buffer went to the
// file.
class SaveFileStream : public std::ostream {
public:
  SaveFileStream() : std::ostream(nullptr) { init(&buffer_); }

  void open(const std::string& path, std::ios::openmode mode);
  bool is_open() const { return buffer_.is_open(); }
  void close();
  // Where the next character goes: as tellp, -1 once the stream has failed.
  pos_type position();

private:
  class Buffer final : public std::filebuf {
  public:
    pos_type position();
    void forget() { known_ = false; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios::seekdir way, std::ios::openmode which) override;
    pos_type seekpos(pos_type position, std::ios::openmode which) override;

  private:
    // The file's offset of the put area's start, while no write or seek has moved it.
    bool known_ = false;
    off_type start_ = 0;
  };

  Buffer buffer_;
};

class SaveFileBase {
public:
  SaveFileBase(const std::string& fileBaseName, const std::string& directory,
               const std::string& subDirectoryBaseName, const std::string& extension);
  // Writers are owned through their own type, never through this base.
  ~SaveFileBase();
  SaveFileBase(const SaveFileBase&) = delete;
  SaveFileBase& operator=(const SaveFileBase&) = delete;

  std::string assembleSubDirectoryName() const;
  // "<stem><suffix>_<counter>.<extension>", the stem made from the node path.
  std::string fileName(const std::string& suffix) const;
  std::string fullFileName(const std::string& suffix) const;

  void createSubDirectory();
  // Opens the current file unless one is open (truncating or appending by `overwrite`), through
  // the save the writer joined. A file that cannot be opened is recorded as a failed write, see
  // throwIfWriteFailed.
  void open(bool binary);
  void close();
  void updateBytesWritten();
  // Closes the file and moves on to the next file index.
  void incrementStream();
  void setDirectoryCounter(std::uint64_t counter);
  void setFileCounter(std::uint64_t counter) { fileCounter = counter; }
  std::uint64_t getBytesSaved() const { return bytesSaved + static_cast<std::uint64_t>(bytesWritten); }
  void resetByteCounter() {
    bytesSaved = 0;
    bytesWritten = 0;
  }
  virtual void resetChunks() {}

  // Keeps this writer's files apart from another node's whose path makes the same stem: the
  // tag ("_1", "_2", ...) follows the stem in every file name.
  void setStemTag(const std::string& tag) { stemTag_ = tag; }
  // The stem of the node's file names before any tag, references decoded.
  std::string fileStem() const;

  // Joins a save until it ends: the files this writer opens meanwhile are put in place by the
  // save, or taken back with the writer's counts should it fail (see SaveTransaction). A writer
  // writes only within a save.
  void joinSave(SaveTransaction& save);

  // A stream of this writer failed to open, write, flush or close since the last check.
  bool writeFailed() const noexcept { return !failedFile_.empty(); }
  // Throws Exception (writeFailure) for the first failed file, and forgets it.
  void throwIfWriteFailed();
  // Records a failure of a file, with the system's error number (0: none known).
  void noteWriteFailure(const std::string& path, int error);

  std::uint64_t directoryCounter = 0;
  std::uint64_t fileCounter = 0;
  std::string directory;
  std::string subDirectoryBaseName;
  std::string subDirectoryName;
  std::uint64_t bytesSaved = 0;
  std::int64_t bytesWritten = 0;
  bool subDirectoryCreated = false;
  bool lastValueWritten = false;
  std::string extension;
  bool overwrite = true;
  std::string fileBaseName;
  SaveFileStream stream;
  std::uint64_t linesWritten = 0;

protected:
  // The save the writer joined; null outside a save.
  SaveTransaction* joinedSave() const noexcept { return save_; }
  // The path to open for writing the file `path`, from the save the writer joined.
  std::string placeOf(const std::string& path);
  // What a failed save puts back of a writer's own beyond the base's counts; called when the
  // writer joins a save. Base: nothing.
  virtual void keepForRollBack(SaveTransaction&) {}

private:
  std::string openFile_;
  std::string failedFile_;
  int failedError_ = 0;
  std::string stemTag_;
  SaveTransaction* save_ = nullptr;
};

// A text template: every line but the last is the header, the last line the row. Placeholders
// "${name}" are filled by the writers, never by the template.
class SaveFileTemplate {
public:
  explicit SaveFileTemplate(const char* text);
  // Creates the file from `text` when it is missing, then reads the file, so that a copy the
  // user edited takes the place of the built-in text.
  SaveFileTemplate(const char* text, const boost::filesystem::path& file, bool binary);

  void init(std::istream& in);

  std::string headerTemplate;
  std::string rowTemplate;
};

// The nodes of `tree` as every writer saves them, by their paths made plain: empty components and
// components "." dropped (/dev1/./x is /dev1/x). A node whose path cannot be made plain (a
// component "..", or none at all) or that would meet another node's path is left out with a
// warning naming it, and the save goes on with the others; so is an empty entry.
CoreNodeTree savedNodes(const CoreNodeTree& tree);

// The longest file name (in bytes) the writers give a file whose name they make from a node
// path: what the common file systems hold.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// `name` followed by `tail` (suffix, counter and extension, as it stands in the file name), cut
// to fit kMaxFileNameBytes where it would not: the cut name keeps its start, at a character's
// boundary, and gains "~" and eight hex digits of a hash of the whole name, so that names that
// differ only beyond the cut stay apart.
std::string fittedFileName(const std::string& name, const std::string& tail);

// The folder of the user's editable templates: home / Halvorn / Kestro / WebServer.
boost::filesystem::path defaultSettingsPath();

std::string toString(GridMode mode);
std::string toString(GridOperation operation);
std::string toString(GridDirection direction);

// Replaces every occurrence of `placeholder` in `text`.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value);
// printf formatting into a string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {

// Hands out file stems within one writer so that two node paths never share files: the first
// path of a stem keeps it, later ones get "_1", "_2", ... (with a warning).
class FileStemRegistry {
public:
  // The tag to append to `stem` for `path`; empty for the first path of a stem.
  std::string claim(const std::string& path, const std::string& stem);

private:
  std::map<std::string, std::string> owners_;  // stem actually used -> node path
};

}  // namespace detail

}  // namespace vornak
