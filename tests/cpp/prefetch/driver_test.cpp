// The compile driver: checks before compiling, the listing, the size limits, the report and
// the program image. Images stay in VORNAK_KEEP_IMAGES when it is set, so that
// tests/python/test_mivo_compile_images.py can read them with pyelftools and readelf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/ProgramWaves.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path imageDir() {
  if (const char* keep = std::getenv("VORNAK_KEEP_IMAGES")) {
    fs::create_directories(keep);
    return keep;
  }
  const fs::path dir = fs::temp_directory_path() / ("mivo_compile_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// The settings the compile front door uses for a device type.
AWGCompilerConfig frontDoorConfig(AwgDeviceType type) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.fifoPlay = type == AWG_DEVICE_PALLUN ? 1 : 0;
  config.directMemoryPlay =
      type == AWG_DEVICE_PALLUN || type == AWG_DEVICE_MORSK_SG || type == AWG_DEVICE_MORSK_QC_SG
          ? 1
          : 0;
  switch (type) {
    case AWG_DEVICE_OSTREL:
    case AWG_DEVICE_TARVIK:
      config.sampleFormat = SAMPLE_FORMAT_OSTREL;
      config.waveMemoryOffset = 0xD0000000;
      break;
    case AWG_DEVICE_PALLUN:
      config.sampleFormat = SAMPLE_FORMAT_PALLUN16;
      config.waveMemoryOffset = 0x80000000;
      break;
    case AWG_DEVICE_MORSK_QA:
      config.sampleFormat = SAMPLE_FORMAT_MORSK_QA;
      break;
    default:
      config.sampleFormat = SAMPLE_FORMAT_PALLUN16;
      break;
  }
  return config;
}

// The failure text of a compilation, empty when it compiled.
std::string compile(AWGCompiler& compiler, const std::string& text) {
  try {
    compiler.compileString(text);
    return "";
  } catch (const QVAWGCompilerException& e) {
    return e.what();
  }
}

std::string imageOf(AWGCompiler& compiler, const std::string& name) {
  std::ostringstream out;
  compiler.writeToStream(out, name);
  return out.str();
}

void keep(const std::string& image, const std::string& file) {
  std::ofstream(imageDir() / file, std::ios::binary) << image;
}

// A built-in for tests: emitNops(n) appends n "nop" instructions.
void addNopEmitter(AWGCompiler& compiler, const DeviceConstants& constants) {
  auto commands = std::make_shared<AsmCommands>(constants.deviceType, [](const std::string&) {});
  compiler.getCustomFunctions()->registerFunction(
      "emitNops",
      [commands](const CustomFunctions::Arguments& args, std::shared_ptr<Resources>) {
        auto result = std::make_shared<EvalResults>();
        for (std::int32_t i = 0; i < args.at(0).value.toInt(); ++i) {
          result->asmList.append(commands->NOP());
        }
        return result;
      });
}

TEST(MivoDriver, fifo_play_must_match_what_the_device_needs) {
  AWGCompilerConfig pbawg = frontDoorConfig(AWG_DEVICE_PALLUN);
  pbawg.fifoPlay = 0;
  AWGCompiler a(pbawg);
  EXPECT_EQ(compile(a, "var x = 1;"), "FIFO play mode is required on device type 'PBAWG'");
  AWGCompilerConfig vrxli = frontDoorConfig(AWG_DEVICE_OSTREL);
  vrxli.fifoPlay = 1;
  AWGCompiler b(vrxli);
  EXPECT_EQ(compile(b, "var x = 1;"), "FIFO play mode is not supported on device type 'VRXLI'");
}

