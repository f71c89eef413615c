#pragma once

// The files of one save, put in place when the whole save is done and taken back when it fails,
// so that no file under a saved name is ever cut short or mixed with another save: every writer
// opens its files through the save it belongs to.
//
// A file the save makes, or makes anew over an earlier one, is written under a temporary name of
// its own beside it and renamed when the save commits: "<name>.vornak-<16 hex digits>.part" for
// the save's first file in a folder (its anchor there), "<name>.vornak-<the same digits>-<n>.part"
// for the others (the name shortened where the file system holds no longer one). From the moment
// the anchor exists until the save ends the save holds a lock (flock) on it, which the kernel and
// network file systems keep across processes, PID namespaces and hosts; its other files there
// follow it, made after it and renamed and removed before it. That lock, together with names that
// no user file has, is what lets a later save tell the temporary files of a save that nobody
// writes any more: the first save into a folder removes those, and nothing else, whatever its
// name. A save holds one open file per folder it makes files in, however many files it makes.
//
// Two saves of one name each write their own temporary; the one that commits first puts its
// files in place. A save that finds, when it commits, that another save put a file under one of
// its names while it was written keeps none of its own (SaveOvertakenException): a name holds
// whole saves only, and the save whose data it does not hold learns it. Commits into one folder
// take turns, in one process and between processes.
//
// An HDF5 file that earlier saves made is changed in place by its library and locked for the whole
// save: a second writer of it is refused ("another writer holds the file") rather than mixed in.
// It cannot be taken back. A regular file the save appends to is written in place and cut back to
// its earlier size should the save fail; what is not a regular file (a device) is written where
// it is.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"

namespace vornak {

// "Could not write file '<path>': <what the system says of `error`>." ("...'<path>'." for 0).
std::string writeFailure(const std::string& path, int error);
// "Could not write file '<path>': another writer holds the file."
std::string heldFailure(const std::string& path);
// Makes the folder `path` and those above it that are missing. Exception ("Could not make folder
// '<path>': <what the system says>.") when it cannot: a save that has no folder is a failed save,
// in the words of every other failed save.
void makeSaveFolder(const std::string& path);

// The save was not kept: while it was written, another save put its file under the name `path`
// (or something else replaced the file there), and the name keeps that file. The save is taken
// back whole: none of its files stays.
class SaveOvertakenException : public Exception {
public:
  explicit SaveOvertakenException(const std::string& path);
  const std::string& path() const noexcept { return path_; }

private:
  std::string path_;
};

namespace detail {

// An open file and the exclusive lock on it, given up together.
class HeldFile {
public:
  HeldFile() = default;
  explicit HeldFile(int descriptor) noexcept : fd_(descriptor) {}
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }

  int descriptor() const noexcept { return fd_; }
  void release() noexcept;

private:
  int fd_ = -1;
};

}  // namespace detail

class SaveTransaction {
public:
  SaveTransaction() = default;
  // Takes the save back unless it was committed.
  ~SaveTransaction();
  SaveTransaction(const SaveTransaction&) = delete;
  SaveTransaction& operator=(const SaveTransaction&) = delete;

  // The path to open for writing the file `path`: from its start, replacing what it holds
  // (`append` false), or behind what it holds (`append` true). Exception (writeFailure) when no
  // temporary file can be made beside `path`.
  std::string writeTo(const std::string& path, bool append);
  // The path to open for changing the file `path` where it is, made when absent (HDF5 files).
  // A temporary file it makes exists, empty, until the writer fills it. Exception (heldFailure)
  // when another writer holds the file.
  std::string changeInPlace(const std::string& path);
  // Where the file of `path` lies until the save commits: its temporary name when the save made
  // it, else `path`.
  std::string location(const std::string& path) const;
  // The save has made the file of `path`, which has no name of its own yet.
  bool made(const std::string& path) const;

  // Runs, last added first, when the save is taken back and before its files are: the writers
  // close their files and put back their counts.
  void onRollBack(std::function<void()> action);
  // Runs when the save ends, committed or taken back.
  void onEnd(std::function<void()> action);

  // Gives every file the save made its name. SaveOvertakenException when another save put its
  // file under one of those names while this save was written (nothing is renamed then);
  // Exception (writeFailure) when a name cannot be given. In both cases the save is taken back
  // whole.
  void commit();
  // Takes back every write of the save; what cannot be taken back is logged, since the failure
  // that led here is the one the caller reports.
  void rollBack() noexcept;

private:
  enum class Kind { made, appended, inPlace };
  struct File {
    std::string path;       // the name the caller gave
    std::string target;     // where the file is to be: `path`, or what a link at `path` leads to
    std::string temporary;  // for Kind::made
    Kind kind = Kind::inPlace;
    std::uintmax_t sizeBefore = 0;  // for Kind::appended
    bool renamed = false;
    bool anchor = false;  // for Kind::made: the save's first file in its folder
    std::string before;  // for Kind::made: what the name held when the save began (fileIdentity)
    detail::HeldFile lock;  // the anchor, or a file changed in place
  };
  // A folder the save makes files in: the number of its anchor and the next file's.
  struct Folder {
    std::string path;
    std::string token;
    std::uint64_t next = 1;
  };
  const File* find(const std::string& path) const;
  std::string add(const std::string& path, bool append, bool inPlace);
  // Makes the temporary file of `file`, the folder's anchor when it is the save's first there.
  void makeTemporary(File& file);
  void end() noexcept;

  std::vector<File> files_;
  std::vector<Folder> folders_;
  std::vector<std::function<void()>> rollBackActions_;
  std::vector<std::function<void()>> endActions_;
  bool ended_ = false;
};

namespace detail {

// Whether `name` (a file name, no folder) is named as the temporary files of saves are.
bool isTemporaryName(const std::string& name);
// The temporary name of file `index` of the save numbered `token` (16 hex digits) at `target`,
// index 0 its anchor; no longer than `nameMax` bytes: the target's file name, shortened at a
// character's boundary where the whole would not fit, and the suffix.
std::string temporaryName(const std::string& target, std::size_t nameMax, const std::string& token,
                          std::uint64_t index);
// Removes, in the folder of `target`, the temporary files of saves that nobody writes any more:
// those of an anchor whose lock this process can take, and those whose anchor is gone. Once per
// folder, as long as the folder is among the last kSweptFoldersKept swept by the process.
void removeLeftovers(const std::string& target);
inline constexpr std::size_t kSweptFoldersKept = 256;

}  // namespace detail

}  // namespace vornak
