#pragma once

#include <cstddef>

namespace vornak::utils {

// Has the system provide, now and in one call, the pages of [begin, begin + bytes) that a write
// would otherwise fault in one at a time; pages already provided stay as they are, and so does
// what they hold. Every page that holds a byte of the range, so that ranges provided one after
// another leave no page between them to fault. Advice: where the system does not know it,
// the pages come as they are written. Worth it only for large fresh ranges: it still walks the
// pages already there.
void providePages(void* begin, std::size_t bytes) noexcept;

}  // namespace vornak::utils
