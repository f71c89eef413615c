#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace vornak::utils {

// `format` takes the date library's time-facet flags; special values print as its standard texts.
std::string formatTime(const boost::posix_time::ptime& t, const char* format);
std::string formatTime(const boost::posix_time::ptime& t, const std::string& format);
// "%Y%m%d_%H%M%S" for file names, "%Y/%m/%d %H:%M:%S" otherwise.
std::string formatTime(const boost::posix_time::ptime& t, bool fileNameForm);
// Seconds since the Unix epoch, as UTC or converted to local time. Local conversion of a time
// before 1970 raises std::out_of_range.
std::string formatTime(int64_t seconds, bool fileNameForm, bool local);

}  // namespace vornak::utils
