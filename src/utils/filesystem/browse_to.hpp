#pragma once

#include <string>

namespace vornak::utils::filesystem {

// Opens the nearest existing folder of `path` in the desktop's file browser ("xdg-open"). False
// for an empty path, when nothing of the path exists, or when there is no opener.
bool browseTo(std::string path);

}  // namespace vornak::utils::filesystem
