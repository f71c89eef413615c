#pragma once

#include <cstdint>
#include <string>

namespace vornak {

// Display names of result chunks: a running three-digit number and the local time at which
// the chunk was first named ("007 14:03:22.1234"). Every caller with the same identifier gets
// the same name; the number wraps from 999 to 000. Not locked: one thread at a time.
class ChunkNameGenerator {
public:
  // A new name when `id` differs from the last one asked for (0 before the first).
  std::string get(std::uint64_t id);

private:
  int counter_ = 0;
  std::uint64_t lastId_ = 0;
  std::string current_;
};

namespace detail {
// "%03d %s" of the number and the time text (hours to four fraction digits) of `time`.
std::string makeChunkName(int number, const std::string& timeText);
}  // namespace detail

}  // namespace vornak
