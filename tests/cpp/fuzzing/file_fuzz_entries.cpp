// Entries for files that users hand to the library: compensation files of the impedance module
// and saves for the CSV loader.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzing/fuzz_entries.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "qvInterface/qvCore/CoreNodeTree.hpp"
#include "qvInterface/qvCore/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVLoader.hpp"

namespace vornak::test {

namespace {

// A folder of this process for the files of one input, emptied before each.
const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("csvload_fuzz_" + std::to_string(::getpid()));
  return folder;
}

}  // namespace

void fuzz_calfile(const uint8_t* data, std::size_t size) {
  CalibTraces traces;
  try {
    traces.parseCalibTraceJSON(std::vector<std::uint8_t>(data, data + size), "dev1234");
    std::vector<std::uint8_t> written;
    traces.calibTracesToJson(written);
    traces.calibTracesToBlob(written);
  } catch (const Exception&) {
  }
}

void fuzz_calblob(const uint8_t* data, std::size_t size) {
  CalibTraces traces;
  try {
    traces.parseCalibTraceBlob(std::vector<std::uint8_t>(data, data + size));
    std::vector<std::uint8_t> written;
    traces.calibTracesToBlob(written);
    traces.calibTracesToJson(written);
  } catch (const Exception&) {
  }
}

void fuzz_csvload(const uint8_t* data, std::size_t size) {
  const auto chunks = splitChunks(data, size);
  if (chunks.empty()) {
    return;
  }
  const auto& folder = scratchFolder();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("struct.xml", chunks[0]);
  for (std::size_t k = 1; k < chunks.size(); ++k) {
    write(std::to_string(k - 1) + ".csv", chunks[k]);
  }
  CoreNodeTree tree;
  boost::property_tree::ptree structure;
  try {
    detail::loadCsvLayout(folder.string(), tree, structure);
  } catch (const Exception&) {
  }
}

}  // namespace vornak::test
