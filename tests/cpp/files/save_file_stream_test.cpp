#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"
#include "support/temp_folder.hpp"

namespace vornak {
namespace {

// The stream's position is the count of what was written, whichever way the writes went to the
// file: rows that fill the buffer, writes larger than the buffer that pass it, single
// characters, flushes, a seek, and a file opened to append to what it holds.
TEST(SaveFileStream, the_position_is_what_was_written_whichever_way_it_reached_the_file) {
  test::TempFolder folder;
  const std::string path = (folder.path() / "rows.txt").string();
  const std::vector<std::string> writes{"a", std::string(100, 'b'), std::string(8191, 'c'), "d",
                                        std::string(70000, 'e'), "f", std::string(1 << 20, 'g')};
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended" : "from the start");
    const auto held = append ? std::filesystem::file_size(path) : 0;
    SaveFileStream stream;
    stream.open(path, append ? std::ios::app : std::ios::trunc);
    ASSERT_TRUE(stream.is_open());
    if (append) {
      stream.seekp(0, std::ios::end);
    }
    std::uint64_t written = held;
    EXPECT_EQ(stream.position(), SaveFileStream::pos_type(written));
    for (int round = 0; round < 300; ++round) {
      const std::string& text = writes[round % writes.size()];
      stream << text;
      stream.put('\n');
      written += text.size() + 1;
      if (round % 7 == 0) {
        stream.flush();
      }
      ASSERT_EQ(stream.position(), SaveFileStream::pos_type(written)) << "round " << round;
    }
    // Characters one at a time, the buffer sent to the file whenever it is full.
    for (int k = 0; k < 40000; ++k) {
      stream.put('h');
      ++written;
      ASSERT_EQ(stream.position(), SaveFileStream::pos_type(written)) << "character " << k;
    }
    stream.close();
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(std::filesystem::file_size(path), written);
  }

  SaveFileStream missing;
  missing.open((folder.path() / "no folder" / "rows.txt").string(), std::ios::trunc);
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.position(), SaveFileStream::pos_type(-1));
}

}  // namespace
}  // namespace vornak
