#include "utils/text/text_utils.hpp"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/tokenizer.hpp>

namespace vornak {

std::string toCheckedString(const char* text) { return text ? std::string(text) : std::string(); }

bool isInList(const std::string& list, const std::string& item) {
  const boost::tokenizer<boost::char_separator<char>> entries(list,
                                                              boost::char_separator<char>(","));
  for (const auto& entry : entries) {
    if (boost::algorithm::iequals(boost::algorithm::trim_copy(entry), item)) {
      return true;
    }
  }
  return false;
}

void sanitizeFilename(std::string& name) {
  for (const char* syntax : {"../", "/", "..\\", "\\", ":"}) {
    boost::algorithm::erase_all(name, syntax);
  }
}

}  // namespace vornak
