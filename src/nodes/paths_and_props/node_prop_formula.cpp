#include "nodes/paths_and_props/node_prop_formula.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

// Every user of the shared parser holds this for the whole of its work.
std::mutex& parserMutex() {
  static auto& mutex = neverDestroyed<std::mutex>();
  return mutex;
}

constexpr int maxSubstitutions = 256;

struct ParamText {
  bool numeric;
  std::int32_t value;
};

// Numeric as C's long conversion with base detection reads it: "0x1F" is 31, while "08" is not
// a number (8 is no octal digit). The empty text counts as 0.
ParamText classifyParam(const std::string& text) {
  if (text.empty()) {
    return {true, 0};
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 0);
  return {end == text.c_str() + text.size(), static_cast<std::int32_t>(value)};
}

}  // namespace

ParserStateKeeper::ParserStateKeeper()
    : parser_(mup::pckCOMMON | mup::pckUNIT | mup::pckNON_COMPLEX | mup::pckSTRING |
              mup::pckMATRIX) {
  parser_.EnableAutoCreateVar(true);
  params_.reserve(10);
}

std::shared_ptr<ParserStateKeeper> ParserStateKeeper::getParser() {
  static const auto keeper = std::make_shared<ParserStateKeeper>();
  return keeper;
}

void ParserStateKeeper::setParams(const boost::smatch& match) {
  for (std::size_t i = 0; i < match.size(); ++i) {
    const std::string name = "p" + std::to_string(i);
    try {
      const std::string text = match[i].matched ? match[i].str() : std::string();
      const ParamText param = classifyParam(text);
      if (i < params_.size()) {
        mup::Value& old = *params_[i];
        // Assigning in place keeps the parser's binding.
        if (!param.numeric && old.GetType() == 's') {
          old = text;
          continue;
        }
        if (param.numeric && old.IsInteger()) {
          old = static_cast<mup::int_type>(param.value);
          continue;
        }
      }
      auto value = param.numeric ? std::make_shared<mup::Value>(static_cast<mup::int_type>(param.value))
                                 : std::make_shared<mup::Value>(text);
      if (i < params_.size()) {
        parser_.RemoveVar(name);
        params_[i] = value;
      } else {
        params_.push_back(value);
      }
      parser_.DefineVar(name, mup::Variable(value.get()));
    } catch (const mup::ParserError& e) {
      logging::error() << "Error creating parameter p" << i << ": " << e.GetMsg();
    }
  }
}

std::string ParserStateKeeper::eval(const std::string& expression) {
  std::string result = "[ERROR]";
  try {
    parser_.SetExpr(expression);
    const mup::IValue& value = parser_.Eval();
    result = value.GetType() == 's' ? value.GetString() : value.ToString();
  } catch (const mup::ParserError& e) {
    logging::error() << "Error evaluating '" << expression << "': " << e.GetMsg();
  }
  return result;
}

std::map<std::string, std::string> calculateProperties(
    const std::map<std::string, std::string>& formulas, const boost::smatch& match) {
  static const auto& formulaRegex = neverDestroyed<boost::regex>(R"(\$\{([^}]+)\})", boost::regex::perl);
  std::map<std::string, std::string> result;
  if (formulas.empty()) {
    return result;
  }
  std::lock_guard lock(parserMutex());
  const auto keeper = ParserStateKeeper::getParser();
  bool paramsSet = false;
  for (const auto& [key, formula] : formulas) {
    std::string text = formula;
    boost::smatch occurrence;
    // Searched again from the start, so a value that holds "${...}" is evaluated in turn; the
    // bound stops a value that reproduces its own expression.
    int substitutions = 0;
    while (boost::regex_search(text, occurrence, formulaRegex)) {
      if (++substitutions > maxSubstitutions) {
        logging::error() << "Error evaluating '" << formula << "': too many substitutions";
        text = "[ERROR]";
        break;
      }
      if (!paramsSet) {
        keeper->setParams(match);
        paramsSet = true;
      }
      const std::string value = keeper->eval(occurrence[1].str());
      text = occurrence.prefix().str() + value + occurrence.suffix().str();
    }
    result[key] = std::move(text);
  }
  return result;
}

}  // namespace vornak
