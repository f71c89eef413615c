#include "modules/common/save_writers.hpp"

#include <mutex>

namespace vornak::detail {

namespace {

std::mutex writersMutex;

SaveWriters& writers() {
  static SaveWriters current = makeSaveWriters();
  return current;
}

}  // namespace

SaveWriters makeSaveWriters() {
  SaveWriters built;
  // Each file format's writer fills its entry here.
  return built;
}

SaveWriters currentSaveWriters() {
  std::lock_guard lock(writersMutex);
  return writers();
}

ScopedSaveWriters::ScopedSaveWriters(SaveWriters replacement) {
  std::lock_guard lock(writersMutex);
  previous_ = std::exchange(writers(), std::move(replacement));
}

ScopedSaveWriters::~ScopedSaveWriters() {
  std::lock_guard lock(writersMutex);
  writers() = std::move(previous_);
}

}  // namespace vornak::detail
