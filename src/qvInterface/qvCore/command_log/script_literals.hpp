#pragma once

#include <string>
#include <string_view>

// Literals of the command-log script languages that reproduce a text exactly, whatever bytes it
// holds: a quote, a line break or a control character in a value can neither end the literal
// nor add a statement. Bytes that are not part of a valid UTF-8 sequence are written by their
// value, so that the script stays valid UTF-8.
namespace vornak::detail {

// '...' with backslash escapes.
std::string pythonStringLiteral(std::string_view text);
// '...' with doubled quotes; a text with control characters becomes a concatenation such as
// ['a' char(10) 'b'], since MATLAB character literals have no escapes.
std::string matlabCharLiteral(std::string_view text);
// "..." with backslash escapes, including the line separators that end a C# line.
std::string csharpStringLiteral(std::string_view text);
// The text as a Python variable name: characters outside letters, digits and "_" become "_",
// a leading digit gets a "_" before it, and a keyword one after it.
std::string pythonIdentifier(std::string_view text);

}  // namespace vornak::detail
