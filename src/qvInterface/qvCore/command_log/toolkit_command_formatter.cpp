#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

#include "nodes/common/node_path_strings.hpp"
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

  // "/dev1234/demods/0/rate" becomes "session.devices['dev1234'].demods[0].rate".
  static std::string pathToToolkitNotation(std::string_view path) {
    static const boost::regex numberedComponent(R"(\/([0-9]+))", boost::regex::perl);
    static const boost::regex leadingSlash("^/", boost::regex::perl);
    static const boost::regex serverRoot(R"(^qv\.)", boost::regex::perl);
    // Unlike a pattern that demands a character after the digits, this one also takes
    // single-digit serials and a wildcard component right below the device.
    static const boost::regex device(R"(^(dev\d+)(?=[.\[]|$))", boost::regex::perl);
    std::string text = boost::regex_replace(std::string(path), numberedComponent, "[$1]");
    text = boost::regex_replace(text, leadingSlash, "");
    boost::algorithm::replace_all(text, "/", ".");
    boost::algorithm::replace_all(text, ".*", R"(["*"])");
    text = boost::regex_replace(text, serverRoot, "session.");
    return boost::regex_replace(text, device, "session.devices['$1']");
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
  // One statement per path of the expression: wildcards that span devices go to the raw
  // server connection, other paths to their node.
  void listNodesAndGetImpl(std::string_view wildcardText, std::string_view singleText,
                           std::string_view expression, std::uint32_t flags) {
    static const boost::regex token("[^, ]+", boost::regex::perl);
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
