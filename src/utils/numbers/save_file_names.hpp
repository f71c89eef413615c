#pragma once

#include <string>

// Names of the folders and files that saved data goes to.
namespace vornak {

// A node path as a name safe for the file system: "/dev1234/demods/0/sample" becomes
// "dev1234_demods_0_sample".
std::string devicePathToFsName(std::string path);
// The escaped base and a counter of at least three digits: "sweep_007".
std::string makeSubDirectoryName(std::string base, unsigned long counter);
// The escaped base, a counter of at least five digits and the extension: "sweep_00003.csv".
std::string makeFileName(std::string base, unsigned long counter, const std::string& extension);

}  // namespace vornak
