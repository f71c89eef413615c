#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vornak::detail {

enum class ImpMessageType : int { Info = 0, Warning = 1, Error = 2 };

// The impedance module's status messages in insertion order, and its progress value. The type
// is kept with each entry for callers that filter; rendering ignores it.
class Messages {
public:
  void clear();
  void add(ImpMessageType type, std::string text);
  void add(double progress);
  // The texts joined by line feeds; with `withProgress`, a last line "Progress: NN%".
  std::string getStr(bool withProgress) const;

  const std::vector<std::pair<ImpMessageType, std::string>>& entries() const { return entries_; }
  double progress() const { return progress_; }

private:
  std::vector<std::pair<ImpMessageType, std::string>> entries_;
  double progress_ = -1.0;
};

}  // namespace vornak::detail
