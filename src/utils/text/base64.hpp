#pragma once

#include <string>
#include <vector>

namespace vornak::base64 {

// Standard Base64 with padding and without line breaks.
std::string encode(const std::vector<unsigned char>& bytes);

}  // namespace vornak::base64
