/*
 * Checks how text and binary wave files become signals, and how parsed results are kept in a cache
 * folder on disk. Layout, range and error cases go through a Wavetable by way of the fixture's
 * load helpers, while most cache cases drive CsvParser directly to control hashes, decode classes
 * and size limits. State passes between parsers through the index and data files in that folder,
 * so the tests end one parser's scope and open another on the same folder to imitate a later
 * compilation. Each test works in its own scratch folder.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/elf/ElfReader.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/CsvParser.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformFiles.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"
#include "waveform/scratch_folder.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the content is complete on disk
// before a reader opens the path. An existing file is replaced.
void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class WaveFiles : public ::testing::Test {
protected:
  // The test's name is the subfolder, which makes ScratchFolder clear it first, so leftovers of an
  // earlier run in a kept folder cannot influence the cache tests. It must stay declared before
  // dir, which is initialized from it.
  test::ScratchFolder scratch{"wave_files", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path dir = scratch.path();
  DeviceConstants ostrel = getDeviceConstants(AWG_DEVICE_OSTREL);
  DeviceConstants pallun = getDeviceConstants(AWG_DEVICE_PALLUN);

  // Loads one text file through a table with the given cache size.
  std::shared_ptr<Waveform> load(const std::string& content, const DeviceConstants& constants,
                                 std::uint64_t cacheSize = 0) {
    // Each call overwrites the same file, which lets a test build the expected error texts from
    // this path before loading anything.
    const fs::path path = dir / "wave.csv";
    write(path, content);
    return loadPath(path, constants, cacheSize);
  }
  std::shared_ptr<Waveform> loadPath(const fs::path& path, const DeviceConstants& constants,
                                     std::uint64_t cacheSize = 0) {
    // The table ends with the call while the shared wave lives on, so two calls have the files
    // under dir in common but no table.
    Wavetable table(constants, 0, cacheSize, (dir / "cache").string());
    auto wave = table.newWaveformFromFile("wave", path.string(), Waveform::CSV);
    table.loadWaveform(wave);
    return wave;
  }
};

TEST_F(WaveFiles, text_layouts_give_channels_and_lengths) {
  struct Case {
    std::string content;
    std::uint16_t channels;
    std::uint64_t length;
    std::vector<double> samples;
  };
  // Samples are expected interleaved by channel, and the longer side of the grid is time. Two rows
  // of four values are two channels, giving 0.1, 0.5, 0.2, 0.6 and so on, while four rows of two
  // keep their reading order. In the time layout the first column is dropped, and a time that
  // jumps back, here from 1 to -2, starts the next channel. In the last case 4.0 makes the whole
  // file real numbers, so 0x7 is 7.0 and not a device word.
  const std::vector<Case> cases = {
      {"0.5\n-0.25\n1\n", 1, 3, {0.5, -0.25, 1}},
      {"1, 0.5, 0\n", 1, 3, {1, 0.5, 0}},
      {"0.1 0.2 0.3 0.4\n0.5,0.6,0.7,0.8\n", 2, 4, {0.1, 0.5, 0.2, 0.6, 0.3, 0.7, 0.4, 0.8}},
      {"0.1,0.2\n0.3,0.4\n0.5,0.6\n0.7,0.8\n", 2, 4, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}},
      {"% comment\n\n 0.5 , ;0.25 % tail 9\n0.1, 0.2\n0.3 0.4\n", 2, 3, {0.5, 0.25, 0.1, 0.2, 0.3, 0.4}},
      {"% Time (s), ch1, ch2\n0.0, 0.5, -0.5\n1.0, 0.25, -0.25\n", 2, 2, {0.5, -0.5, 0.25, -0.25}},
      {"% Time (s), ch1\n-2,0.1\n-1,0.2\n0,0.3\n1,0.4\n-2,0.5\n-1,0.6\n0,0.7\n1,0.8\n", 2, 4,
       {0.1, 0.5, 0.2, 0.6, 0.3, 0.7, 0.4, 0.8}},
      {"4.0\n0x7\n8\n", 1, 3, {4.0, 7.0, 8.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto wave = load(c.content, ostrel);
    EXPECT_EQ(wave->signal.channels, c.channels);
    EXPECT_EQ(wave->signal.length, c.length);
    EXPECT_EQ(wave->signal.samples, c.samples);
    EXPECT_FALSE(wave->signal.placeholder);
  }
}

TEST_F(WaveFiles, integer_files_are_device_words) {
  // With nothing but integers in the file, each value is a word whose low two bits are markers:
  // 0x7 splits into sample 4 and markers 3. The other two words have no marker bits set, so the
  // channel's combined bits are 3 as well.
  const auto words = load("4\n0x7\n8\n", ostrel);
  EXPECT_EQ(words->signal.samples[1], 4.0 / 32767.0);
  EXPECT_EQ(words->signal.markers[1], 3);
  EXPECT_EQ(words->signal.markerBits, (MarkerBitsPerChannel{3}));
  // The e is a hex digit here and no exponent: 0x1e is 30, which leaves 28 once the two marker
  // bits are taken off.
  EXPECT_EQ(load("0x1e\n1\n", ostrel)->signal.samples[0], 28.0 / 32767.0);
  // An exponent makes the file real numbers, and the value is neither scaled nor limited to 1.
  EXPECT_EQ(load("1e3\n1\n", ostrel)->signal.samples[0], 1000.0);
  // The wider word of this device is shifted down by its two marker bits: 65536 / 4 = 16384. The
  // same value is out of range for the other device, as the first case below expects.
  EXPECT_EQ(load("0x10000\n", pallun)->signal.samples[0], 16384.0 / 32767.0);

  struct Case {
    std::string content;
    const DeviceConstants* constants;
    std::string text;
  };
  const std::string path = (dir / "wave.csv").string();
  const std::vector<Case> cases = {
      // Lines count from 1, comments and empty lines included.
      {"1\n0x10000\n", &ostrel, "value in CSV file '" + path + "' (line 2) out of range"},
      {"-1\n", &pallun, "value in CSV file '" + path + "' (line 1) out of range"},
      {"0.5\nabc\n", &ostrel,
       "wrong value in CSV file '" + path + "' (line 2), only numerical values are allowed"},
      {"% samples\n\n0.5\n0.25\nabc\n", &ostrel,
       "wrong value in CSV file '" + path + "' (line 5), only numerical values are allowed"},
      // A sample that is not finite has no place in a wave, in any layout.
      {"0.5\nnan\n", &ostrel, "value in CSV file '" + path + "' (line 2) out of range"},
      {"0.5\n% c\n\n-inf\n", &ostrel, "value in CSV file '" + path + "' (line 4) out of range"},
      {"0.5 0.25\n0.5 INF\n", &ostrel, "value in CSV file '" + path + "' (line 2) out of range"},
      {"% Time (s), a, b\n0.0, 0.5, -0.5\n1.0, 0.25, NaN\n", &ostrel,
       "value in CSV file '" + path + "' (line 3) out of range"},
      {"% Time (s), a\n-1, 0.5\n0, inf\n", &ostrel,
       "value in CSV file '" + path + "' (line 3) out of range"},
      {"0.1,0.2\n0.3\n0.4,0.5\n", &ostrel, "CSV file '" + path + "' has an inconsistent number of channels"},
      {",0.1,0.2\n0.3,0.4\n0.5,0.6\n", &ostrel,
       "CSV file '" + path + "' has an inconsistent number of channels"},
      {"% only a comment\n\n", &ostrel, "nothing to write, empty input"},
      {"", &ostrel, "nothing to write, empty input"},
      // Channels of unequal length in the time layout would write past the buffer.
      {"% Time (s), ch1\n-1,0.1\n0,0.2\n1,0.3\n-1,0.4\n0,0.5\n1,0.6\n2,0.7\n3,0.8\n", &ostrel,
       "CSV file '" + path + "' has an inconsistent number of channels"},
      {"% Time (s), a, b, c\n0,0.1,0.2,0.3\n1,0.1,0.2,0.3\n", &ostrel,
       "CSV file '" + path + "' has an inconsistent number of channels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    try {
      load(c.content, *c.constants);
      // Reached when the load accepts the file; without it a missing exception would let the case
      // pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const WavetableException& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  try {
    // Loads with a nonzero cache size, so the missing file is also reported properly when caching
    // is requested.
    loadPath(dir / "gone.csv", ostrel, 1000);
    ADD_FAILURE();
  } catch (const WavetableException& e) {
    EXPECT_EQ(e.what(), "waveform '" + (dir / "gone.csv").string() + "' does not exist");
  }
}

TEST_F(WaveFiles, locations_register_text_and_binary_files_by_name) {
  write(dir / "a.csv", "0.5\n");
  write(dir / "wave.tar.csv", "0.5\n");
  write(dir / "A.CSV", "0.5\n");
  write(dir / ".csv", "0.5\n");
  // This file and raw16.bin16 must be passed over: an extension has to match as a whole, so .bin16
  // does not count as .bin.
  write(dir / "notes.md", "x");
  // The length is given because the text holds zero bytes. Read as little-endian 16-bit words it
  // is 0x0007, 0xFFFC and 0x8000, with one byte left over.
  write(dir / "raw.bin", std::string("\x07\x00\xFC\xFF\x00\x80\x01", 7));
  write(dir / "raw16.bin16", "xx");
  fs::create_directories(dir / "sub");
  write(dir / "sub" / "a.csv", "0.25\n");
  fs::create_directories(dir / "cache");
  write(dir / "cache" / "csvdeadbeef.wave", "\x01\x00");

  Wavetable table(ostrel, 0, 1000, (dir / "cache").string());
  addWaveforms(table, {dir.string(), (dir / "missing.csv").string(), (dir / "raw.bin").string()});
  std::vector<std::string> names;
  for (const auto& w : table.waveforms()) {
    names.push_back(w->name);
  }
  std::sort(names.begin(), names.end());
  // The folder is searched with its subfolders, which gives the second "a", and raw.bin counts
  // twice because it is also listed by its own path. Just the last extension is cut off, so ".csv"
  // yields an empty name and "wave.tar.csv" yields "wave.tar". A.CSV, the file in the cache folder
  // and the missing path add nothing, and the missing path does not throw.
  EXPECT_EQ(names, (std::vector<std::string>{"", "a", "a", "raw", "raw", "wave.tar"}));
  EXPECT_TRUE(table.getWaveform("a")->nameClash);

  const auto raw = table.getWaveform("raw");
  EXPECT_EQ(raw->type, Waveform::RAW);
  // Sized when registered, read when first used; the odd last byte is no sample.
  EXPECT_EQ(raw->signal.length, 3u);
  EXPECT_TRUE(raw->signal.samples.empty());
  table.loadWaveform(raw);
  EXPECT_EQ(raw->signal.length, 3u);
  // 0x0007 gives sample 4 with markers 3, 0xFFFC is -4 and 0x8000 is -32768, both without markers.
  // The divisor is 32767, so the lowest word lies slightly below -1.
  EXPECT_EQ(raw->signal.samples,
            (std::vector<double>{4.0 / 32767.0, -4.0 / 32767.0, -32768.0 / 32767.0}));
  EXPECT_EQ(raw->signal.markers, (std::vector<std::uint8_t>{3, 0, 0}));
  EXPECT_EQ(raw->signal.markerBits, (MarkerBitsPerChannel{3}));

  struct Stop : CancelCallback {
    bool cancel() const override { return true; }
  };
  auto stop = std::make_shared<Stop>();
  Wavetable cancelled(ostrel, 0, 0, "");
  // The same folder gave entries above, so an empty table shows that the callback was obeyed
  // before the first file was registered.
  addWaveforms(cancelled, {dir.string()}, stop);
  EXPECT_TRUE(cancelled.waveforms().empty());
}

TEST_F(WaveFiles, cache_keeps_parsed_files_between_compilations) {
  const fs::path cache = dir / "cache";
  const fs::path source = dir / "wave.csv";
  write(source, "0.5\n-0.25\n1\n");
  const auto first = loadPath(source, ostrel, 1 << 20);
  const std::string hex = util::wave::hash2str(util::wave::hash(source.string()));
  const fs::path data = cache / ("csv" + hex + ".wave");
  ASSERT_TRUE(fs::exists(data));
  ElfReader reader(data.string());
  EXPECT_EQ(reader.getData<std::int32_t>(".channels"), std::vector<std::int32_t>{1});
  EXPECT_EQ(reader.getSection(".marker_bits").bytes.size(), 1u);
  // Three samples of 8 bytes each; the marker section holds one byte per sample, and the marker
  // bits one byte per channel.
  EXPECT_EQ(reader.getSection(".data").bytes.size(), 24u);
  EXPECT_EQ(reader.getSection(".marker").bytes.size(), 3u);
  std::ifstream indexFile(cache / "index");
  std::string header;
  std::getline(indexFile, header);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The 22 is the length of the string "serialization::archive" that follows it.
  EXPECT_EQ(header.rfind("22 serialization::archive 19", 0), 0u) << header;

  // A second load is served from the cache: the parser never sees the file's layout again.
  {
    // A new parser on the same folder knows the entry from the index on disk, not from the load
    // above.
    CsvParser parser(1 << 20, cache);
    ASSERT_EQ(parser.index().size(), 1u);
    // The entry counts what its data file takes on disk.
    EXPECT_EQ(parser.index().begin()->second.size, fs::file_size(data));
    auto wave = std::make_shared<Waveform>("w", Waveform::CSV, ostrel);
    wave->file = std::make_shared<Waveform::File>();
    wave->file->path = source.string();
    parser.csvFileToWaveform(wave, AWG_DEVICE_OSTREL);
    EXPECT_EQ(wave->signal.samples, first->signal.samples);
    // The layout flags were never touched by a parse.
    EXPECT_EQ(wave->file->integerValues, 1);
    // A type-2 load does not take the type-1 result.
    auto other = std::make_shared<Waveform>("w", Waveform::CSV, pallun);
    other->file = std::make_shared<Waveform::File>();
    other->file->path = source.string();
    parser.csvFileToWaveform(other, AWG_DEVICE_PALLUN);
    EXPECT_EQ(other->file->integerValues, 0);
  }

  // Touching the source invalidates its entry.
  {
    // The time is set relative to the cached file and not to the current clock, because a touch in
    // the same clock tick might not count as newer.
    const auto later = fs::last_write_time(data) + std::chrono::seconds(5);
    fs::last_write_time(source, later);
    CsvParser parser(1 << 20, cache);
    auto wave = std::make_shared<Waveform>("w", Waveform::CSV, ostrel);
    wave->file = std::make_shared<Waveform::File>();
    wave->file->path = source.string();
    parser.csvFileToWaveform(wave, AWG_DEVICE_OSTREL);
    EXPECT_EQ(wave->file->integerValues, 0);  // parsed again
    EXPECT_EQ(wave->signal.samples, first->signal.samples);
  }

  // A truncated index empties the directory; loading still works.
  {
    // No index entry names this file, so its disappearance shows that the whole folder was emptied
    // and not just the known data files.
    const std::string stray = (cache / "stray").string();
    write(stray, "x");
    std::ofstream(cache / "index", std::ios::trunc) << "22 serialization::archive 19 0 0 2";
    const auto again = loadPath(source, ostrel, 1 << 20);
    EXPECT_EQ(again->signal.samples, first->signal.samples);
    EXPECT_FALSE(fs::exists(stray));
  }
}

TEST_F(WaveFiles, cache_never_touches_files_outside_its_directory) {
  const fs::path cache = dir / "cache";
  const fs::path outside = dir / "precious.wave";
  write(outside, "keep me");
  const fs::path source = dir / "wave.csv";
  write(source, "0.5\n");
  const auto hash = util::wave::hash(source.string());
  {
    // The scope ends this parser before the index is opened again and edited.
    CsvParser parser(1 << 20, cache);
    // An index entry that claims a data file elsewhere.
    parser.cacheFile(source.string(), hash, 1, {0}, 0, {0.5}, {0}, CachedParser::DECODE_WORD16);
  }
  {
    // Rewrite the index with the entry pointing outside.
    CsvParser parser(1 << 20, cache);
    auto index = parser.index();
    ASSERT_EQ(index.size(), 1u);
  }
  std::ifstream in(cache / "index");
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  const std::string inside = (cache / ("csv" + util::wave::hash2str(hash) + ".wave")).string();
  const auto at = content.find(inside);
  // The edit below relies on the index holding the data path as plain text.
  ASSERT_NE(at, std::string::npos);
  // Same length keeps the archive's string length prefix valid.
  std::string replacement = outside.string();
  // The outside path is shorter than the cached one, so it is padded with underscores to the same
  // length.
  replacement.resize(inside.size(), '_');
  // Creates the file under the padded name, which equals replacement. It has to exist, or the
  // later check could not tell a deleted file from one that was never there.
  write(outside.string() + std::string(inside.size() - outside.string().size(), '_'), "keep me too");
  content.replace(at, inside.size(), replacement);
  std::ofstream(cache / "index", std::ios::trunc) << content;
  fs::remove(inside);

  CsvParser parser(1 << 20, cache);
  // The lookup must give no samples and drop the entry, yet leave the file it points to in place.
  EXPECT_TRUE(parser.getCachedFile(hash, CachedParser::DECODE_WORD16).samples.empty());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(replacement));
  EXPECT_TRUE(parser.index().empty());
}

TEST_F(WaveFiles, cache_size_limit_drops_oldest_entries_not_in_use) {
  const fs::path cache = dir / "cache";
  // The digests differ in their first word alone, so their sort order is the order of k. The tests
  // below use this to know which entry goes first when stamps are equal.
  auto hashOf = [](std::uint32_t k) { return CachedParser::Hash{k, 0, 0, 0, 0}; };
  auto put = [](CsvParser& parser, const char* name, std::uint32_t k, std::size_t samples) {
    parser.cacheFile(name, CachedParser::Hash{k, 0, 0, 0, 0}, 1, {0}, 0,
                     std::vector<double>(samples), std::vector<std::uint8_t>(samples),
                     CachedParser::DECODE_WORD16);
  };
  // What each data file takes on disk, measured in a cache of its own.
  std::vector<std::uint64_t> bytes;
  {
    // The limit is far above the total of the five files, so nothing is evicted while they are
    // measured.
    CsvParser probe(1 << 30, dir / "probe");
    const std::vector<std::pair<const char*, std::size_t>> files = {
        {"a", 200}, {"b", 150}, {"c", 100}, {"d", 150}, {"e", 2000}};
    // Entry i gets the digest i + 1, and the same names, digests and sample counts are used again
    // below, so that bytes[0] to bytes[4] stand for a to e.
    for (std::size_t i = 0; i < files.size(); ++i) {
      put(probe, files[i].first, static_cast<std::uint32_t>(i + 1), files[i].second);
      bytes.push_back(fs::file_size(probe.dataPath(hashOf(static_cast<std::uint32_t>(i + 1)))));
    }
  }
  // A limit that a, b and c fill exactly.
  const std::uint64_t limit = bytes[0] + bytes[1] + bytes[2];
  {
    CsvParser parser(limit, cache);
    put(parser, "a", 1, 200);
    put(parser, "b", 2, 150);
    put(parser, "c", 3, 100);
    // A total equal to the limit is still allowed; an entry goes when the sum exceeds it.
    EXPECT_EQ(parser.totalSize(), limit);
  }
  // A new parser is needed here: entries stored by a parser count as in use for that parser, so a,
  // b and c become removable once another one opens the folder.
  CsvParser parser(limit, cache);
  EXPECT_EQ(parser.totalSize(), limit);
  put(parser, "d", 4, 150);
  // Equal stamps fall back to digest order, so the first entry is the one dropped.
  EXPECT_EQ(parser.totalSize(), bytes[1] + bytes[2] + bytes[3]);
  EXPECT_EQ(parser.index().size(), 3u);
  EXPECT_EQ(parser.index().count(hashOf(4)), 1u);
  EXPECT_FALSE(fs::exists(parser.dataPath(hashOf(1))));
  EXPECT_TRUE(fs::exists(parser.dataPath(hashOf(2))));
  // Larger than the limit on its own: never cached, and every entry not in use is gone.
  ASSERT_GT(bytes[4], limit);
  put(parser, "e", 5, 2000);
  EXPECT_EQ(parser.index().count(hashOf(5)), 0u);
  EXPECT_FALSE(fs::exists(parser.dataPath(hashOf(5))));
  // This parser stored d itself, so d stays while b and c, which came from the earlier one, are
  // removed.
  EXPECT_EQ(parser.index().size(), 1u);
  EXPECT_EQ(parser.index().count(hashOf(4)), 1u);
  EXPECT_EQ(parser.totalSize(), bytes[3]);

  // A size of 0 turns the cache off: no folder is created and the hash comes back empty.
  CsvParser disabled(0, dir / "never");
  EXPECT_FALSE(fs::exists(dir / "never"));
  EXPECT_TRUE(disabled.getHash((dir / "x").string()).empty());
  // The parent folder does not exist either, and the cache then disables itself instead of
  // throwing.
  CsvParser orphan(10, dir / "no" / "parent");
  EXPECT_FALSE(orphan.enabled());
}

TEST_F(WaveFiles, cache_eviction_passes_over_an_entry_in_use) {
  const fs::path cache = dir / "cache";
  const fs::path source = dir / "wave.csv";
  write(source, "0.5\n");
  const CachedParser::Hash first{1, 0, 0, 0, 0};
  const CachedParser::Hash second{2, 0, 0, 0, 0};
  // Stamps count whole seconds: starting on a fresh one, every stamp below is the same, so
  // the entry in use sorts first, as the oldest.
  const auto second0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Started at 12.4 s, the loop ends at 13.0 s and leaves nearly a whole second for the stores
  // below. The wait is about one second at most.
  while (std::chrono::system_clock::now() < second0 + std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::uint64_t each = 0;
  {
    CsvParser parser(1 << 20, cache);
    for (const auto& hash : {first, second}) {
      parser.cacheFile(source.string(), hash, 1, {0}, 0, std::vector<double>(100),
                       std::vector<std::uint8_t>(100), CachedParser::DECODE_WORD16);
    }
    each = fs::file_size(parser.dataPath(first));
  }
  // Room for two entries of that size: a third one must push one out.
  CsvParser parser(2 * each + each / 2, cache);
  // The oldest entry (equal stamps sort by digest) is taken by this compilation.
  ASSERT_EQ(parser.getCachedFile(first, CachedParser::DECODE_WORD16).samples.size(), 100u);
  // Three entries would take 3 times each against a limit of 2.5 times each, so exactly one has to
  // go.
  parser.cacheFile(source.string(), CachedParser::Hash{3, 0, 0, 0, 0}, 1, {0}, 0,
                   std::vector<double>(100), std::vector<std::uint8_t>(100),
                   CachedParser::DECODE_WORD16);
  // First sorts ahead of second and would be the one dropped by age; the lookup above marked it as
  // in use, so second goes in its place.
  EXPECT_EQ(parser.index().count(first), 1u);
  EXPECT_EQ(parser.index().count(second), 0u);
  EXPECT_EQ(parser.index().count(CachedParser::Hash{3, 0, 0, 0, 0}), 1u);
  EXPECT_TRUE(fs::exists(parser.dataPath(first)));
  EXPECT_FALSE(fs::exists(parser.dataPath(second)));
}

TEST_F(WaveFiles, cache_keeps_both_decode_classes_of_one_file) {
  const fs::path cache = dir / "cache";
  const fs::path source = dir / "wave.csv";
  write(source, "400\n40000\n");
  const auto hash = util::wave::hash(source.string());
  {
    CsvParser parser(1 << 20, cache);
    // The stored samples are made up and do not match the file's text, so each lookup below shows
    // which entry it was served from.
    parser.cacheFile(source.string(), hash, 1, {0}, 0, {0.25, 0.5}, {0, 0},
                     CachedParser::DECODE_WORD16);
    parser.cacheFile(source.string(), hash, 1, {0}, 0, {0.125, 0.75}, {0, 0},
                     CachedParser::DECODE_WORD18);
    // Both entries share one file hash, so the decode class must be part of what tells them apart,
    // or the second store would replace the first.
    EXPECT_EQ(parser.index().size(), 2u);
  }
  CsvParser parser(1 << 20, cache);
  EXPECT_EQ(parser.getCachedFile(hash, CachedParser::DECODE_WORD16).samples,
            (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(parser.getCachedFile(hash, CachedParser::DECODE_WORD18).samples,
            (std::vector<double>{0.125, 0.75}));
  EXPECT_EQ(parser.index().size(), 2u);
  std::uint64_t files = 0;
  for (const auto& entry : parser.index()) {
    files += fs::file_size(parser.dataPath(entry.first));
  }
  EXPECT_EQ(parser.totalSize(), files);

  // Through the wave table: a type-1 and a type-2 compilation of the file each get their own
  // decoding, the second from the cache as well.
  const fs::path tableCache = dir / "table-cache";
  // Each pass builds new tables on the same cache folder, so the second starts with the files the
  // first one left there.
  for (int pass = 0; pass < 2; ++pass) {
    Wavetable word16(ostrel, 0, 1 << 20, tableCache.string());
    auto a = word16.newWaveformFromFile("a", source.string(), Waveform::CSV);
    word16.loadWaveform(a);
    Wavetable word18(pallun, 0, 1 << 20, tableCache.string());
    auto b = word18.newWaveformFromFile("b", source.string(), Waveform::CSV);
    word18.loadWaveform(b);
    // The expected values are decoded by load, which passes a cache size of 0 and a different
    // cache folder.
    EXPECT_EQ(a->signal.samples, load("400\n40000\n", ostrel)->signal.samples) << pass;
    EXPECT_EQ(b->signal.samples, load("400\n40000\n", pallun)->signal.samples) << pass;
    // The word 400 already differs: it is 400 / 32767 for the first device and 100 / 32767 for the
    // second, whose words are shifted down by two bits.
    EXPECT_NE(a->signal.samples, b->signal.samples);
  }
}

TEST_F(WaveFiles, a_cache_file_that_cannot_be_removed_does_not_fail_the_lookup) {
  const fs::path cache = dir / "cache";
  const CachedParser::Hash hash{7, 0, 0, 0, 0};
  {
    CsvParser parser(1 << 20, cache);
    parser.cacheFile("x", hash, 1, {0}, 0, {0.5}, {0}, CachedParser::DECODE_WORD16);
  }
  // The data path turns into a folder with content: no ELF image, and not removable as a file.
  const fs::path data = CsvParser(1 << 20, cache).dataPath(hash);
  fs::remove(data);
  fs::create_directory(data);
  // A folder with something in it cannot be deleted by a plain remove, so the clean-up of the
  // damaged entry is certain to fail.
  write(data / "inside", "x");
  CsvParser parser(1 << 20, cache);
  EXPECT_NO_THROW(EXPECT_TRUE(parser.getCachedFile(hash, CachedParser::DECODE_WORD16).samples.empty()));
  // The entry and its share of the total are given up even though its path is still there, so
  // later lookups do not run into it again.
  EXPECT_TRUE(parser.index().empty());
  EXPECT_EQ(parser.totalSize(), 0u);
}

}  // namespace
}  // namespace vornak
