#pragma once

#include <cstddef>
#include <string_view>

// The parsers of property trees descend one stack frame per nesting level, so a document from
// outside (a server's reply, a file in the working directory) is measured before it is parsed.
namespace vornak {

// Deeper documents are refused. No document of the system comes near either bound.
inline constexpr std::size_t maxXmlDepth = 256;
inline constexpr std::size_t maxJsonDepth = 64;

// The deepest element nesting of an XML text; comments, CDATA sections, processing
// instructions, declarations and quoted attribute values are skipped. It never undercounts a
// text that a parser accepts.
std::size_t xmlNestingDepth(std::string_view text);

}  // namespace vornak
