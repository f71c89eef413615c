#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Texts about nodes that several layers share: node addresses, the errors of a node tree that
// receives one node twice, and the wrapping of node help texts.
namespace vornak {

// "0x" and at least 8 lower-case hexadecimal digits: "0x00001234".
std::string formatNodeAddress(std::uint32_t address);

std::string duplicateNodeErrorMessage(const std::string& path, std::uint32_t address);
std::string duplicateNodeAddressErrorMessage(const std::string& path, std::uint32_t address,
                                             const std::string& occupantPath);
std::string duplicateNodePathErrorMessage(const std::string& path, std::uint32_t address,
                                          std::uint32_t occupantAddress);

// Wraps `text` at blanks for a help display of `width` columns. With a label, the text is
// prefixed by `indent` blanks, the label and ": " (" = " when the text starts with a list of
// quoted keywords and a colon), and continuation lines are indented past the label. A line
// breaks only at the last blank before the first blank beyond the width, so a text without
// a blank after the crossing word stays on one line.
std::string limitTextWidth(std::string text, std::size_t width, std::size_t indent,
                           std::string label);

}  // namespace vornak
