#include "utils/text/peer_text.hpp"

#include <algorithm>
#include <cstdio>

namespace vornak {

std::string printablePrefix(std::string_view text, std::size_t shown) {
  std::string printable;
  const std::size_t taken = std::min(text.size(), shown);
  printable.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      printable += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned>(byte));
      printable += escaped;
    }
  }
  return printable;
}

std::string shownPeerText(std::string_view text, std::size_t shown) {
  std::string printable = printablePrefix(text, shown);
  if (text.size() > shown) {
    printable += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return printable;
}

}  // namespace vornak
