/*
 * Saves small node trees through ZViewInterface and checks the resulting text files down to line
 * ends, number formats and time columns. The ZViewSave fixture pins the time zone and names the
 * template file and the sweep_000 output folder. A save lays out its file by the template, which
 * is created with default content if missing, so a test that wants its own layout writes that file
 * before constructing a writer.
 */
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/files/zview/ZViewInterface.hpp"
#include "save_test_support.hpp"
#include "support/log_records.hpp"
#include "save_trees.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using test::makeTree;
using test::readFile;
using test::splitLines;

// Dates print in the machine's zone; the tests fix it to UTC.
class ZViewSave : public test::SaveFolderTest {
protected:
  void SetUp() override {
    SaveFolderTest::SetUp();
    if (const char* tz = std::getenv("TZ")) {
      // The value is copied because the setenv below may invalidate the pointer that getenv
      // returned.
      oldTz_ = tz;
      // The flag keeps a TZ that was set but empty apart from one that was not set at all, which
      // TearDown must unset.
      hadTz_ = true;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    hadTz_ ? ::setenv("TZ", oldTz_.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    SaveFolderTest::TearDown();
  }
  fs::path templateFile() const { return folder.path() / "home/Halvorn/Kestro/WebServer/savefile_template.txt"; }
  fs::path sub() const { return fs::path(dir()) / "sweep_000"; }

private:
  std::string oldTz_;
  bool hadTz_ = false;
};

TEST_F(ZViewSave, a_sweep_gives_the_header_block_and_one_crlf_row_per_point) {
  ZViewInterface writer(dir(), "sweep", 0, true);
  EXPECT_EQ(writer.save(makeTree("sweeper")), 1u);
  const auto text = readFile(sub() / "dev1_sweeper_sample_00000.txt");
  const auto lines = splitLines(text, "\r\n");
  ASSERT_EQ(lines.size(), 24u + 7u);
  // Each CRLF contains one LF, so equal counts prove that the file has no bare LF.
  EXPECT_EQ(test::count(text, "\n"), test::count(text, "\r\n"));
  EXPECT_EQ(lines[0], "ZPLOT2 ASCII");
  EXPECT_EQ(lines[3], "  Date:                       01-07-2024");
  EXPECT_EQ(lines[4], "  Time:                       09:05:03");
  EXPECT_EQ(lines[21], "  Data Points:                7");
  // 1000.123456789012 Hz; 60000 ticks of 1/60 MHz per point.
  EXPECT_EQ(lines[24], "1.000123456789e+03\t1.000000e-01\t-5.000000e-01\t0.000000e+00\t5.000000e+01\t-0.000000e+00\t"
                       "0.0000E+00\t0\t0");
  EXPECT_EQ(lines[25].substr(0, 12), "3.1624011169");
  // 60000 ticks at 60 MHz are 0.001 s, the time of the second point.
  EXPECT_NE(lines[25].find("\t1.000000e-03\t"), std::string::npos) << lines[25];
  EXPECT_EQ(writer.getBytesSaved(), fs::file_size(sub() / "dev1_sweeper_sample_00000.txt"));
}

TEST_F(ZViewSave, impedance_samples_share_one_header_and_count_time_from_the_first) {
  ZViewInterface writer(dir(), "sweep", 0, true);
  writer.save(makeTree("impedance"));
  const auto lines = splitLines(readFile(sub() / "dev1_imps_0_sample_00000.txt"), "\r\n");
  ASSERT_EQ(lines.size(), 24u + 3u);
  EXPECT_EQ(lines[21], "  Data Points:                0");
  // 51 characters cover four columns of 12 and the three tabs between them; the fourth column is
  // the time.
  EXPECT_EQ(lines[24].substr(0, 51), "1.000000e+03\t1.000000e-01\t2.000000e-01\t0.000000e+00");
  EXPECT_EQ(lines[26].substr(0, 51), "3.000000e+03\t1.000000e-01\t2.000000e-01\t2.000000e-03");
}

TEST_F(ZViewSave, the_template_is_created_when_missing_and_used_when_edited) {
  test::LogRecords logs;
  ZViewInterface first(dir(), "sweep", 0, true);
  first.save(makeTree("impedance"));
  ASSERT_TRUE(fs::exists(templateFile()));
  EXPECT_EQ(logs.count(logging::Severity::status, "Creating default save template in " + templateFile().string()), 1u);
  EXPECT_EQ(readFile(templateFile()).substr(0, 14), "ZPLOT2 ASCII\r\n");

  // The temporary stream closes at the end of this statement, so the new template is on disk
  // before the second writer starts.
  std::ofstream(templateFile(), std::ios::binary | std::ios::trunc)
      << "file ${filename} ${month_str} ${numpoints}\n${counter};${timestamp};${absz}\n";
  ZViewInterface second(dir(), "sweep", 0, true);
  second.save(makeTree("impedance"));
  const auto file = sub() / "dev1_imps_0_sample_00000.txt";
  EXPECT_EQ(logs.countContaining("Creating default save template"), 1u);
  // The second save replaces the earlier file instead of appending to it. The template's first
  // line is written once and its second once per sample, with the template's own bare LF.
  // ${timestamp} gives raw ticks, not the relative seconds of the default layout.
  EXPECT_EQ(readFile(file), "file " + file.string() + " Jan 0\n0;6000000;1.001249e+02\n1;6060000;1.011781e+02\n"
                            "2;6120000;1.022399e+02\n");
}

// Every number as printf's %e writes it: NaN and infinities with their signs, the extremes of
// the type, values that round up to the next power of ten. A thread whose locale writes decimal
// commas gets them, as from printf.
TEST_F(ZViewSave, every_placeholder_writes_its_number_as_printf_in_the_threads_locale) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values{0.0,     -0.0, 1.0 / 3.0, 9.9999995, 9.9999994999, -2.5e-7,      5e-324,
                                   1e-300,  1e300, 1.7976931348623157e308, inf, -inf, nan, -nan, 123456.5};
  std::vector<CoreImpedanceSample> samples(values.size());
  qvDataChunk<CoreImpedanceSample> chunk;
  // One value fills all floating-point fields of a sample, so each placeholder meets each special
  // number; timestamp and flags follow i and tell the rows apart.
  for (std::size_t i = 0; i < values.size(); ++i) {
    CoreImpedanceSample& s = samples[i];
    s.timestamp = 1000 + i;
    s.frequency = s.phase = s.realz = s.imagz = s.param0 = s.param1 = s.drive = s.bias = values[i];
    s.flags = static_cast<std::uint32_t>(i);
    chunk.push_back(s);
  }
  CoreNodeTree tree;
  tree["/dev1/imps/0/sample"] = std::make_shared<qvData<CoreImpedanceSample>>(true, chunk);
  // An ofstream does not create missing directories, so without this the template would silently
  // not be written.
  fs::create_directories(templateFile().parent_path());
  std::ofstream(templateFile(), std::ios::binary | std::ios::trunc)
      << "head\n${frequency};${phase};${realz};${imagz};${absz};${phasez};${flags};${param0};${param1};${drive};"
         "${bias};${timestamp};${counter};${real};${imag}\n";
  // absz() and phasez() are taken from the sample itself, so this checks formatting and not the
  // impedance arithmetic. snprintf follows the locale active at the moment of the call, so it
  // matters when this runs.
  const auto expected = [&](std::size_t i) {
    const auto e = [](double value) {
      char text[64];
      std::snprintf(text, sizeof text, "%e", value);
      return std::string(text);
    };
    const CoreImpedanceSample& s = samples[i];
    return e(s.frequency) + ";" + e(s.phase) + ";" + e(s.realz) + ";" + e(s.imagz) + ";" + e(s.absz()) + ";" +
           e(s.phasez()) + ";" + std::to_string(i) + ";" + e(s.param0) + ";" + e(s.param1) + ";" + e(s.drive) + ";" +
           e(s.bias) + ";" + std::to_string(1000 + i) + ";" + std::to_string(i) + ";" + e(s.realz) + ";" + e(s.imagz);
  };
  const auto file = sub() / "dev1_imps_0_sample_00000.txt";
  {
    ZViewInterface writer(dir(), "sweep", 0, true);
    writer.save(tree);
    const auto lines = splitLines(readFile(file), "\n");
    ASSERT_GE(lines.size(), values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(lines[i + 1], expected(i)) << values[i];
    }
  }

  const locale_t comma = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
  if (comma == nullptr) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  const locale_t before = ::uselocale(comma);
  ZViewInterface writer(dir(), "sweep", 0, true);
  writer.save(tree);
  const auto lines = splitLines(readFile(file), "\n");
  const std::string third = expected(2);
  ::uselocale(before);
  ::freelocale(comma);
  // The checks wait until the locale is restored, because a failing ASSERT returns at once and
  // would leave the thread with decimal commas.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[3], third);
  // Equality alone would also hold if both sides had used a decimal point.
  EXPECT_NE(third.find("3,333333e-01"), std::string::npos) << third;
}

// Writers that find the template missing at one moment each make it; none may read it cut short.
TEST_F(ZViewSave, writers_that_make_the_template_at_once_each_read_it_whole) {
  const std::string header = "ZPLOT2 ASCII\r\n";
  for (int round = 0; round < 40; ++round) {
    fs::remove(templateFile());
    std::vector<std::thread> writers;
    for (int k = 0; k < 6; ++k) {
      writers.emplace_back([&, k] {
        // Each writer has its own output folder, so the threads compete only for the template.
        ZViewInterface writer(dir() + "/" + std::to_string(round) + "_" + std::to_string(k), "sweep", 0, true);
        writer.save(makeTree("impedance"));
      });
    }
    // All threads are joined before an ASSERT can return, since destroying a joinable std::thread
    // ends the program.
    for (auto& writer : writers) {
      writer.join();
    }
    for (int k = 0; k < 6; ++k) {
      const auto file = fs::path(dir() + "/" + std::to_string(round) + "_" + std::to_string(k)) / "sweep_000" /
                        "dev1_imps_0_sample_00000.txt";
      ASSERT_EQ(readFile(file).substr(0, header.size()), header) << file;
    }
    ASSERT_EQ(readFile(templateFile()).substr(0, header.size()), header);
  }
  // A temporary file left behind while making the template would show up here as another entry.
  for (const auto& entry : fs::directory_iterator(templateFile().parent_path())) {
    EXPECT_EQ(entry.path(), templateFile());
  }
}

TEST_F(ZViewSave, only_sweeps_and_impedance_samples_write_files) {
  ZViewInterface writer(dir(), "sweep", 0, true);
  // The result is 1 although nothing is written, so it is no count of files.
  EXPECT_EQ(writer.save(makeTree("demod3")), 1u);
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ZViewSave, a_file_that_cannot_be_opened_raises) {
  // A directory standing at the output file's path makes opening it fail with a predictable system
  // error.
  fs::create_directories(sub() / "dev1_imps_0_sample_00000.txt");
  ZViewInterface writer(dir(), "sweep", 0, true);
  try {
    writer.save(makeTree("impedance"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not write file '" + (sub() / "dev1_imps_0_sample_00000.txt").string() + "': Is a directory.");
  }
}

}  // namespace
}  // namespace vornak
