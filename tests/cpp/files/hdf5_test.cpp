/*
 * Saves node trees through an HDF5Interface into the test folder and reads the files back through
 * h5::File or loadHDF5file, so that values, group numbers, return counts, messages and warnings
 * are checked from outside the writer. Each save goes to a file chosen by the writer's name and
 * counter, and the path helper rebuilds that name for the checks. The failure tests also check
 * what remains on disk and which HDF5 identifiers are still open.
 */
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "save_test_support.hpp"
#include "save_trees.hpp"
#include "support/log_records.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using test::makeTree;

class Hdf5Save : public test::SaveFolderTest {
protected:
  // The structure comes in as a plain number and is cast, so a test can choose it without naming
  // the enumerator: writer(4, true, 1) starts at file 4, saves automatically and writes one file
  // per group.
  HDF5Interface writer(std::uint64_t offset = 0, bool autosave = false, int structure = 0) {
    return HDF5Interface(dir(), "daq", 0, "daq", DeviceType(), offset, autosave,
                         static_cast<FileFormatProperties::FileStructure>(structure));
  }
  // The counter is padded to five digits, so 4 gives daq_000/daq_00004.h5. The cast makes the
  // argument match %llu on platforms where std::uint64_t is another type.
  fs::path file(std::uint64_t counter = 0) const {
    return fs::path(dir()) / "daq_000" / ("daq_" + formatString("%05llu", static_cast<unsigned long long>(counter)) + ".h5");
  }
  h5::File open(std::uint64_t counter = 0) const { return h5::File(file(counter).string(), h5::File::Mode::readOnly); }
};

// For one-dimensional datasets only, since the buffer is sized by the first dimension alone.
std::vector<double> doubles(const h5::File& f, const std::string& path) {
  const auto info = f.info(path);
  std::vector<double> values(info.dims.empty() ? 0 : info.dims[0]);
  f.read(path, H5T_NATIVE_DOUBLE, values.data());
  return values;
}

TEST_F(Hdf5Save, a_file_that_cannot_be_opened_fails_the_save_with_one_plain_reason_naming_it) {
  test::LogRecords logs;
  const auto sub = fs::path(dir()) / "daq_000";
  // The device reads as zeros: a file, but no HDF5 file.
  const std::map<std::string, std::string> reasons = {
      {"directory", "Is a directory"}, {"full device", "it is no HDF5 file"}, {"text file", "it is no HDF5 file"}};
  // The name of each case is the key into the reasons above, so a case added to blockedPaths()
  // needs an entry there or reasons.at() throws.
  auto cases = test::blockedPaths();
  cases.push_back({"text file", [](const fs::path& p) { std::ofstream(p) << "not an HDF5 file"; }, ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case blocks the same path, so the obstacle of the previous one has to go first.
    fs::remove_all(dir());
    fs::create_directories(sub);
    c.block(file());
    auto w = writer();
    try {
      w.save(makeTree("hdf5-daq"));
      ADD_FAILURE() << "no exception";
    } catch (const h5::HDF5Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write file '" + file().string() + "': " + reasons.at(c.name) + ".");
    }
    // is_regular_file follows links, hence the second condition: only a file lying at the path
    // itself must still hold its text after the failed save.
    if (fs::is_regular_file(file()) && !fs::is_symlink(file())) {
      EXPECT_EQ(test::readFile(file()), "not an HDF5 file");
    }
  }
  // The library's own account goes to the log.
  EXPECT_GE(logs.countContaining("H5Fopen"), 3u);
}

TEST_F(Hdf5Save, a_save_that_fails_part_way_closes_every_identifier_and_leaves_no_file) {
  // The second node's group would be the first node's dataset "value".
  CoreNodeTree tree;
  // HDF5 holds no group below a dataset, so the save gets through /dev1/a and fails at the node
  // beneath its value.
  qvDataChunk<CoreDouble> chunk;
  chunk.push_back(CoreDouble(1, 0.5));
  tree["/dev1/a"] = std::make_shared<qvData<CoreDouble>>(true, chunk);
  tree["/dev1/a/value"] = std::make_shared<qvData<CoreDouble>>(true, chunk);
  auto w = writer();
  try {
    w.save(tree);
    ADD_FAILURE() << "no exception";
  } catch (const h5::HDF5Exception& e) {
    EXPECT_NE(std::string(e.what()).find("/000/dev1/a/value"), std::string::npos) << e.what();
  }
  // Passing H5F_OBJ_ALL as the file counts identifiers across the whole process. The check
  // therefore needs every h5::File of the test to be closed by now.
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  // The subfolder itself may stay, but neither a finished nor a partial file may lie in it.
  EXPECT_TRUE(fs::is_empty(fs::path(dir()) / "daq_000"));
  // A save of the first node alone goes on as if nothing had happened.
  tree.erase("/dev1/a/value");
  // The same writer is used again: the failure must not have moved its counter, as open() looks
  // for file 0.
  EXPECT_EQ(w.save(tree), 1u);
  EXPECT_EQ(doubles(open(), "/000/dev1/a/value"), std::vector<double>{0.5});
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(fs::path(dir()) / "daq_000"), {}), std::vector<fs::path>{file()});
}

