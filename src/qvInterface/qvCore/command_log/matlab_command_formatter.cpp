#include "qvInterface/qvCore/command_log/command_formatter_styles.hpp"
#include "qvInterface/qvCore/command_log/script_literals.hpp"
#include "qvInterface/qvCore/command_log/statement_command_formatter.hpp"

namespace vornak::detail {
namespace {

// A MATLAB script of calls to the interface's single entry function.
constexpr CommandStyle matlabStyle{
    .quote = matlabCharLiteral,
    .header = "% Log sequence recorded on {:%Y/%m/%d %H:%M:%S}",
    .unsupported = "% The command '{}' is not supported by the Matlab API",
    .connectServer = "qvDAQ('connect', {}, {}, {});",
    .setDouble = "qvDAQ('setDouble', {}, {:.8f});",
    .setInt = "qvDAQ('setInt', {}, {});",
    .setByte = "qvDAQ('setByte', {}, {});",
    .setString = "qvDAQ('setString', {}, {});",
    .syncSetDouble = "qvDAQ('syncSetDouble', {}, {:.8f});",
    .syncSetInt = "qvDAQ('syncSetInt', {}, {});",
    .syncSetByte = "qvDAQ('syncSetByte', {}, {});",
    .syncSetString = "qvDAQ('syncSetString', {}, {});",
    .setComplex = "qvDAQ('setComplex', {}, {:.5f} + {:.5f}i);",
    .setVector = "qvDAQ('setVector', {}, {});",
    .getDouble = "qvDAQ('getDouble', {});",
    .getInt = "qvDAQ('getInt', {});",
    .getByte = "qvDAQ('getByte', {});",
    .getString = "qvDAQ('getString', {});",
    .getDemod = "qvDAQ('getSample', {});",
    .getDio = "qvDAQ('getDIO', {});",
    .getAuxIn = "qvDAQ('getAuxInSample', {});",
    .getComplex = "qvDAQ('getComplex', {});",
    .subscribe = "qvDAQ('subscribe', {});",
    .unsubscribe = "qvDAQ('unsubscribe', {});",
    .getAsEvent = "qvDAQ('getAsEvent', {});",
    .listNodes = "qvDAQ('listNodes', {}, {});",
    .get = "qvDAQ('get', {}, {});",
    .update = "qvDAQ('update');",
    .sync = "qvDAQ('sync');",
    .pollEvent = "qvDAQ('pollEvent', {});",
    .poll = "qvDAQ('poll',    {:.9f}, {});",
    .connectDevice = "qvDAQ('connectDevice', {}, {});",
    .disconnectDevice = "qvDAQ('disconnectDevice', {});",
    .echoDevice = "qvDAQ('echoDevice', {});",
};

class MatlabCommandFormatter final : public StatementCommandFormatter {
public:
  MatlabCommandFormatter() : StatementCommandFormatter(matlabStyle) {}
};

}  // namespace

std::unique_ptr<ApiCommandFormatter> makeMatlabCommandFormatter() {
  return std::make_unique<MatlabCommandFormatter>();
}

}  // namespace vornak::detail
