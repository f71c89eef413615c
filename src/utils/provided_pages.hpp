#pragma once

#include <cstddef>

namespace vornak::utils {

// Has the system provide, now and in one call, the pages of [begin, begin + bytes) that a write
// would otherwise fault in one at a time; pages already provided stay as they are, and so does
// what they hold. Only the whole pages of the range. Advice: where the system does not know it,
// the pages come as they are written. Worth it only for large fresh ranges: it still walks the
// pages already there.
void providePages(void* begin, std::size_t bytes) noexcept;

}  // namespace vornak::utils