TEST_F(Hdf5Save, trees_without_a_chunk_group_write_nothing_and_a_node_without_chunks_is_left_out) {
  CoreNodeTree none;
  none["/dev1/none"] = std::make_shared<QvNodeNone>();
  auto noChunks = std::make_shared<qvData<CoreDouble>>(true);
  // Marked as chunked but holding no chunk, unlike the QvNodeNone above, which holds no data at
  // all.
  noChunks->setChunked(true);
  none["/dev1/a"] = noChunks;
  EXPECT_EQ(writer().save(none), 0u);
  EXPECT_FALSE(fs::exists(file()));

  CoreNodeTree tree = makeTree("hdf5-groups");
  // In path order this node comes before /dev1/a, so the number of groups must not be taken from
  // the first node: the save still returns 3.
  tree["/dev1/0first"] = noChunks;
  EXPECT_EQ(writer().save(tree), 3u);
  const auto f = open();
  EXPECT_FALSE(f.exist("/000/dev1/0first"));
  EXPECT_EQ(doubles(f, "/002/dev1/b/value"), (std::vector<double>{12, 12.5}));
}

// All three chunks end up in group 000, as one dataset of 0.5, 1.5 and 2.5, and the save reports a
// single group.
TEST_F(Hdf5Save, streamed_chunks_beyond_the_last_group_are_appended_in_order) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  for (int c = 0; c < 3; ++c) {
    qvDataChunk<CoreDouble> chunk;
    chunk.push_back(CoreDouble(c, c + 0.5));
    node->pushBackChunk(chunk);
  }
  CoreNodeTree tree;
  tree["/dev1/stream"] = node;
  EXPECT_EQ(writer().save(tree), 1u);
  EXPECT_EQ(doubles(open(), "/000/dev1/stream/value"), (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST_F(Hdf5Save, left_out_waves_and_rows_that_do_not_fill_the_grid_are_warned_about) {
  test::LogRecords logs;
  writer().save(makeTree("hdf5-types"));
  EXPECT_EQ(logs.countContaining("keep the first value of a chunk of /dev1/scopes/1/wave; 1 more are left out"), 1u);
  // 10 values fill three rows of 3 and leave one over, hence the warning; demodulator 2 must cause
  // none.
  EXPECT_EQ(logs.countContaining("/dev1/demods/3/sample holds 10 values, no multiple of its 3 grid rows"), 1u);
  EXPECT_EQ(logs.countContaining("/dev1/demods/2/sample holds"), 0u);
}

TEST_F(Hdf5Save, byte_count_of_a_missing_folder_is_zero_with_a_warning) {
  test::LogRecords logs;
  // Nothing has been saved yet, so there is no folder to measure.
  EXPECT_EQ(writer().getBytesSaved(), 0u);
  EXPECT_EQ(logs.countContaining("Getting streaming folder size failed."), 1u);
  auto w = writer();
  w.save(makeTree("hdf5-daq"));
  EXPECT_EQ(w.getBytesSaved(), fs::file_size(file()));
}

TEST_F(Hdf5Save, file_counter_of_one_file_per_group_ends_one_past_the_last_file_when_saving_automatically) {
  auto w = writer(4, true, 1);
  // Starting at 4, three groups go to files 4, 5 and 6, which leaves the counter at 4 + 3 = 7.
  // Group numbers start again at 000 in every file.
  EXPECT_EQ(w.save(makeTree("hdf5-groups")), 3u);
  EXPECT_EQ(w.fileCounter(), 7u);
  for (std::uint64_t counter : {4u, 5u, 6u}) {
    EXPECT_TRUE(open(counter).exist("/000/dev1")) << counter;
  }
}

TEST_F(Hdf5Save, writers_on_several_threads_write_their_own_files) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([this, k] {
      // Each thread has a writer and a name of its own, and they share only the parent folder.
      // Saving five times with one writer extends file 0 by 100 values a time, giving the 500
      // checked below.
      HDF5Interface w(dir(), "t" + std::to_string(k), 0, "daq", DeviceType(), 0, false, {});
      for (int i = 0; i < 5; ++i) {
        w.save(makeTree("doubles:100:" + std::to_string(100 * i)));
      }
    });
  }
  // The files are opened only after every writer has finished.
  for (auto& t : threads) {
    t.join();
  }
  for (int k = 0; k < 4; ++k) {
    h5::File f((fs::path(dir()) / ("t" + std::to_string(k) + "_000") / ("t" + std::to_string(k) + "_00000.h5")).string(),
               h5::File::Mode::readOnly);
    EXPECT_EQ(doubles(f, "/000/dev1/stream/value/value").size(), 500u);
  }
}

