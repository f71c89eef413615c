#include "qvInterface/qvCore/command_log/command_formatter_styles.hpp"
#include "qvInterface/qvCore/command_log/script_literals.hpp"
#include "qvInterface/qvCore/command_log/statement_command_formatter.hpp"

namespace vornak::detail {
namespace {

// The body of a .NET program of statements on an object "daq"; no transaction syntax.
constexpr CommandStyle dotNetStyle{
    .quote = csharpStringLiteral,
    .header = "// Log sequence recorded on {:%Y/%m/%d %H:%M:%S}\n"
              "qvDotNET daq = new qvDotNET();",
    .unsupported = "// The command '{}' is not supported by the DotNet API",
    .connectServer = "daq.init({}, Convert.ToUInt16({}), (QVAPIVersion_enum){});",
    .setDouble = "daq.setDouble({}, {:.8f});",
    .setInt = "daq.setInt({}, {});",
    .setByte = "daq.setByte({}, {});",
    .setString = "daq.setString({}, {});",
    .syncSetDouble = "daq.syncSetDouble({}, {:.8f});",
    .syncSetInt = "daq.syncSetInt({}, {});",
    .syncSetByte = "daq.syncSetByte({}, {});",
    .syncSetString = "daq.syncSetString({}, {});",
    .setComplex = "daq.setComplex({}, new Complex({:.5f}, {:.5f}));",
    .setVector = "daq.setVector({}, {});",
    .getDouble = "daq.getDouble({});",
    .getInt = "daq.getInt({});",
    .getByte = "daq.getByte({});",
    .getString = "daq.getString({});",
    .getDemod = "daq.getDemodSample({});",
    .getDio = "daq.getDIOSample({});",
    .getAuxIn = "daq.getAuxInSample({});",
    .getComplex = "daq.getComplex({});",
    .subscribe = "daq.subscribe({});",
    .unsubscribe = "daq.unsubscribe({});",
    .getAsEvent = "daq.getAsEvent({});",
    .listNodes = "daq.listNodes({}, {});",
    .get = "daq.get({}, {});",
    .update = "daq.update();",
    .sync = "daq.sync();",
    .pollEvent = "daq.pollEvent({});",
    .poll = "daq.poll(   {:.9f}, {});",
    .connectDevice = "daq.connectDevice({}, {});",
    .disconnectDevice = "daq.disconnectDevice({});",
    .echoDevice = "daq.echoDevice({});",
};

class DotNetCommandFormatter final : public StatementCommandFormatter {
public:
  DotNetCommandFormatter() : StatementCommandFormatter(dotNetStyle) {}
};

}  // namespace

std::unique_ptr<ApiCommandFormatter> makeDotNetCommandFormatter() {
  return std::make_unique<DotNetCommandFormatter>();
}

}  // namespace vornak::detail