TEST(MivoDriver, program_length_limit_admits_exactly_the_maximum) {
  const AWGCompilerConfig config = frontDoorConfig(AWG_DEVICE_PALLUN);
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  std::uint64_t overhead = 0;
  {
    AWGCompiler probe(config);
    addNopEmitter(probe, constants);
    ASSERT_EQ(compile(probe, "emitNops(1);"), "");
    overhead = probe.getOpcode().size() - 1;
  }
  const std::uint64_t fitting = constants.maxProgramLength - overhead;
  AWGCompiler fits(config);
  addNopEmitter(fits, constants);
  ASSERT_EQ(compile(fits, "emitNops(" + std::to_string(fitting) + ");"), "");
  EXPECT_EQ(fits.getOpcode().size(), constants.maxProgramLength);

  AWGCompiler tooLong(config);
  addNopEmitter(tooLong, constants);
  EXPECT_EQ(compile(tooLong, "emitNops(" + std::to_string(fitting + 1) + ");"),
            "Compiler error while generating assembly");
  EXPECT_THAT(tooLong.getCompileReport(),
              EndsWith("Compiler Error: program is too large to fit into memory - has " +
                       std::to_string(constants.maxProgramLength + 1) +
                       " instructions, maximum is " +
                       std::to_string(constants.maxProgramLength) + "\n"));
}

TEST(MivoDriver, evaluation_errors_fail_with_the_evaluators_text_and_keep_the_report) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
  EXPECT_EQ(compile(compiler, "var x = ;"), "Syntax error while parsing sequence");
  EXPECT_THAT(compiler.getCompileReport(), HasSubstr("Compiler Error (line: 1): "));
  // Nothing is written after a syntax error, and nothing is raised.
  EXPECT_EQ(imageOf(compiler, "x.elf"), "");
}

TEST(MivoDriver, missing_and_unreadable_files_are_refused) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
  try {
    compiler.compileFile("/nonexistent/prog.mivo");
    FAIL();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "Input file '/nonexistent/prog.mivo' does not exist");
  }
  const std::string folder = imageDir().string();
  try {
    compiler.compileFile(folder);
    FAIL();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), "no such file or directory: '" + folder + "'");
  }
}

TEST(MivoDriver, listing_puts_an_instruction_on_its_labels_line) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
  ASSERT_EQ(compile(compiler, "var i = 5;\nwhile (i) {\n  i -= 1;\n}\n"), "");
  const std::string listing = compiler.getAssemblyListing();
  std::istringstream lines(listing);
  std::string line;
  int labelled = 0;
  const std::regex labelLine("^([A-Za-z_][A-Za-z0-9_]*:) *\t.*");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, labelLine)) {
      ++labelled;
      const std::size_t width = std::max<std::size_t>(8, match[1].length());
      EXPECT_EQ(line.find('\t'), width) << line;
    } else {
      EXPECT_EQ(line.substr(0, 9), "        \t") << line;
    }
  }
  EXPECT_GE(labelled, 1) << listing;
}

TEST(MivoDriver, ostrel_programs_start_by_releasing_both_ostrel_registers) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_OSTREL));
  ASSERT_EQ(compile(compiler, "var x = 1;"), "");
  ASSERT_GE(compiler.getOpcode().size(), 2u);
  EXPECT_EQ(compiler.getOpcode()[0], 0xF6000044u);
  EXPECT_EQ(compiler.getOpcode()[1], 0xF6000045u);
  keep(imageOf(compiler, "vrxli.elf"), "vrxli.elf");
}

