#include "nodes/paths_and_props/node_texts.hpp"

#include <cstdio>
#include <regex>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"

namespace vornak {

std::string formatNodeAddress(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(address));
  return text;
}

std::string duplicateNodeErrorMessage(const std::string& path, std::uint32_t address) {
  return "The node with the path '" + normalizeCopyPath(path) + "' and address " +
         formatNodeAddress(address) + " has already been assigned.";
}

std::string duplicateNodeAddressErrorMessage(const std::string& path, std::uint32_t address,
                                             const std::string& occupantPath) {
  return "Cannnot assign a node with the path '" + normalizeCopyPath(path) +
         "' to the already occupied address " + formatNodeAddress(address) + " with path '" +
         normalizeCopyPath(occupantPath) +
         "'. Please make sure that the firmware installed on the device is compatible with "
         "this Kestro version.";
}

std::string duplicateNodePathErrorMessage(const std::string& path, std::uint32_t address,
                                          std::uint32_t occupantAddress) {
  return "Cannot assign a node with address " + formatNodeAddress(address) +
         " to the occupied path '" + normalizeCopyPath(path) + "' using address " +
         formatNodeAddress(occupantAddress);
}

std::string limitTextWidth(std::string text, std::size_t width, std::size_t indent,
                           std::string label) {
  std::size_t continuationIndent = indent;
  if (!label.empty()) {
    static const auto& hasKeyword = neverDestroyed<std::regex>(R"re(^("[^"]+")(, "[^"]+")*: [\S\s]*)re",
                                                               std::regex::ECMAScript);
    const char* separator = std::regex_match(text, hasKeyword) ? " = " : ": ";
    text = std::string(indent, ' ') + label + separator + text;
    continuationIndent = indent + label.size() + 2;
  }
  const std::string lineBreak = "\n" + std::string(continuationIndent, ' ');

  // One scan over the growing text. After a break the scan goes on at the next position, so
  // characters moved right by the inserted indent are counted again: this keeps help texts
  // laid out exactly as users of the command-line help have always seen them. The blanks of an
  // inserted indent are never break candidates themselves: breaking there would insert another
  // indent as wide, for ever, whenever the indent and the next word do not fit the width.
  // Every break thus uses up one blank of the text.
  constexpr std::size_t none = 0;  // a blank at position 0 is never a break candidate
  std::size_t column = 0;
  std::size_t candidate = none;
  std::size_t candidateColumn = 0;
  std::size_t indentEnd = 0;  // the position after the last inserted indent
  for (std::size_t i = 0; i < text.size(); ++i, ++column) {
    if (text[i] != ' ' || i < indentEnd) {
      continue;
    }
    if (column > width && candidate != none) {
      text.replace(candidate, 1, lineBreak);
      indentEnd = candidate + lineBreak.size();
      column -= candidateColumn;
      candidate = none;
    } else {
      candidate = i;
      candidateColumn = column;
    }
  }
  return text;
}

}  // namespace vornak
