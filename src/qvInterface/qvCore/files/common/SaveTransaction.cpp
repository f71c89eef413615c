#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"

#include <algorithm>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {

namespace bfs = boost::filesystem;

std::string writeFailure(const std::string& path, int error) {
  if (error == 0) {
    return "Could not write file '" + path + "'.";
  }
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason.back() == '.') {
    reason.pop_back();
  }
  return "Could not write file '" + path + "': " + reason + ".";
}

SaveTransaction::~SaveTransaction() { rollBack(); }

const SaveTransaction::File* SaveTransaction::find(const std::string& path) const {
  const auto found = std::find_if(files_.begin(), files_.end(), [&path](const File& f) { return f.path == path; });
  return found == files_.end() ? nullptr : &*found;
}

std::string SaveTransaction::location(const std::string& path) const {
  const File* file = find(path);
  return file != nullptr && file->kind == Kind::made ? file->temporary : path;
}

bool SaveTransaction::made(const std::string& path) const {
  const File* file = find(path);
  return file != nullptr && file->kind == Kind::made;
}

std::string SaveTransaction::writeTo(const std::string& path, bool append) {
  if (find(path) != nullptr) {
    return location(path);
  }
  File file{path, path, {}, Kind::inPlace, 0, false};
  boost::system::error_code error;
  const auto status = bfs::status(path, error);
  if (bfs::exists(status) && !bfs::is_regular_file(status)) {
    // A device or a folder: written where it is (a folder then refuses the write).
    files_.push_back(std::move(file));
    return path;
  }
  if (bfs::is_symlink(bfs::symlink_status(path, error))) {
    // The link stays; the file it leads to is the one replaced or appended to.
    const auto resolved = bfs::canonical(path, error);
    if (!error) {
      file.target = resolved.string();
    }
  }
  if (append && bfs::exists(status)) {
    file.kind = Kind::appended;
    file.sizeBefore = bfs::file_size(file.target, error);
    if (error) {
      file.kind = Kind::inPlace;
    }
    files_.push_back(std::move(file));
    return path;
  }
  file.kind = Kind::made;
  file.temporary = file.target + ".part";
  // What an earlier process left there holds nothing of this save.
  bfs::remove(file.temporary, error);
  files_.push_back(file);
  return file.temporary;
}

std::string SaveTransaction::changeInPlace(const std::string& path) {
  boost::system::error_code error;
  if (find(path) == nullptr && bfs::exists(path, error)) {
    files_.push_back(File{path, path, {}, Kind::inPlace, 0, false});
  }
  return writeTo(path, false);
}

void SaveTransaction::onRollBack(std::function<void()> action) { rollBackActions_.push_back(std::move(action)); }

void SaveTransaction::onEnd(std::function<void()> action) { endActions_.push_back(std::move(action)); }

void SaveTransaction::commit() {
  for (auto& file : files_) {
    if (file.kind != Kind::made) {
      continue;
    }
    boost::system::error_code error;
    bfs::rename(file.temporary, file.target, error);
    if (error) {
      rollBack();
      QV_THROW(Exception(writeFailure(file.path, error.value())));
    }
    file.renamed = true;
  }
  end();
}

void SaveTransaction::rollBack() noexcept {
  if (ended_) {
    return;
  }
  for (auto action = rollBackActions_.rbegin(); action != rollBackActions_.rend(); ++action) {
    try {
      (*action)();
    } catch (const std::exception& e) {
      logging::warning() << "Taking back a failed save: " << e.what();
    }
  }
  for (const auto& file : files_) {
    boost::system::error_code error;
    if (file.kind == Kind::made) {
      bfs::remove(file.renamed ? file.target : file.temporary, error);
    } else if (file.kind == Kind::appended) {
      bfs::resize_file(file.target, file.sizeBefore, error);
    }
    if (error) {
      logging::warning() << "Could not take back the failed save of '" << file.path << "': " << error.message();
    }
  }
  end();
}

void SaveTransaction::end() noexcept {
  ended_ = true;
  for (auto& action : endActions_) {
    try {
      action();
    } catch (const std::exception& e) {
      logging::warning() << "Ending a save: " << e.what();
    }
  }
  endActions_.clear();
  rollBackActions_.clear();
}

}  // namespace vornak
