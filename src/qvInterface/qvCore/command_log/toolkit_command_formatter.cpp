#include <algorithm>
#include <string>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/regex.hpp>

#include "nodes/paths_and_props/node_path_strings.hpp"
#include "foundation/never_destroyed.hpp"
#include "qvInterface/qvCore/command_log/command_formatter_styles.hpp"
#include "qvInterface/qvCore/command_log/script_literals.hpp"
#include "qvInterface/qvCore/command_log/statement_command_formatter.hpp"

namespace vornak::detail {
namespace {

// A Python script for the object-oriented toolkit: one session object, nodes as attribute
// chains below it, a transaction as a with-block. Commands without a node form go to the raw
// server connection, which takes path texts unchanged.
constexpr CommandStyle toolkitStyle{
    .quote = pythonStringLiteral,
    .header = "# Log sequence recorded on {:%Y/%m/%d %H:%M:%S}\n"
              "import time\n"
              "from vornak.toolkit import Session\n",
    .unsupported = "# The command '{}' is not supported by the Python Toolkit",
    .connectServer = "session = Session({0}, {1})",
    .setDouble = "{}({:.8f})",
    .setInt = "{}({})",
    .setByte = "{}({})",
    .setString = "{}({})",
    .syncSetDouble = "{}({:.8f}, deep=True)",
    .syncSetInt = "{}({}, deep=True)",
    .syncSetByte = "{}({}, deep=True)",
    .syncSetString = "{}({}, deep=True)",
    .setComplex = "{}({:.5f} + {:.5f}j)",
    .setVector = "{}({})",
    .getDouble = "{}()",
    .getInt = "{}()",
    .getByte = "{}()",
    .getString = "{}()",
    .getDemod = "{}()",
    .getDio = "{}()",
    .getAuxIn = "{}()",
    .getComplex = "{}()",
    .subscribe = "{}.subscribe()",
    .unsubscribe = "{}.unsubscribe()",
    .getAsEvent = "{}.get_as_event()",
    .listNodes = "",
    .get = "",
    .update = "session.daq_server.update()",
    .sync = "session.sync()",
    .pollEvent = "session.daq_server.pollEvent({})",
    .poll = "session.poll({0:.9f})",
    .connectDevice = "",
    .disconnectDevice = "session.disconnect_device({})",
    .echoDevice = "session.daq_server.echoDevice({})",
    .transactionBegin = "with session.set_transaction():\n",
    .transactionalSetDouble = "    {}({:.8f})\n",
    .transactionalSetInt = "    {}({})\n",
    .transactionalSetByte = "    {}({})\n",
    .transactionalSetComplex = "    {}({:.5f} + {:.5f}j)\n",
    .transactionalSetVector = "    {}({})\n",
    .transactionEnd = "",
};

class ToolkitCommandFormatter final : public StatementCommandFormatter {
public:
  ToolkitCommandFormatter() : StatementCommandFormatter(toolkitStyle) {}

  // "/dev1234/demods/0/rate" becomes "session.devices['dev1234'].demods[0].rate". Every
  // component that cannot be an attribute (a keyword, one that begins with a digit, a wildcard)
  // becomes an index by its quoted name, so that the line stays valid Python.
  static std::string pathToToolkitNotation(std::string_view path) {
    static const auto& device = neverDestroyed<boost::regex>(R"(dev\d+)", boost::regex::perl);
    std::vector<std::string> components;
    boost::algorithm::split(components, path, [](char c) { return c == '/'; });
    std::erase(components, std::string());
    if (components.empty()) {
      return "session";
    }
    std::string text;
    const std::string& root = components.front();
    if (root == "qv") {
      text = "session";
    } else if (boost::regex_match(root, device)) {
      text = "session.devices['" + root + "']";
    } else if (isAttributeName(root)) {
      text = root;
    } else {
      text = "session.devices" + indexText(root);
    }
    for (std::size_t i = 1; i < components.size(); ++i) {
      const std::string& component = components[i];
      if (std::all_of(component.begin(), component.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        text += "[" + component + "]";
      } else if (isAttributeName(component)) {
        text += "." + component;
      } else {
        text += indexText(component);
      }
    }
    return text;
  }

protected:
  std::string nodeText(std::string_view path) const override { return pathToToolkitNotation(path); }

  void visit(const ListNodesInfo& record) override {
    listNodesAndGetImpl("session.daq_server.listNodes({}, {})", "list({}.child_nodes(flags={}))",
                        record.pathExpression(), record.flags());
  }

  void visit(const GetInfo& record) override {
    listNodesAndGetImpl("session.daq_server.get({}, {})", "{}(flags={})", record.pathExpression(),
                        record.flags());
  }

  // The device becomes a variable of the script, named after its serial.
  void visit(const ConnectDeviceInfo& record) override {
    setLine("{} = session.connect_device({})", pythonIdentifier(record.serial()),
            quote(record.serial()));
  }

  using StatementCommandFormatter::visit;

private:
  static bool isAttributeName(const std::string& component) {
    return !component.empty() && pythonIdentifier(component) == component;
  }

  // A component as an index: a lone wildcard keeps its double-quoted form.
  static std::string indexText(const std::string& component) {
    return component == "*" ? R"(["*"])" : "[" + pythonStringLiteral(component) + "]";
  }

  // One statement per path of the expression: wildcards that span devices go to the raw
  // server connection, other paths to their node.
  void listNodesAndGetImpl(std::string_view wildcardText, std::string_view singleText,
                           std::string_view expression, std::uint32_t flags) {
    static const auto& token = neverDestroyed<boost::regex>("[^, ]+", boost::regex::perl);
    std::string lines;
    const std::string text(expression);
    for (boost::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
      const std::string path = it->str();
      if (!lines.empty()) {
        lines += '\n';
      }
      if (isDeviceWildcard(path)) {
        lines += fmt::format(fmt::runtime(wildcardText), quote(path), flags);
      } else {
        lines += fmt::format(fmt::runtime(singleText), pathToToolkitNotation(path), flags);
      }
    }
    setLine("{}", lines);
  }
};

}  // namespace

std::unique_ptr<ApiCommandFormatter> makeToolkitCommandFormatter() {
  return std::make_unique<ToolkitCommandFormatter>();
}

}  // namespace vornak::detail
