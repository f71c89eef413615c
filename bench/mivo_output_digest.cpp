// A digest of everything the compile driver hands out, for checking that a change to the
// compiler's speed or memory leaves its output alone: each program is compiled for every AWG
// device type (and once more for one type with timing output and source annotation on), and
// one line per compilation gives the SHA-1 of the program image, the assembly listing,
// the compile report and the failure text. Run it before and after a change and compare:
//   build/bench/bench_mivo_output_digest [file or folder of programs]... > digest.txt
// Each file is one program; the benchmark's generated shapes at 100, 1,000 and 5,000 lines
// are always compiled as well.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/detail/sha1.hpp>

#include "mivo_program_shapes.hpp"
#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"

namespace {

std::string digestOf(const std::string& bytes) {
  boost::uuids::detail::sha1 hash;
  hash.process_bytes(bytes.data(), bytes.size());
  boost::uuids::detail::sha1::digest_type words;
  hash.get_digest(words);
  char text[41];
  for (int i = 0; i < 5; ++i) {
    std::snprintf(text + 8 * i, 9, "%08x", words[i]);
  }
  return std::string(text, 40);
}

struct Target {
  const char* name;
  vornak::AwgDeviceType type;
  vornak::SampleFormat format;
  bool directMemoryPlay;
  bool annotated;
};

// As the front door configures each type.
const Target targets[] = {
    {"ostrel", vornak::AWG_DEVICE_OSTREL, vornak::SAMPLE_FORMAT_OSTREL, false, false},
    {"pallun", vornak::AWG_DEVICE_PALLUN, vornak::SAMPLE_FORMAT_PALLUN16, true, false},
    {"tarvik", vornak::AWG_DEVICE_TARVIK, vornak::SAMPLE_FORMAT_OSTREL, false, false},
    {"morsk-qa", vornak::AWG_DEVICE_MORSK_QA, vornak::SAMPLE_FORMAT_MORSK_QA, false, false},
    {"morsk-sg", vornak::AWG_DEVICE_MORSK_SG, vornak::SAMPLE_FORMAT_PALLUN16, true, false},
    {"morsk-qc-sg", vornak::AWG_DEVICE_MORSK_QC_SG, vornak::SAMPLE_FORMAT_PALLUN16, true, false},
    {"morsk-sg-timed", vornak::AWG_DEVICE_MORSK_SG, vornak::SAMPLE_FORMAT_PALLUN16, true, true},
};

vornak::AWGCompilerConfig configFor(const Target& target) {
  vornak::AWGCompilerConfig config;
  config.deviceType = target.type;
  config.sampleFormat = target.format;
  config.directMemoryPlay = target.directMemoryPlay ? 1 : 0;
  config.fifoPlay = target.type == vornak::AWG_DEVICE_PALLUN ? 1 : 0;
  config.channelsPerCore = {2, 4};
  config.channelGrouping = 1;
  config.optMode = 255;
  config.maxUnrollIterations = 131072;
  config.annotateSource = target.annotated ? 1 : 0;
  config.timingOutput = target.annotated ? 1 : 0;
  return config;
}

void printDigests(const std::string& name, const std::string& text) {
  for (const Target& target : targets) {
    vornak::AWGCompiler compiler(configFor(target));
    std::string image;
    std::string failure;
    try {
      compiler.compileString(text);
      image = compiler.writeToString("digest");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::printf("%s %s image %s listing %s report %s failure %s%s\n", name.c_str(), target.name,
                digestOf(image).c_str(), digestOf(compiler.getAssemblyListing()).c_str(),
                digestOf(compiler.getCompileReport()).c_str(), digestOf(failure).c_str(),
                failure.empty() ? "" : " (failed)");
  }
}

std::vector<std::filesystem::path> programFiles(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const auto& file : programFiles(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      printDigests(file.string(), text.str());
    }
  }
  for (const vornak::bench::Shape& shape : vornak::bench::shapes) {
    for (const int lines : {100, 1000, 5000}) {
      printDigests(std::string(shape.name) + "-" + std::to_string(lines), shape.make(lines));
    }
  }
  return 0;
}
