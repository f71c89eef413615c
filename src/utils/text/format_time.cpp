#include "utils/text/format_time.hpp"

#include <iostream>
#include <locale>
#include <sstream>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace vornak::utils {

std::string formatTime(const boost::posix_time::ptime& t, const char* format) {
  std::ostringstream text;
  // The locale takes ownership of the facet.
  text.imbue(std::locale(std::cout.getloc(), new boost::posix_time::time_facet(format)));
  text << t;
  return text.str();
}

std::string formatTime(const boost::posix_time::ptime& t, const std::string& format) {
  return formatTime(t, format.c_str());
}

std::string formatTime(const boost::posix_time::ptime& t, bool fileNameForm) {
  return formatTime(t, fileNameForm ? "%Y%m%d_%H%M%S" : "%Y/%m/%d %H:%M:%S");
}

std::string formatTime(int64_t seconds, bool fileNameForm, bool local) {
  boost::posix_time::ptime t = boost::posix_time::from_time_t(0) + boost::posix_time::seconds(seconds);
  if (local) {
    t = boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(t);
  }
  return formatTime(t, fileNameForm);
}

}  // namespace vornak::utils