TEST_F(Hdf5Save, a_file_that_another_writer_holds_fails_the_save_saying_so_and_is_left_as_it_was) {
  writer(0, true).save(makeTree("doubles:10:0"));
  {
    // Another save of this process changing the file where it is.
    SaveTransaction other;
    // Holds the file until the block ends, so the save below meets a file in use, although it
    // comes from the same process.
    other.changeInPlace(file().string());
    try {
      writer(0, true).save(makeTree("doubles:10:10"));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write file '" + file().string() + "': another writer holds the file.");
    }
    other.commit();
  }
  EXPECT_EQ(doubles(open(), "/000/dev1/stream/value/value").size(), 10u);
  // With the file released, the same save succeeds and appends: 10 + 10 = 20 values.
  writer(0, true).save(makeTree("doubles:10:10"));
  EXPECT_EQ(doubles(open(), "/000/dev1/stream/value/value").size(), 20u);
}

TEST_F(Hdf5Save, saved_module_results_load_back_with_their_values_and_headers) {
  writer().save(makeTree("hdf5-groups"));
  CoreNodeTree tree;
  // The nodes come back below dev7, the device given here, not below the dev1 they were saved
  // under.
  const auto paths = loadHDF5file(tree, file().string(), 50, "daq", "dev7", DeviceType());
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev7/a", "/dev7/b"}));
  const auto& a = dynamic_cast<const qvData<CoreDouble>&>(*tree.find("/dev7/a")->second);
  ASSERT_EQ(a.size(), 2u);
  // The iterator yields a pointer to the chunk, hence the two dereferences.
  const auto& second = **std::next(a.begin());
  ASSERT_EQ(second.data.size(), 3u);
  EXPECT_EQ(second.data[1].timestamp, 901u);
  EXPECT_EQ(second.data[1].value, 9.5);
  EXPECT_EQ(second.header->name, "loaded chunk 9");
  EXPECT_EQ(second.header->systemtime, test::kFixtureSystemTime);
  EXPECT_GT(second.header->createdtimestamp, (*a.begin())->header->createdtimestamp);
  EXPECT_TRUE(a.isChunked());
  // The file was saved as "daq", so asking for "sweep" must be refused.
  try {
    loadHDF5file(tree, file().string(), 0, "sweep", "dev7", DeviceType());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot load file '" + file().string() + "': Loading data from different module.");
  }
}

}  // namespace
}  // namespace vornak
