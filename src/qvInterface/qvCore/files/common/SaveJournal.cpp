/*
 * Maps each path to the state its file had before the first write; rollBack() walks the map to
 * undo the writes and then empties it, so a second call does nothing.
 */
#include "qvInterface/qvCore/files/common/SaveJournal.hpp"

#include <boost/filesystem/operations.hpp>

#include "logging/log_record.hpp"

namespace vornak {

void SaveJournal::note(const std::string& path) {
  if (files_.contains(path)) {
    return;
  }
  boost::system::error_code error;
  const auto status = boost::filesystem::status(path, error);
  Before before;
  before.existed = boost::filesystem::exists(status);
  if (boost::filesystem::is_regular_file(status)) {
    const auto size = boost::filesystem::file_size(path, error);
    // Without a size the file stays marked as existing but unmeasured, and rollBack() then neither
    // removes nor resizes it.
    if (!error) {
      before.size = size;
    }
  }
  files_.emplace(path, before);
}

void SaveJournal::rollBack() noexcept {
  for (const auto& [path, before] : files_) {
    boost::system::error_code error;
    if (!before.existed) {
      boost::filesystem::remove(path, error);
    } else if (before.size) {
      boost::filesystem::resize_file(path, *before.size, error);
    }
    if (error) {
      logging::warning() << "Could not take back the failed save of '" << path << "': " << error.message();
    }
  }
  files_.clear();
}

}  // namespace vornak
