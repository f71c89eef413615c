#pragma once

#include <cstddef>

namespace vornak::utils {

// Gives the whole pages inside [data, data + bytes) their memory now, as writing them would,
// in one call instead of one fault a page. For storage that is about to be filled, or kept for
// later polls, so that their writes find their pages. Where the system does not offer it, the
// pages come on first write as before.
void populatePages(void* data, std::size_t bytes) noexcept;

}  // namespace vornak::utils
