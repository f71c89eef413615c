#pragma once

#include <string>

namespace vornak::test {

// The demodulator sample node that the poll tests deliver.
inline const std::string samplePath = "/dev1/demods/0/sample";

}  // namespace vornak::test