TEST(MivoDriver, images_of_typical_programs_for_independent_readers) {
  {
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
    ASSERT_EQ(compile(compiler, "wave w = sine(1024, 1, 0, 1);\nwhile (1) {\n  playWave(w);\n}\n"),
              "");
    EXPECT_EQ(compiler.getCompileReport(), "");
    const std::string image = imageOf(compiler, "a/b.elf");
    ASSERT_GT(image.size(), 52u);
    EXPECT_EQ(image.substr(0, 4), "\x7f" "ELF");
    keep(image, "pbawg.elf");
  }
  {
    // The absolute layout of a generation without mapped waves.
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_OSTREL));
    ASSERT_EQ(compile(compiler, "wave a = sine(1000, 1, 0, 1);\nwave b = ramp(64, 0, 1);\n"
                                "playWave(a);\nplayWave(b);\n"),
              "");
    keep(imageOf(compiler, "waves.elf"), "waves.elf");
  }
  {
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
    ASSERT_EQ(compile(compiler, "wave w = sine(1024, 1, 0, 1);\nvar i = 3;\nwhile (i) {\n  i -= 1;\n}\n"), "");
    keep(imageOf(compiler, "listing.elf"), "listing.elf");
  }
  {
    AWGCompilerConfig config = frontDoorConfig(AWG_DEVICE_PALLUN);
    config.sampleRate = 2.4e9;
    config.compressSource = 1;
    config.timingOutput = 1;
    AWGCompiler compiler(config);
    ASSERT_EQ(compile(compiler, "const rate = DEVICE_SAMPLE_RATE;\nvar x = rate / 1e9;\n"), "");
    keep(imageOf(compiler, "rate.elf"), "rate.elf");
  }
  {
    AWGCompilerConfig config = frontDoorConfig(AWG_DEVICE_PALLUN);
    config.compressSource = 1;
    AWGCompiler compiler(config);
    ASSERT_EQ(compile(compiler, ""), "");
    if (!compiler.getOpcode().empty()) {
      keep(imageOf(compiler, "empty.elf"), "empty.elf");
    }
  }
}

TEST(MivoDriver, an_empty_text_compresses_to_the_bare_eight_byte_stream) {
  EXPECT_EQ(compressSourceString("", "x"), std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8));
}

// Two loaded waves of the absolute layout: the first at the start of wave memory, the second
// 100 bytes after the end of the first.
std::shared_ptr<Wavetable> absoluteTable(const DeviceConstants& constants, std::uint32_t second) {
  auto table = std::make_shared<Wavetable>(constants, 0xD0000000, 0, "");
  std::vector<Wavetable::WaveformPtr> used;
  std::uint32_t address = table->dataStartAddress();
  for (const std::uint32_t at : {address, second}) {
    auto wave = table->newWaveform(Signal(std::vector<double>(64, 0.5), 1), "test", {});
    wave->markedForLoad = true;
    wave->alignment = 64;
    wave->address = at;
    used.push_back(wave);
  }
  table->setUsedWaveforms(used);
  return table;
}

TEST(MivoDriver, absolute_layout_fills_gaps_down_to_one_alignment_step) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_OSTREL);
  auto probe = absoluteTable(constants, 0);
  const std::uint32_t start = probe->dataStartAddress();
  // 64 samples of 2 bytes end 128 bytes after the start.
  auto table = absoluteTable(constants, start + 128 + 100);
  ElfWriter writer(2);
  writer.setMemoryOffset(0xD0000000);
  writeWavesToElfAbsolute(writer, *table, SAMPLE_FORMAT_OSTREL, start);
  writer.addCode({0xF6000044, 0});
  std::ostringstream out;
  ASSERT_TRUE(writer.writeFile(out));
  keep(out.str(), "absolute.elf");
  std::ofstream(imageDir() / "absolute.txt") << start << " " << table->usedWaveforms()[0]->name
                                              << " " << table->usedWaveforms()[1]->name << "\n";

  auto overlapping = absoluteTable(constants, start + 64);
  ElfWriter refused(2);
  try {
    writeWavesToElfAbsolute(refused, *overlapping, SAMPLE_FORMAT_OSTREL, start);
    FAIL();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "waveforms are not fitting into wave memory");
  }
}

}  // namespace
}  // namespace vornak::test

