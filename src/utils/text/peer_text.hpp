#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak {

// What a log line or a message shows of a text from outside (a peer's greeting, a kernel's path
// or error): a peer decides its length, so a line that copied it whole could be as long as
// anything the peer sends.

// The first `shown` bytes of the text, every byte that could steer a terminal or a log viewer
// (and the backslash) written as \xNN.
std::string printablePrefix(std::string_view text, std::size_t shown);
// The printable prefix, followed by "... (N bytes)" when the text is longer than `shown`.
std::string shownPeerText(std::string_view text, std::size_t shown);

}  // namespace vornak
