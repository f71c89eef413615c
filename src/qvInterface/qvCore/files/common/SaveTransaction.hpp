#pragma once

// The files of one save, put in place when the whole save is done and taken back when it fails,
// so that no file under a saved name is ever cut short: every writer opens its files through
// the save it belongs to.
//
// A file the save makes, or makes anew over an earlier one, is written under a temporary name of
// its own beside it, "<name>.<process id>.<number>.part", and renamed when the save commits: two
// saves of one name, in one process or in two, never write into each other's file, and the one
// that commits last is the one the name holds. The first save into a folder in a process removes
// the temporary files there of processes that no longer run; those of a live process stay. A regular file it appends to
// is written in place and cut back to its earlier size should the save fail. An HDF5 file that
// earlier saves made is changed in place by its library and cannot be taken back; neither can
// what is not a regular file (a device), which is written where it is.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vornak {

// "Could not write file '<path>': <what the system says of `error`>." ("...'<path>'." for 0).
std::string writeFailure(const std::string& path, int error);

class SaveTransaction {
public:
  SaveTransaction() = default;
  // Takes the save back unless it was committed.
  ~SaveTransaction();
  SaveTransaction(const SaveTransaction&) = delete;
  SaveTransaction& operator=(const SaveTransaction&) = delete;

  // The path to open for writing the file `path`: from its start, replacing what it holds
  // (`append` false), or behind what it holds (`append` true).
  std::string writeTo(const std::string& path, bool append);
  // The path to open for changing the file `path` where it is, made when absent (HDF5 files).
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

  // Gives every file the save made its name. Exception (writeFailure) when one cannot be
  // renamed; the save is then taken back whole. A name that another save gave a file of its
  // own while this save was written is logged as replaced, and listed by replacedSaves().
  void commit();
  // The names (as the caller gave them) whose file from another save this save's commit replaced.
  const std::vector<std::string>& replacedSaves() const noexcept { return replaced_; }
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
    std::string before;  // for Kind::made: what the name held when the save began (fileIdentity)
  };
  const File* find(const std::string& path) const;
  void end() noexcept;

  std::vector<File> files_;
  std::vector<std::function<void()>> rollBackActions_;
  std::vector<std::function<void()>> endActions_;
  std::vector<std::string> replaced_;
  bool ended_ = false;
};

namespace detail {

// The temporary name of a file the save makes at `target`: unique within the process and among
// processes, as it holds the process id and a number counted up in the process.
std::string temporaryName(const std::string& target);
// Removes, in the folder of `target`, the temporary files whose process no longer runs; once per
// folder and process.
void removeLeftovers(const std::string& target);

}  // namespace detail

}  // namespace vornak