namespace vornak::test {
namespace {

TEST(MivoDriver, timing_output_measures_the_program_and_a_long_walk_only_warns) {
  AWGCompilerConfig config = frontDoorConfig(AWG_DEVICE_PALLUN);
  config.timingOutput = 1;
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  {
    AWGCompiler compiler(config);
    addNopEmitter(compiler, constants);
    ASSERT_EQ(compile(compiler, "var i = 5000;\nwhile (i) {\n  emitNops(1000);\n  i -= 1;\n}\n"),
              "");
    EXPECT_EQ(compiler.getCompileReport(), "");
    keep(imageOf(compiler, "timing.elf"), "timing.elf");
  }
  {
    // A dummy play alone leaves the start configuration, which selects no channel, in force.
    AWGCompiler compiler(config);
    ASSERT_EQ(compile(compiler, "playZero(32);\n"), "") << compiler.getCompileReport();
    EXPECT_THAT(compiler.getAssemblyListing(), HasSubstr("\twvfs 0, R0, 32\n"));
    const std::string image = imageOf(compiler, "zero.elf");
    EXPECT_THAT(image, HasSubstr("\"links\""));
  }
  // One statement that loops on its own: nothing stops the walk before the step limit.
  AWGCompiler compiler(config);
  auto commands = std::make_shared<AsmCommands>(constants.deviceType, [](const std::string&) {});
  compiler.getCustomFunctions()->registerFunction(
      "spin", [commands](const CustomFunctions::Arguments&, std::shared_ptr<Resources>) {
        auto result = std::make_shared<EvalResults>();
        result->asmList.append(commands->asmLabel("spin_loop"));
        for (int i = 0; i < 1000; ++i) {
          result->asmList.append(commands->NOP());
        }
        result->asmList.append(commands->BR("spin_loop", true));
        return result;
      });
  ASSERT_EQ(compile(compiler, "var x = 1;\nspin();\n"), "");
  EXPECT_THAT(compiler.getCompileReport(),
              HasSubstr("Ops! Sorry, your simulation didn't reach an end\n"));
  EXPECT_THAT(compiler.getCompileReport(), ::testing::StartsWith("Warning"));
}

}  // namespace
}  // namespace vornak::test

namespace vornak::test {
namespace {

struct AlwaysCancel : CancelCallback {
  bool cancel() const override { return true; }
};
struct ThrowingCancel : CancelCallback {
  bool cancel() const override { throw std::runtime_error("stop now"); }
};

TEST(MivoDriver, a_cancelled_compilation_leaves_no_image) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
  auto cancel = std::make_shared<AlwaysCancel>();
  compiler.setCancelCallback(cancel);
  EXPECT_EQ(compile(compiler, "var x = 1;"), "Compilation cancelled");
  EXPECT_TRUE(compiler.getOpcode().empty());
  EXPECT_THROW(imageOf(compiler, "x.elf"), QVAWGCompilerException);

  // The exception of a cancel callback passes through unchanged.
  AWGCompiler other(frontDoorConfig(AWG_DEVICE_PALLUN));
  auto throwing = std::make_shared<ThrowingCancel>();
  other.setCancelCallback(throwing);
  EXPECT_THROW(other.compileString("var x = 1;"), std::runtime_error);
}

// Answers true from its `from`-th question on (never with `from` 0), counting the questions.
struct CancelFrom : CancelCallback {
  explicit CancelFrom(int from) : from(from) {}
  bool cancel() const override { return ++asked >= from && from > 0; }
  int from;
  mutable int asked = 0;
};

TEST(MivoDriver, a_cancel_at_any_point_of_the_compilation_leaves_no_image) {
  const std::string program = "wave w = sine(1024, 1, 0, 1);\nvar i = 2;\nwhile (i) {\n"
                              "  playWave(w);\n  i -= 1;\n}\n";
  auto counting = std::make_shared<CancelFrom>(0);
  {
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_OSTREL));
    compiler.setCancelCallback(counting);
    ASSERT_EQ(compile(compiler, program), "") << compiler.getCompileReport();
  }
  ASSERT_GT(counting->asked, 3);
  // Every question is a point where the optimiser, the planner or the evaluator may stop.
  // Some questions come by the clock, so a late one may not come in another run.
  for (int from = 1; from <= counting->asked; ++from) {
    SCOPED_TRACE(from);
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_OSTREL));
    auto cancel = std::make_shared<CancelFrom>(from);
    compiler.setCancelCallback(cancel);
    const std::string outcome = compile(compiler, program);
    if (cancel->asked < from) {
      EXPECT_EQ(outcome, "");
      continue;
    }
    EXPECT_EQ(outcome, "Compilation cancelled");
    EXPECT_TRUE(compiler.getOpcode().empty());
  }
}

