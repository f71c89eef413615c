#pragma once

#include <atomic>

#include "utils/long_operation_callbacks.hpp"

namespace vornak {

// Ends a blob upload when the owning module is asked to stop: the transfer polls `cancel`,
// whose exception ends it, so a stop never looks like a finished upload.
class FileDownloadCancelCallback final : public CancelCallback {
public:
  // The flag belongs to the module and outlives every upload that holds this callback.
  explicit FileDownloadCancelCallback(const std::atomic<bool>* stopRequested) : stopRequested_(stopRequested) {}

  // Throws Exception "File download interrupted." once a stop is requested; otherwise false.
  bool cancel() const override;

private:
  const std::atomic<bool>* stopRequested_;
};

}  // namespace vornak
