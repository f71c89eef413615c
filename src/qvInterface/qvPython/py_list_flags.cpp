/*
 * Turns the options of a listing call into one 32-bit flag word. positionalListFlags takes the
 * word from the call's positional argument or a default, and handleListNodesFlags edits a given
 * word by keyword; both raise on input they cannot use. The same bits go to Python as an
 * arithmetic enumeration, so members joined with | become an int that positionalListFlags accepts.
 */
#include "py_list_flags.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py_integer_argument.hpp"
#include "qvTypes.h"

namespace py = pybind11;

namespace vornak::python {
namespace {

struct FlagKeyword {
  std::string_view name;
  uint32_t bit;
};

// Two names may share a bit, as leavesonly and leafsonly do. "all" has no row, since it resets the
// word; a row whose bit is 0 would be reported as unexpected.
constexpr FlagKeyword flagKeywords[] = {
    {"recursive", QV_LIST_NODES_RECURSIVE},
    {"absolute", QV_LIST_NODES_ABSOLUTE},
    {"leavesonly", QV_LIST_NODES_LEAVESONLY},
    {"leafsonly", QV_LIST_NODES_LEAVESONLY},
    {"settingsonly", QV_LIST_NODES_SETTINGSONLY},
    {"streamingonly", QV_LIST_NODES_STREAMINGONLY},
    {"subscribedonly", QV_LIST_NODES_SUBSCRIBEDONLY},
    {"basechannel", QV_LIST_NODES_BASECHANNEL},
    {"basechannelonly", QV_LIST_NODES_BASECHANNEL},
    {"getonly", QV_LIST_NODES_GETONLY},
    {"excludestreaming", QV_LIST_NODES_EXCLUDESTREAMING},
    {"excludevectors", QV_LIST_NODES_EXCLUDEVECTORS},
};

}  // namespace

uint32_t handleListNodesFlags(uint32_t flags, const py::dict& kwargs, uint32_t allowed) {
  // Every value is converted first, so that a bad one fails the call before any flag is judged.
  std::vector<std::pair<std::string, bool>> keywords;
  for (const auto& [key, value] : kwargs) {
    keywords.emplace_back(key.cast<std::string>(), value.cast<bool>());
  }
  // "all" is applied ahead of the single bits, so its place among the keywords does not matter:
  // from a word with absolute set, recursive=True, all=True ends as recursive alone.
  for (const auto& [name, on] : keywords) {
    if (name == "all" && on) {
      flags = QV_LIST_NODES_ALL;
    }
  }
  for (const auto& [name, on] : keywords) {
    // all=False changes nothing, and `allowed` does not apply to this name.
    if (name == "all") {
      continue;
    }
    uint32_t bit = 0;
    for (const auto& keyword : flagKeywords) {
      if (keyword.name == name) {
        bit = keyword.bit;
      }
    }
    // Switching a flag off needs it in `allowed` too: recursive=False raises where recursive is
    // not allowed. Bits already in the incoming word are not checked.
    if (bit == 0 || (bit & allowed) == 0) {
      throw py::type_error("got an unexpected flag '" + name + "'");
    }
    // For two names of one bit the later keyword wins: leavesonly=True, leafsonly=False leaves it
    // clear.
    flags = on ? (flags | bit) : (flags & ~bit);
  }
  return flags;
}

uint32_t positionalListFlags(const py::args& args, uint32_t defaults, const char* tooManyMessage) {
  if (args.empty()) {
    return defaults;
  }
  // Converted before the count is checked, so a bad first argument raises its own error even when
  // there are too many: -1 gives InvalidArgumentError, 2**64 OverflowError.
  const auto flags = castIntegerArgument<uint32_t>(args[0]);
  if (args.size() > 1) {
    throw py::type_error(tooManyMessage);
  }
  return flags;
}

void registerListEnum(py::module_& module) {
  py::enum_<QVListNodes_enum>(module, "qvListEnum", py::arithmetic(), "Enumeration for listNodes")
      .value("all", QV_LIST_NODES_ALL, "Default flag, returning a simple listing of the given node.")
      .value("none", QV_LIST_NODES_ALL, "Alias for `vornak.core.qvListEnum.all`, no flags specified.")
      .value("recursive", QV_LIST_NODES_RECURSIVE, "Returns the nodes recursively.")
      .value("absolute", QV_LIST_NODES_ABSOLUTE, "Returns absolute paths.")
      .value("leavesonly", QV_LIST_NODES_LEAVESONLY,
             "Returns only nodes that are leaves, which means the they are at\nthe outermost level of the tree.")
      .value("leafsonly", QV_LIST_NODES_LEAVESONLY, "Alias for vornak.core.qvListEnum.leavesonly, deprecated.")
      .value("settingsonly", QV_LIST_NODES_SETTINGSONLY, "Returns only nodes which are marked as setting.")
      .value("streamingonly", QV_LIST_NODES_STREAMINGONLY, "Returns only streaming nodes.")
      .value("subscribedonly", QV_LIST_NODES_SUBSCRIBEDONLY, "Returns only subscribed nodes.")
      .value("basechannel", QV_LIST_NODES_BASECHANNEL,
             "Returns only one instance of a node in case of multiple\nchannels.")
      .value("getonly", QV_LIST_NODES_GETONLY, "Returns only only nodes which can be used with the get command.")
      .value("excludestreaming", QV_LIST_NODES_EXCLUDESTREAMING, "Excludes streaming nodes.")
      .value("excludevectors", QV_LIST_NODES_EXCLUDEVECTORS, "Excludes vector nodes.");
}

}  // namespace vornak::python