TEST(MivoDriver, a_cancel_during_evaluation_reports_only_what_came_before_it) {
  // Every statement nests several levels, each of which would complain about an argument it
  // never received; the first line warns before any cancel.
  std::string program = "wave w = sine(64, 2, 0, 1);\n";
  for (int i = 0; i < 400; ++i) {
    const std::string a = "a" + std::to_string(i);
    program += "var " + a + " = " + std::to_string(i) + ";\nif (" + a + " > 5) {\n  repeat (3) { " + a +
               " += 1; }\n} else {\n  playWave(w);\n}\n";
  }
  auto counting = std::make_shared<CancelFrom>(0);
  {
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_MORSK_SG));
    compiler.setCancelCallback(counting);
    ASSERT_EQ(compile(compiler, program), "") << compiler.getCompileReport();
  }
  ASSERT_GT(counting->asked, 4000);
  for (const int from : {100, 1000, 3000}) {
    SCOPED_TRACE(from);
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_MORSK_SG));
    auto cancel = std::make_shared<CancelFrom>(from);
    compiler.setCancelCallback(cancel);
    EXPECT_EQ(compile(compiler, program), "Compilation cancelled");
    EXPECT_TRUE(compiler.getOpcode().empty());
    EXPECT_THROW(imageOf(compiler, "x.elf"), QVAWGCompilerException);
    const std::string report = compiler.getCompileReport();
    EXPECT_THAT(report, Not(HasSubstr("Error"))) << report;
    EXPECT_THAT(report, HasSubstr("(line: 1)")) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  }
}

TEST(MivoDriver, mistakes_are_reported_at_the_users_line_in_the_users_words) {
  struct Case {
    const char* program;
    const char* report;
  };
  const std::vector<Case> cases = {
      {"wait(1);\n\nrepeat (1e12) { }",
       "Compiler Error (line: 3): value 1000000000000 is out of range for 32 bits\n"},
      {"var a = 1;\nvar b = a * 1e12;",
       "Compiler Error (line: 2): value 1000000000000 is out of range for 32 bits\n"},
      {"wave w = zeros(64);\ncvar x = w[1e12];",
       "Compiler Error (line: 2): the array index is out of the array range\n"},
      // The argument's own failure, and no complaint of the call about the argument it lost.
      {"wait(1);\nplayWave(zeros(-1));",
       "Compiler Error (line: 2): argument 1 (length) of zeros must be positive\n"},
      {"wave a = zeros(64);\n\na[0];",
       "Compiler Error (line: 3): 'a[...]' alone does nothing: a wave's sample is read in an "
       "expression or written with '='\n"},
      {"wait(1);\nvar a[3];",
       "Compiler Error (line: 2): can't declare 'a' as an array: there are no arrays, only the "
       "samples of a wave are indexed, as in w[0]\n"},
      // After a new name the wave is no longer found by its old one; the message names what the
      // user wrote, not the table's name for the wave.
      {"wave w = zeros(64);\nassignWaveIndex(w, 5, \"foo\");\nplayWave(w);",
       "Compiler Error (line: 3): waveform 'w' does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_MORSK_SG));
    EXPECT_EQ(compile(compiler, c.program), "Compiler error while evaluating sequence");
    EXPECT_EQ(compiler.getCompileReport(), c.report);
  }
}

std::vector<std::string> configurationsOf(const std::string& listing) {
  std::vector<std::string> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("cwvf") != std::string::npos) {
      found.push_back(line.substr(line.find("cwvf")));
    }
  }
  return found;
}

