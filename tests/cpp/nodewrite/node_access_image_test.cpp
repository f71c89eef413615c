/*
 * Sends two writes of one oscillator frequency through a NodeWriter, turns its access list into
 * section bytes and stores them in an ELF file as ".nodes". The bytes are compared in memory; for
 * the file, the test checks that writing it succeeds.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriter.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// The image stays in VORNAK_KEEP_IMAGES when it is set, so that an independent ELF reader can
// check its ".nodes" section.
fs::path imageDir() {
  if (const char* keep = std::getenv("VORNAK_KEEP_IMAGES")) {
    fs::create_directories(keep);
    return keep;
  }
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("node_access_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

TEST(NodeAccessImage, pbawg_frequency_write_lands_in_the_nodes_section_little_endian) {
  AWGCompilerConfig config;
  config.deviceType = AWG_DEVICE_PALLUN;
  const AsmCommands asmCommands(AWG_DEVICE_PALLUN, [](const std::string&) {});
  NodeWriter writer(config, getDeviceConstants(AWG_DEVICE_PALLUN), asmCommands,
                    [](const std::string&) {});
  const auto constant = [](const Value& v) {
    return EvalResultValue{VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, v, -1};
  };
  writer.writeToNode(constant(Value("oscs/1/freq")), constant(Value(100e6)),
                     constant(Value(1.0)), NodeWriteSite{"setDouble", 1});
  // The second write to the same node must not add a second entry, so the section holds one pair.
  writer.writeToNode(constant(Value("oscs/1/freq")), constant(Value(50e6)),
                     constant(Value(1.0)), NodeWriteSite{"setDouble", 1});
  const auto bytes = nodeAccessSectionBytes(writer.nodeAccessList());
  // The pair is the register 0x1418, stored as 18 14 00 00, and its word count 2, stored as 02 00
  // 00 00.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x18, 0x14, 0, 0, 2, 0, 0, 0}));

  ElfWriter image(2);
  image.setMemoryOffset(0x80000000u);
  image.addCode({0u});
  image.addData(bytes.data(), bytes.size(), ".nodes");
  const fs::path path = imageDir() / "node_access.elf";
  EXPECT_TRUE(image.writeFile(path.string()));
  // This removes the whole directory, so it must not run on one the user named.
  if (std::getenv("VORNAK_KEEP_IMAGES") == nullptr) {
    fs::remove_all(path.parent_path());
  }
}

}  // namespace
}  // namespace vornak
