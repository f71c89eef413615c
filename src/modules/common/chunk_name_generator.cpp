#include "modules/common/chunk_name_generator.hpp"

#include <iostream>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fmt/format.h>

namespace vornak {

namespace detail {

std::string makeChunkName(int number, const std::string& timeText) { return fmt::format("{:03d} {}", number, timeText); }

}  // namespace detail

namespace {

// Six fraction digits, of which the last two are dropped.
std::string localTimeText() {
  using namespace boost::posix_time;
  std::ostringstream text;
  text.imbue(std::locale(std::cout.getloc(), new time_facet("%H:%M:%S.%f")));
  text << microsec_clock::local_time();
  std::string result = text.str();
  if (result.size() >= 2) {
    result.resize(result.size() - 2);
  }
  return result;
}

}  // namespace

std::string ChunkNameGenerator::get(std::uint64_t id) {
  if (id == lastId_) {
    return current_;
  }
  current_ = detail::makeChunkName(counter_, localTimeText());
  lastId_ = id;
  counter_ = counter_ == 999 ? 0 : counter_ + 1;
  return current_;
}

}  // namespace vornak
