#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/elf/ElfReader.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "waveform/scratch_folder.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::array<char, 4096> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    out += buffer.data();
  }
  return out;
}

class ElfImage : public ::testing::Test {
protected:
  DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  test::ScratchFolder scratch{"elf_image"};
  const fs::path dir = scratch.path();

  std::shared_ptr<Waveform> wave(const std::string& name, Signal signal, std::uint32_t address) {
    auto w = std::make_shared<Waveform>(name, Waveform::GEN, constants);
    w->signal = std::move(signal);
    w->address = address;
    w->alignment = 64;
    return w;
  }

  // Type 2 at 0x80000000 with code, a data section, one wave and one placeholder wave.
  fs::path writeProgram() {
    ElfWriter writer(2);
    writer.setMemoryOffset(0x80000000u);
    const auto samples = wave("samples", Signal(std::vector<double>{1.0, -1.0, 0.5, 0.0}, 1),
                              0x80010000u);
    const auto reserved =
        wave("reserved", Signal(Signal::ReserveOnly{}, 32, MarkerBitsPerChannel{0}), 0x80020000u);
    EXPECT_EQ(writer.addWaveform(samples, SAMPLE_FORMAT_PALLUN16, true, 0), 8u);
    EXPECT_EQ(writer.addWaveform(reserved, SAMPLE_FORMAT_PALLUN16, true, 0), 64u);
    writer.addCode({0x11223344u, 0xAABBCCDDu, 7u});
    const std::uint32_t version[4] = {1, 2, 3, 4};
    writer.addData(version, sizeof version, ".version_bin");
    const fs::path path = dir / "program.elf";
    EXPECT_TRUE(writer.writeFile(path.string()));
    return path;
  }
};

TEST_F(ElfImage, program_image_reads_the_same_in_readelf_and_the_reader) {
  const fs::path path = writeProgram();
  const std::string header = run("readelf -h -W '" + path.string() + "'");
  EXPECT_NE(header.find("ELF32"), std::string::npos) << header;
  EXPECT_NE(header.find("little endian"), std::string::npos);
  EXPECT_NE(header.find("EXEC"), std::string::npos);
  EXPECT_TRUE(std::regex_search(header, std::regex("Machine:\\s+None")));
  EXPECT_TRUE(std::regex_search(header, std::regex("Entry point address:\\s+0x80000000")));
  EXPECT_TRUE(std::regex_search(header, std::regex("Section header string table index:\\s+1")));

  const std::string sections = run("readelf -S -W '" + path.string() + "'");
  EXPECT_TRUE(std::regex_search(sections, std::regex("\\[ 1\\] \\.shstrtab\\s+STRTAB")));
  EXPECT_TRUE(std::regex_search(
      sections, std::regex("\\.text\\s+PROGBITS\\s+80000000 [0-9a-f]+ 00000c 00\\s+AX\\s+0\\s+0\\s+64")))
      << sections;
  EXPECT_TRUE(std::regex_search(
      sections, std::regex("\\.wf_reserved\\s+NOBITS\\s+80020000 [0-9a-f]+ 000040 00\\s+A\\s")));
  EXPECT_TRUE(std::regex_search(sections, std::regex("\\.wf_samples\\s+PROGBITS\\s+80010000")));
  EXPECT_EQ(sections.find("warning"), std::string::npos) << sections;

  const std::string segments = run("readelf -l -W '" + path.string() + "'");
  EXPECT_TRUE(std::regex_search(
      segments, std::regex("LOAD\\s+0x[0-9a-f]+ 0x80000000 0x80000000 0x0000c 0x0000c R E 0x40")))
      << segments;
  EXPECT_TRUE(std::regex_search(
      segments, std::regex("LOAD\\s+0x[0-9a-f]+ 0x80020000 0x80020000 0x00000 0x00040 R\\s+0x40")))
      << segments;

  ElfReader reader(path.string());
  const auto [address, words] = reader.getCode();
  EXPECT_EQ(address, 0x80000000u);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x11223344u, 0xAABBCCDDu, 7u}));
  const auto [waveAddress, samples] = reader.getWaveform();
  EXPECT_EQ(waveAddress, 0x80010000u);
  // No markers: 16-bit words.
  EXPECT_EQ(samples, (std::vector<std::uint16_t>{0x7FFF, 0x8001, 0x4000, 0x0000}));
  ASSERT_TRUE(reader.nextWaveform());
  EXPECT_EQ(reader.getWaveform().first, 0x80020000u);
  EXPECT_TRUE(reader.getWaveform().second.empty());
  EXPECT_FALSE(reader.nextWaveform());
  EXPECT_EQ(reader.getData<std::uint32_t>(".version_bin"), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(reader.getData<double>(".version_bin").size(), 2u);
}