TEST(MivoDriver, the_configuration_is_set_once_when_all_plays_share_it) {
  const std::string waves = "wave a = sine(64, 1, 0, 1);\nwave b = sine(128, 1, 0, 2);\n";
  {
    AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_OSTREL));
    ASSERT_EQ(compile(compiler, waves + "playWave(a);\nplayWave(b);\n"), "");
    const auto configs = configurationsOf(compiler.getAssemblyListing());
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_NE(configs[0], "cwvf 5242816");
    EXPECT_THAT(compiler.getAssemblyListing(),
                ::testing::StartsWith("        \tst R0, 68\n        \tst R0, 69\n        \tcwvf "));
  }
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_OSTREL));
  ASSERT_EQ(compile(compiler, waves + "playWave(a);\nplayWave(a, b);\nplayWave(b);\n"), "");
  EXPECT_THAT(compiler.getAssemblyListing(),
              ::testing::StartsWith("        \tst R0, 68\n        \tst R0, 69\n        \tcwvf 5242816\n"));
  // The start, then one per change.
  EXPECT_EQ(configurationsOf(compiler.getAssemblyListing()).size(), 4u);
}

TEST(MivoDriver, a_wave_beyond_the_wave_memory_of_a_wqtqc_is_refused) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_MORSK_QC_SG));
  // 200000 samples of 2 bytes end beyond 393216 bytes: refused where it is made, before any
  // sample exists.
  EXPECT_EQ(compile(compiler, "wave w = sine(200000, 1, 0, 1);\nplayWave(w);\n"),
            "Compiler error while evaluating sequence");
  EXPECT_EQ(compiler.getCompileReport(),
            "Compiler Error (line: 1): waveforms are not fitting into wave memory\n");
  // Waves that each fit but not together are refused where wave memory is allocated.
  AWGCompiler together(frontDoorConfig(AWG_DEVICE_MORSK_QC_SG));
  EXPECT_EQ(compile(together, "wave a = sine(100000, 1, 0, 1);\nwave b = sine(100000, 1, 0, 2);\n"
                              "playWave(a);\nplayWave(b);\n"),
            "waveforms are not fitting into wave memory");

  AWGCompiler fitting(frontDoorConfig(AWG_DEVICE_MORSK_QC_SG));
  EXPECT_EQ(compile(fitting, "wave w = sine(190000, 1, 0, 1);\nplayWave(w);\n"), "");
}

TEST(MivoDriver, the_listing_file_has_its_header_then_the_listing) {
  AWGCompiler compiler(frontDoorConfig(AWG_DEVICE_PALLUN));
  ASSERT_EQ(compile(compiler, "var x = 1;"), "");
  const fs::path path = imageDir() / "listing.asm";
  compiler.writeAssemblerToFile(path.string());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line)) {
    lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "//" + std::string(78, '*'));
  EXPECT_EQ(lines[1], "// " + path.string());
  EXPECT_EQ(lines[2], "//" + std::string(78, '-'));
  EXPECT_EQ(lines[4], "// This file was generated automatically, do not edit!");
  // A string compilation names no source file.
  EXPECT_THAT(lines[6], ::testing::StartsWith("// Compiler    : qvAWG Compiler Version "));
  EXPECT_THAT(lines[7], ::testing::MatchesRegex("// Created     : [0-9]{4}/[0-9]{2}/[0-9]{2} "
                                                 "[0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(lines[9], "//" + std::string(78, '*'));
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(text.str().substr(text.str().find("\n\n") + 2),
            compiler.getAssemblyListing() + "\n");
}

}  // namespace
}  // namespace vornak::test
