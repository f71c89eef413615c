#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/regex.hpp>
#include <muparserx/mpParser.h>

namespace vornak {

// The process-wide formula parser with the parameters p0, p1, ... bound to the groups of a path
// match. Not thread-safe: calculateProperties serialises its use.
class ParserStateKeeper {
public:
  static std::shared_ptr<ParserStateKeeper> getParser();

  // p0 is the whole match, p1... its groups; numeric texts become integers.
  void setParams(const boost::smatch& match);
  // The value of one expression as text; "[ERROR]" (logged) when it does not evaluate.
  std::string eval(const std::string& expression);

  ParserStateKeeper();

private:
  mup::ParserX parser_;
  std::vector<std::shared_ptr<mup::Value>> params_;
};

// Replaces every "${expression}" of each formula by its value for the given path match.
std::map<std::string, std::string> calculateProperties(
    const std::map<std::string, std::string>& formulas, const boost::smatch& match);

}  // namespace vornak
