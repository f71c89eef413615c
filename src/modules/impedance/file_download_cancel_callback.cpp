#include "modules/impedance/file_download_cancel_callback.hpp"

#include "foundation/Exception.hpp"

namespace vornak {

bool FileDownloadCancelCallback::cancel() const {
  if (stopRequested_ != nullptr && stopRequested_->load()) {
    QV_THROW(Exception("File download interrupted."));
  }
  return false;
}

}  // namespace vornak
