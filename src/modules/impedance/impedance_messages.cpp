#include "modules/impedance/impedance_messages.hpp"

#include <iomanip>
#include <sstream>

namespace vornak::detail {

void Messages::clear() { entries_.clear(); }

void Messages::add(ImpMessageType type, std::string text) { entries_.emplace_back(type, std::move(text)); }

void Messages::add(double progress) { progress_ = progress; }

std::string Messages::getStr(bool withProgress) const {
  auto entries = entries_;
  if (withProgress) {
    std::ostringstream progress;
    progress << "Progress: " << std::fixed << std::setprecision(0) << progress_ * 100.0 << "%";
    entries.emplace_back(ImpMessageType::Info, progress.str());
  }
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += entries[i].second;
  }
  return text;
}

}  // namespace vornak::detail
