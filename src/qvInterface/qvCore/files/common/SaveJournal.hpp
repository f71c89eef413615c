#pragma once

// The files one save writes into, each with its size before the save: a save that fails takes
// back what it wrote, so that no file under a saved name is left cut short. Files the save
// created are removed; regular files it appended to are cut back to their earlier size.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vornak {

class SaveJournal {
public:
  // Records the file before the save first opens it for writing; later calls for it do nothing.
  void note(const std::string& path);
  // Takes back every write of the save. Failures to do so are logged: the save's own failure
  // is what the caller reports.
  void rollBack() noexcept;

private:
  struct Before {
    bool existed = false;
    // The size of a regular file; nothing for anything else (a device, say), which is left alone.
    std::optional<std::uintmax_t> size;
  };
  std::map<std::string, Before> files_;
};

}  // namespace vornak