TEST_F(ElfImage, absolute_layout_fills_gaps_with_zero_sections) {
  ElfWriter writer(2);
  writer.setMemoryOffset(0xD0000000u);
  auto first = wave("first", Signal(std::vector<double>(32, 0.25), 1), 0xD0000000u);
  auto second = wave("second", Signal(std::vector<double>(32, -0.25), 1), 0xD0000000u + 64 + 128);
  second->signal.markers.assign(32, 3);
  writer.addWaveform(first, SAMPLE_FORMAT_OSTREL, false, 0);
  const std::uint64_t bytes = writer.addWaveform(second, SAMPLE_FORMAT_OSTREL, false, 128);
  EXPECT_EQ(bytes, 64u);
  const fs::path path = dir / "absolute.elf";
  ASSERT_TRUE(writer.writeFile(path.string()));
  ElfReader reader(path.string());
  std::vector<std::string> names;
  for (const auto& section : reader.sections()) {
    names.push_back(section.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".shstrtab", ".wf_first", ".dd_second", ".wf_second"}));
  EXPECT_EQ(reader.getSection(".dd_second").bytes, std::vector<std::uint8_t>(128, 0));
  EXPECT_EQ(reader.getSection(".dd_second").address, 0xD0000040u);
  EXPECT_EQ(reader.getSection(".wf_second").address, 0xD00000C0u);
  ASSERT_TRUE(reader.nextWaveform());
  EXPECT_EQ(reader.getWaveform().second.front(), 0xE003);  // -0.25 with both markers
  EXPECT_TRUE(reader.getCode().second.empty());
  EXPECT_EQ(reader.getCode().first, 0u);
}

// An image from outside may place the section header table at any offset; the reader must not
// take its headers in place (the sanitized build aborts on the misaligned access).
TEST_F(ElfImage, a_section_header_table_at_an_odd_offset_reads_the_same) {
  const fs::path path = writeProgram();
  std::ifstream in(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t tableOffset = 0;
  std::uint16_t entrySize = 0;
  std::uint16_t entries = 0;
  std::memcpy(&tableOffset, image.data() + 0x20, 4);
  std::memcpy(&entrySize, image.data() + 0x2E, 2);
  std::memcpy(&entries, image.data() + 0x30, 2);
  ASSERT_EQ(entrySize, 40u);
  const std::vector<char> table(image.begin() + tableOffset, image.begin() + tableOffset + entrySize * entries);
  for (const std::uint32_t misalignment : {1u, 2u, 3u}) {
    SCOPED_TRACE(misalignment);
    std::vector<char> moved = image;
    moved.resize((image.size() + 3) / 4 * 4 + misalignment, '\0');
    const auto newOffset = static_cast<std::uint32_t>(moved.size());
    moved.insert(moved.end(), table.begin(), table.end());
    std::memcpy(moved.data() + 0x20, &newOffset, 4);
    const fs::path odd = dir / ("odd" + std::to_string(misalignment) + ".elf");
    std::ofstream(odd, std::ios::binary).write(moved.data(), static_cast<std::streamsize>(moved.size()));

    ElfReader reader(odd.string());
    std::vector<std::string> names;
    for (const auto& section : reader.sections()) {
      names.push_back(section.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".shstrtab", ".wf_samples", ".wf_reserved", ".text",
                                               ".version_bin"}));
    EXPECT_EQ(reader.getCode(), (std::pair<std::uint64_t, std::vector<std::uint32_t>>{
                                    0x80000000u, {0x11223344u, 0xAABBCCDDu, 7u}}));
    EXPECT_EQ(reader.getSection(".wf_reserved").type, 8u);  // SHT_NOBITS
  }
}

