#include "qvInterface/qvCore/command_log/command_formatter_styles.hpp"
#include "qvInterface/qvCore/command_log/script_literals.hpp"
#include "qvInterface/qvCore/command_log/statement_command_formatter.hpp"

namespace vornak::detail {
namespace {

// A Python script of calls on a server object "daq"; a transaction becomes one multi-node set.
constexpr CommandStyle pythonStyle{
    .quote = pythonStringLiteral,
    .header = "# Log sequence recorded on {:%Y/%m/%d %H:%M:%S}\n"
              "import time\n"
              "import vornak.core\n",
    .unsupported = "# The command '{}' is not supported by the Python API",
    .connectServer = "daq = vornak.core.qvDAQServer({}, {}, {})",
    .setDouble = "daq.setDouble({}, {:.8f})",
    .setInt = "daq.setInt({}, {})",
    .setByte = "daq.setByte({}, {})",
    .setString = "daq.setString({}, {})",
    .syncSetDouble = "daq.syncSetDouble({}, {:.8f})",
    .syncSetInt = "daq.syncSetInt({}, {})",
    .syncSetByte = "daq.syncSetByte({}, {})",
    .syncSetString = "daq.syncSetString({}, {})",
    .setComplex = "daq.setComplex({}, {:.5f} + {:.5f}j)",
    .setVector = "daq.setVector({}, {})",
    .getDouble = "daq.getDouble({})",
    .getInt = "daq.getInt({})",
    .getByte = "daq.getByte({})",
    .getString = "daq.getString({})",
    .getDemod = "daq.getSample({})",
    .getDio = "daq.getDIO({})",
    .getAuxIn = "daq.getAuxInSample({})",
    .getComplex = "daq.getComplex({})",
    .subscribe = "daq.subscribe({})",
    .unsubscribe = "daq.unsubscribe({})",
    .getAsEvent = "daq.getAsEvent({})",
    .listNodes = "daq.listNodes({}, {})",
    .get = "daq.get({}, {})",
    .update = "daq.update()",
    .sync = "daq.sync()",
    .pollEvent = "daq.pollEvent({})",
    .poll = "daq.poll(   {:.9f}, {})",
    .connectDevice = "daq.connectDevice({}, {})",
    .disconnectDevice = "daq.disconnectDevice({})",
    .echoDevice = "daq.echoDevice({})",
    .transactionBegin = "daq.set([\n",
    .transactionalSetDouble = "             [{}, {:.8f}],\n",
    .transactionalSetInt = "             [{}, {}],\n",
    .transactionalSetByte = "             [{}, {}],\n",
    .transactionalSetComplex = "             [{}, {:.5f} + {:.5f}j],\n",
    .transactionalSetVector = "             [{}, {}],\n",
    .transactionEnd = "        ])",
};

class PythonCommandFormatter final : public StatementCommandFormatter {
public:
  PythonCommandFormatter() : StatementCommandFormatter(pythonStyle) {}
};

}  // namespace

std::unique_ptr<ApiCommandFormatter> makePythonCommandFormatter() {
  return std::make_unique<PythonCommandFormatter>();
}

}  // namespace vornak::detail
