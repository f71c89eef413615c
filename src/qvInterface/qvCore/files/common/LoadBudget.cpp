#include "qvInterface/qvCore/files/common/LoadBudget.hpp"

#include "foundation/Exception.hpp"

namespace vornak {

void LoadBudget::refuse(std::uint64_t bytes, const std::string& subject) const {
  const std::uint64_t total = bytes > UINT64_MAX - held_ ? UINT64_MAX : held_ + bytes;
  const std::string readable = limit_ % (std::uint64_t{1} << 30) == 0 ? std::to_string(limit_ >> 30) + " GiB"
                                                                       : std::to_string(limit_ >> 20) + " MiB";
  QV_THROW(Exception(subject + " would bring what the load holds to " + std::to_string(total) +
                     " bytes; a load holds at most " + std::to_string(limit_) + " bytes (" + readable + ")."));
}

}  // namespace vornak
