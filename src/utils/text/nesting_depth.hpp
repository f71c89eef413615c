#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The parsers of property trees descend one stack frame per nesting level, so a document from
// outside (a server's reply, a file in the working directory) is measured before it is parsed.
namespace vornak {

// Deeper documents are refused. No document of the system comes near either bound.
inline constexpr std::size_t maxXmlDepth = 256;
inline constexpr std::size_t maxJsonDepth = 64;

// What an XML text makes of a property tree at most, from one reading of its markup: comments,
// CDATA sections, processing instructions, declarations and quoted attribute values (a ">" in
// them included) are skipped as markup. Neither count falls short for a text a parser accepts.
struct XmlShape {
  // The deepest element nesting.
  std::size_t depth = 0;
  // The tree's nodes: one for each element, comment or other markup, one for each attribute and
  // one more for the attributes of an element, and one for each piece of text between markup.
  std::uint64_t nodes = 0;
};
XmlShape xmlShape(std::string_view text);

// xmlShape(text).depth.
std::size_t xmlNestingDepth(std::string_view text);

}  // namespace vornak