TEST_F(ElfImage, foreign_files_and_missing_sections_fail_clearly) {
  const fs::path text = dir / "notes.txt";
  std::ofstream(text) << "hello, this is not an image\n";
  const fs::path tiny = dir / "tiny";
  std::ofstream(tiny) << "\x7f" "E";
  const fs::path source = dir / "object.c";
  std::ofstream(source) << "int value = 1;\n";
  const fs::path object = dir / "object64.o";
  ASSERT_EQ(std::system(("cc -c -o '" + object.string() + "' '" + source.string() + "'").c_str()), 0);

  struct Case {
    fs::path path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {text, "ELF Exception: '" + text.string() + "' is not a valid ELF file"},
      {tiny, "ELF Exception: '" + tiny.string() + "' is not a valid ELF file"},
      {dir / "missing.elf", "ELF Exception: '" + (dir / "missing.elf").string() + "' is not a valid ELF file"},
      {object, "ELF Exception: Unsupported binary file format\n"},
  };
  for (const auto& c : cases) {
    try {
      ElfReader reader(c.path.string());
      ADD_FAILURE() << c.path;
    } catch (const ElfException& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  EXPECT_FALSE(ElfReader::isElfFile(tiny.string()));

  ElfReader reader(writeProgram().string());
  try {
    reader.getSection(".x");
    ADD_FAILURE();
  } catch (const ElfException& e) {
    EXPECT_STREQ(e.what(), "ELF Exception: section '.x' not found");
  }
  EXPECT_THROW(reader.getLineMap(), ElfException);

  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  ElfWriter writer(2);
  EXPECT_FALSE(writer.writeFile(failed));
  EXPECT_FALSE(writer.writeFile((dir / "no-such-dir" / "x.elf").string()));
}

TEST_F(ElfImage, pallun_words_follow_the_markers_the_wave_uses) {
  Signal oneMarker(std::vector<double>{1.0, 1.0}, std::vector<std::uint8_t>{1, 0},
                   MarkerBitsPerChannel{1, 0});
  const auto words = RawWavePallun16(oneMarker).words();
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0x7FFF, 0x7FFE}));
  Signal twoMarkers(std::vector<double>{1.0, 1.0}, std::vector<std::uint8_t>{1, 2},
                    MarkerBitsPerChannel{1, 2});
  EXPECT_EQ(RawWavePallun16(twoMarkers).words(), (std::vector<std::uint16_t>{0x7FFD, 0x7FFE}));
  Signal five(std::vector<double>(5, 0.0), std::vector<std::uint8_t>(5, 0), MarkerBitsPerChannel{0, 0});
  EXPECT_EQ(five.length, 2u);
}

// A shaped wave's words are made as the image is written, a step at a time, with the cancel
// asked between the steps: the same words as those of its samples made beforehand.
TEST_F(ElfImage, a_shaped_wave_is_encoded_into_the_image_a_step_at_a_time) {
  const std::uint64_t length = 1000000;
  const auto shape = std::make_shared<SampleShapeOf<double (*)(std::uint64_t)>>(
      [](std::uint64_t i) { return std::sin(static_cast<double>(i) * 1e-3); });
  const auto shaped = wave("shaped", Signal(Signal::Shaped{}, length, shape), 0x80010000u);
  auto made = wave("made", Signal(Signal::Shaped{}, length, shape), 0x80010000u);
  made->signal.materialise();
  ASSERT_EQ(made->signal.samples.size(), length);

  ElfWriter writer(2);
  writer.setMemoryOffset(0x80000000u);
  EXPECT_EQ(writer.addWaveform(shaped, SAMPLE_FORMAT_PALLUN16, true, 0), 2 * length);
  int asked = 0;
  std::string image;
  ASSERT_TRUE(writer.writeImage(image, 0, [&] { return ++asked < 0; }));
  // 2 MB of words and 2 MB of image, asked every 256 KiB of each.
  EXPECT_GE(asked, 16);
  const fs::path path = dir / "shaped.elf";
  std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  ElfReader reader(path.string());
  EXPECT_EQ(reader.getWaveform().second, RawWavePallun16(made->signal).words());

  ElfWriter cancelled(2);
  cancelled.addWaveform(shaped, SAMPLE_FORMAT_PALLUN16, true, 0);
  int questions = 0;
  std::string none;
  EXPECT_FALSE(cancelled.writeImage(none, 0, [&] { return ++questions == 4; }));
  EXPECT_EQ(questions, 4);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vornak
