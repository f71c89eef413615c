#include "qvInterface/qvCore/command_log/command_formatter_styles.hpp"
#include "qvInterface/qvCore/command_log/statement_command_formatter.hpp"

namespace vornak::detail {
namespace {

// The terse command syntax of the Telnet interface; what it lacks becomes a "#" comment.
// Values stand unquoted and unescaped, as that syntax has no quoting.
std::string verbatim(std::string_view text) { return std::string(text); }

constexpr CommandStyle telnetStyle{
    .quote = verbatim,
    .header = "# Log sequence recorded on {:%Y/%m/%d %H:%M:%S}",
    .unsupported = "# The command '{}' is not supported by the Telnet API",
    .connectServer = "",
    .setDouble = "set {} {:.8f}",
    .setInt = "set {} {}",
    .setByte = "set {} {}",
    .setString = "set {} {}",
    .syncSetDouble = "syncSet {} {:.8f}",
    .syncSetInt = "syncSet {} {}",
    .syncSetByte = "syncSet {} {}",
    .syncSetString = "syncSet {} {}",
    .setComplex = "set {} {:.5f} + {:.5f}i",
    .setVector = "set {} {}",
    .getDouble = "? {}",
    .getInt = "? {}",
    .getByte = "? {}",
    .getString = "? {}",
    .getDemod = "? {}",
    .getDio = "? {}",
    .getAuxIn = "? {}",
    .getComplex = "? {}",
    .subscribe = "subs {}",
    .unsubscribe = "unsubs {}",
    .getAsEvent = "# getAsEvent {}",
    .listNodes = "ls {} {}",
    .get = "? {} {}",
    .update = "update",
    .sync = "# sync",
    .pollEvent = "# pollEvent {}",
    .poll = "# poll    {:.9f} {}",
    .connectDevice = "# connectDevice {} {}",
    .disconnectDevice = "# disconnectDevice {}",
    .echoDevice = "# echoDevice {}",
};

class TelnetCommandFormatter final : public StatementCommandFormatter {
public:
  TelnetCommandFormatter() : StatementCommandFormatter(telnetStyle) {}
};

}  // namespace

std::unique_ptr<ApiCommandFormatter> makeTelnetCommandFormatter() {
  return std::make_unique<TelnetCommandFormatter>();
}

}  // namespace vornak::detail
