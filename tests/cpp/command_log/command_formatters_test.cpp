/*
 * Checks the text that each log style gives for recorded API commands. One list of records is
 * formatted in five styles and compared by position with a table of expected statements per style,
 * so the list and the tables must change together. Further tests cover what the tables leave out:
 * headers, transactions in styles that lack them, odd values, the fallback for an unknown style,
 * and the licence code path, whose text must come out as stars. Formatters come from
 * makeApiCommandFormatter and are used through format(), which may return no text, and header().
 */
#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log_capture.hpp"

namespace vornak {
namespace {

using ::testing::MatchesRegex;
using ::testing::Optional;

// The records that every style writes as one statement, in a fixed order; each style's table
// below lists the expected texts in the same order.
std::vector<std::shared_ptr<ApiCommandInfo>> statementRecords() {
  // One path serves all the getters and the subscription records. The getters therefore differ
  // only in their record type, and any difference in the expected text comes from that type and
  // not from the node.
  constexpr std::string_view sample = "/dev1234/demods/0/sample";
  return {
      std::make_shared<ConnectServerInfo>("127.0.0.1", 8004, QV_API_LEVEL6),
      std::make_shared<SetDoubleInfo>("/dev1234/demods/0/rate", 0.5),
      std::make_shared<SetIntInfo>("/dev1234/sigouts/0/on", -3),
      std::make_shared<SetByteInfo>("/dev1234/awgs/0/elf/data", "abc"),
      std::make_shared<SetStringInfo>("/dev1234/system/name", "lab"),
      std::make_shared<SyncSetDoubleInfo>("/dev1234/demods/0/rate", 1000),
      std::make_shared<SyncSetIntInfo>("/dev1234/sigouts/0/on", 1),
      std::make_shared<SyncSetByteInfo>("/dev1234/awgs/0/elf/data", "abc"),
      std::make_shared<SyncSetStringInfo>("/dev1234/system/name", ""),
      std::make_shared<GetDoubleInfo>(sample),
      std::make_shared<GetIntInfo>(sample),
      std::make_shared<GetByteInfo>(sample),
      std::make_shared<GetStringInfo>(sample),
      std::make_shared<GetDemodInfo>(sample),
      std::make_shared<GetDioInfo>(sample),
      std::make_shared<GetAuxInInfo>(sample),
      std::make_shared<GetComplexInfo>(sample),
      std::make_shared<ListNodesInfo>("/dev1234/demods/*", 3),
      std::make_shared<SubscribeInfo>(sample),
      std::make_shared<UnsubscribeInfo>(sample),
      std::make_shared<GetAsEventInfo>(sample),
      std::make_shared<UpdateInfo>(),
      std::make_shared<PollEventInfo>(100),
      std::make_shared<PollInfo>(0.25, 100),
      std::make_shared<ConnectDeviceInfo>("dev1234", "1GbE"),
      std::make_shared<DisconnectDeviceInfo>("dev1234"),
      std::make_shared<SyncInfo>(),
      std::make_shared<EchoDeviceInfo>("dev1234"),
      std::make_shared<GetInfo>("/dev1234/demods/0/rate", 0),
      std::make_shared<SetComplexInfo>("/dev1234/sigouts/0/offset", std::complex<double>(1, -2)),
      std::make_shared<SetVectorInfo>("/dev1234/awgs/0/waveform/waves/0",
                                      VectorParams{QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 1024}),
  };
}

// The style number goes to makeApiCommandFormatter, and texts[i] is what that formatter must write
// for record i of statementRecords(). A record added in the middle of the list needs a text at the
// same position in every table.
struct StyleTable {
  unsigned style;
  std::vector<std::string> texts;
};

// The connect record gives an empty text, which is still a text and not a missing one. All eight
// getters collapse into the same "?" line, and several records without a plain command come out as
// lines starting with "#". Doubles have eight decimals, complex parts five. The poll duration is
// padded on the left: 0.250000000 has 11 characters and takes 14, so three blanks follow the
// separating one. The empty string set by syncSet leaves a trailing blank that must stay in the
// expected text.
const StyleTable telnet{LOG_STYLE_TELNET,
                        {
                            "",
                            "set /dev1234/demods/0/rate 0.50000000",
                            "set /dev1234/sigouts/0/on -3",
                            "set /dev1234/awgs/0/elf/data abc",
                            "set /dev1234/system/name lab",
                            "syncSet /dev1234/demods/0/rate 1000.00000000",
                            "syncSet /dev1234/sigouts/0/on 1",
                            "syncSet /dev1234/awgs/0/elf/data abc",
                            "syncSet /dev1234/system/name ",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "? /dev1234/demods/0/sample",
                            "ls /dev1234/demods/* 3",
                            "subs /dev1234/demods/0/sample",
                            "unsubs /dev1234/demods/0/sample",
                            "# getAsEvent /dev1234/demods/0/sample",
                            "update",
                            "# pollEvent 100",
                            "# poll    0.250000000 100",
                            "# connectDevice dev1234 1GbE",
                            "# disconnectDevice dev1234",
                            "# sync",
                            "# echoDevice dev1234",
                            "? /dev1234/demods/0/rate 0",
                            "set /dev1234/sigouts/0/offset 1.00000 + -2.00000i",
                            "set /dev1234/awgs/0/waveform/waves/0 vector_complex_double_1024",
                        }};

// Each statement is a qvDAQ call with the command name as its first quoted argument, which tells
// the getters apart; the demodulator getter is named getSample here. Strings and bytes are quoted,
// numbers are not. A vector is written as an unquoted word made of element type and count, as in
// vector_complex_double_1024, because its record carries only those two and no elements. The API
// level appears as its number, 6.
const StyleTable matlab{
    LOG_STYLE_MATLAB,
    {
        "qvDAQ('connect', '127.0.0.1', 8004, 6);",
        "qvDAQ('setDouble', '/dev1234/demods/0/rate', 0.50000000);",
        "qvDAQ('setInt', '/dev1234/sigouts/0/on', -3);",
        "qvDAQ('setByte', '/dev1234/awgs/0/elf/data', 'abc');",
        "qvDAQ('setString', '/dev1234/system/name', 'lab');",
        "qvDAQ('syncSetDouble', '/dev1234/demods/0/rate', 1000.00000000);",
        "qvDAQ('syncSetInt', '/dev1234/sigouts/0/on', 1);",
        "qvDAQ('syncSetByte', '/dev1234/awgs/0/elf/data', 'abc');",
        "qvDAQ('syncSetString', '/dev1234/system/name', '');",
        "qvDAQ('getDouble', '/dev1234/demods/0/sample');",
        "qvDAQ('getInt', '/dev1234/demods/0/sample');",
        "qvDAQ('getByte', '/dev1234/demods/0/sample');",
        "qvDAQ('getString', '/dev1234/demods/0/sample');",
        "qvDAQ('getSample', '/dev1234/demods/0/sample');",
        "qvDAQ('getDIO', '/dev1234/demods/0/sample');",
        "qvDAQ('getAuxInSample', '/dev1234/demods/0/sample');",
        "qvDAQ('getComplex', '/dev1234/demods/0/sample');",
        "qvDAQ('listNodes', '/dev1234/demods/*', 3);",
        "qvDAQ('subscribe', '/dev1234/demods/0/sample');",
        "qvDAQ('unsubscribe', '/dev1234/demods/0/sample');",
        "qvDAQ('getAsEvent', '/dev1234/demods/0/sample');",
        "qvDAQ('update');",
        "qvDAQ('pollEvent', 100);",
        "qvDAQ('poll',    0.250000000, 100);",
        "qvDAQ('connectDevice', 'dev1234', '1GbE');",
        "qvDAQ('disconnectDevice', 'dev1234');",
        "qvDAQ('sync');",
        "qvDAQ('echoDevice', 'dev1234');",
        "qvDAQ('get', '/dev1234/demods/0/rate', 0);",
        "qvDAQ('setComplex', '/dev1234/sigouts/0/offset', 1.00000 + -2.00000i);",
        "qvDAQ('setVector', '/dev1234/awgs/0/waveform/waves/0', vector_complex_double_1024);",
    }};

// The connect record creates the daq object that the later statements call. Method names match the
// Matlab ones, but there is no closing semicolon, and the imaginary part ends in j instead of i. A
// negative part keeps the fixed plus sign, so 1 and -2 give 1.00000 + -2.00000j.
const StyleTable python{
    LOG_STYLE_PYTHON,
    {
        "daq = vornak.core.qvDAQServer('127.0.0.1', 8004, 6)",
        "daq.setDouble('/dev1234/demods/0/rate', 0.50000000)",
        "daq.setInt('/dev1234/sigouts/0/on', -3)",
        "daq.setByte('/dev1234/awgs/0/elf/data', 'abc')",
        "daq.setString('/dev1234/system/name', 'lab')",
        "daq.syncSetDouble('/dev1234/demods/0/rate', 1000.00000000)",
        "daq.syncSetInt('/dev1234/sigouts/0/on', 1)",
        "daq.syncSetByte('/dev1234/awgs/0/elf/data', 'abc')",
        "daq.syncSetString('/dev1234/system/name', '')",
        "daq.getDouble('/dev1234/demods/0/sample')",
        "daq.getInt('/dev1234/demods/0/sample')",
        "daq.getByte('/dev1234/demods/0/sample')",
        "daq.getString('/dev1234/demods/0/sample')",
        "daq.getSample('/dev1234/demods/0/sample')",
        "daq.getDIO('/dev1234/demods/0/sample')",
        "daq.getAuxInSample('/dev1234/demods/0/sample')",
        "daq.getComplex('/dev1234/demods/0/sample')",
        "daq.listNodes('/dev1234/demods/*', 3)",
        "daq.subscribe('/dev1234/demods/0/sample')",
        "daq.unsubscribe('/dev1234/demods/0/sample')",
        "daq.getAsEvent('/dev1234/demods/0/sample')",
        "daq.update()",
        "daq.pollEvent(100)",
        "daq.poll(   0.250000000, 100)",
        "daq.connectDevice('dev1234', '1GbE')",
        "daq.disconnectDevice('dev1234')",
        "daq.sync()",
        "daq.echoDevice('dev1234')",
        "daq.get('/dev1234/demods/0/rate', 0)",
        "daq.setComplex('/dev1234/sigouts/0/offset', 1.00000 + -2.00000j)",
        "daq.setVector('/dev1234/awgs/0/waveform/waves/0', vector_complex_double_1024)",
    }};

// Strings stand in double quotes here, hence the raw literals. Connecting is an init call on an
// object that the header has already declared, with the port and the API level converted
// explicitly. Some getters have names of their own, getDemodSample and getDIOSample, and a complex
// value is built with new Complex from its two parts.
const StyleTable dotNet{
    LOG_STYLE_DOTNET,
    {
        R"(daq.init("127.0.0.1", Convert.ToUInt16(8004), (QVAPIVersion_enum)6);)",
        R"(daq.setDouble("/dev1234/demods/0/rate", 0.50000000);)",
        R"(daq.setInt("/dev1234/sigouts/0/on", -3);)",
        R"(daq.setByte("/dev1234/awgs/0/elf/data", "abc");)",
        R"(daq.setString("/dev1234/system/name", "lab");)",
        R"(daq.syncSetDouble("/dev1234/demods/0/rate", 1000.00000000);)",
        R"(daq.syncSetInt("/dev1234/sigouts/0/on", 1);)",
        R"(daq.syncSetByte("/dev1234/awgs/0/elf/data", "abc");)",
        R"(daq.syncSetString("/dev1234/system/name", "");)",
        R"(daq.getDouble("/dev1234/demods/0/sample");)",
        R"(daq.getInt("/dev1234/demods/0/sample");)",
        R"(daq.getByte("/dev1234/demods/0/sample");)",
        R"(daq.getString("/dev1234/demods/0/sample");)",
        R"(daq.getDemodSample("/dev1234/demods/0/sample");)",
        R"(daq.getDIOSample("/dev1234/demods/0/sample");)",
        R"(daq.getAuxInSample("/dev1234/demods/0/sample");)",
        R"(daq.getComplex("/dev1234/demods/0/sample");)",
        R"(daq.listNodes("/dev1234/demods/*", 3);)",
        R"(daq.subscribe("/dev1234/demods/0/sample");)",
        R"(daq.unsubscribe("/dev1234/demods/0/sample");)",
        R"(daq.getAsEvent("/dev1234/demods/0/sample");)",
        R"(daq.update();)",
        R"(daq.pollEvent(100);)",
        R"(daq.poll(   0.250000000, 100);)",
        R"(daq.connectDevice("dev1234", "1GbE");)",
        R"(daq.disconnectDevice("dev1234");)",
        R"(daq.sync();)",
        R"(daq.echoDevice("dev1234");)",
        R"(daq.get("/dev1234/demods/0/rate", 0);)",
        R"(daq.setComplex("/dev1234/sigouts/0/offset", new Complex(1.00000, -2.00000));)",
        R"(daq.setVector("/dev1234/awgs/0/waveform/waves/0", vector_complex_double_1024);)",
    }};

// Paths turn into attribute chains: in /dev1234/demods/0/rate the device becomes a key of
// session.devices, the number an index and the rest attributes, giving
// devices['dev1234'].demods[0].rate. The wildcard becomes the quoted index "*". A synchronous set
// differs from a plain one by deep=True. Some arguments are dropped: the API level when
// connecting, the interface when connecting a device, and the second argument of poll, whose
// duration is not padded here. Commands such as update and pollEvent go through
// session.daq_server.
const StyleTable toolkit{
    LOG_STYLE_TOOLKIT,
    {
        "session = Session('127.0.0.1', 8004)",
        "session.devices['dev1234'].demods[0].rate(0.50000000)",
        "session.devices['dev1234'].sigouts[0].on(-3)",
        "session.devices['dev1234'].awgs[0].elf.data('abc')",
        "session.devices['dev1234'].system.name('lab')",
        "session.devices['dev1234'].demods[0].rate(1000.00000000, deep=True)",
        "session.devices['dev1234'].sigouts[0].on(1, deep=True)",
        "session.devices['dev1234'].awgs[0].elf.data('abc', deep=True)",
        "session.devices['dev1234'].system.name('', deep=True)",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        "session.devices['dev1234'].demods[0].sample()",
        R"(list(session.devices['dev1234'].demods["*"].child_nodes(flags=3)))",
        "session.devices['dev1234'].demods[0].sample.subscribe()",
        "session.devices['dev1234'].demods[0].sample.unsubscribe()",
        "session.devices['dev1234'].demods[0].sample.get_as_event()",
        "session.daq_server.update()",
        "session.daq_server.pollEvent(100)",
        "session.poll(0.250000000)",
        "dev1234 = session.connect_device('dev1234')",
        "session.disconnect_device('dev1234')",
        "session.sync()",
        "session.daq_server.echoDevice('dev1234')",
        "session.devices['dev1234'].demods[0].rate(flags=0)",
        "session.devices['dev1234'].sigouts[0].offset(1.00000 + -2.00000j)",
        "session.devices['dev1234'].awgs[0].waveform.waves[0](vector_complex_double_1024)",
    }};

// One formatter handles the whole list of a style, so a record that left something behind in the
// formatter would show up in the texts that follow it.
TEST(CommandFormatters, every_style_writes_each_record_as_its_statement) {
  const auto records = statementRecords();
  for (const auto* table : {&telnet, &matlab, &python, &dotNet, &toolkit}) {
    // Must stop the test on a mismatch, since the loop below indexes texts without a bounds check.
    ASSERT_EQ(table->texts.size(), records.size()) << "style " << table->style;
    auto formatter = makeApiCommandFormatter(table->style);
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Optional matches only if a text is present, so a formatter that returns nothing for a
      // record fails here even where the expected text is empty.
      EXPECT_THAT(formatter->format(*records[i]), Optional(table->texts[i]))
          << "style " << table->style << ", " << records[i]->asString();
    }
  }
}

TEST(CommandFormatters, every_header_carries_the_local_date_and_time) {
  // A raw literal, so the backslashes reach the regular expression unchanged. It fixes the shape
  // of the stamp, such as 2001/02/03 04:05:06, and not its value.
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
  // These are patterns and not plain texts, which is why the parentheses of the .NET constructor
  // are escaped. The Python and toolkit headers also bring the imports that their statements rely
  // on.
  const std::vector<std::pair<unsigned, std::string>> headers = {
      {LOG_STYLE_TELNET, "# Log sequence recorded on " + stamp},
      {LOG_STYLE_MATLAB, "% Log sequence recorded on " + stamp},
      {LOG_STYLE_PYTHON,
       "# Log sequence recorded on " + stamp + "\nimport time\nimport vornak.core\n"},
      {LOG_STYLE_DOTNET,
       "// Log sequence recorded on " + stamp + "\nqvDotNET daq = new qvDotNET\\(\\);"},
      {LOG_STYLE_TOOLKIT, "# Log sequence recorded on " + stamp +
                              "\nimport time\nfrom vornak.toolkit import Session\n"},
  };
  for (const auto& [style, pattern] : headers) {
    const auto header = makeApiCommandFormatter(style)->header();
    // regex_match must cover the whole header, so the line breaks count: the Python and toolkit
    // headers end in one, the others do not.
    EXPECT_TRUE(std::regex_match(header, std::regex(pattern))) << header;
  }
}

// Covers Telnet, Matlab and .NET. In these styles the begin and end of a transaction become a
// comment in the style's own comment syntax, and the sets between them are written as if there
// were no transaction.
TEST(CommandFormatters, styles_without_transactions_write_sets_plain_and_mark_begin_and_end) {
  const std::vector<std::pair<unsigned, std::string>> styles = {
      {LOG_STYLE_TELNET, "# The command '{}' is not supported by the Telnet API"},
      {LOG_STYLE_MATLAB, "% The command '{}' is not supported by the Matlab API"},
      {LOG_STYLE_DOTNET, "// The command '{}' is not supported by the DotNet API"},
  };
  constexpr std::string_view path = "/dev1234/oscs/0/freq";
  // Two bytes without a terminating zero, so the length has to come from the view. The array is
  // declared before the records and thus outlives them.
  const std::uint8_t bytes[] = {'x', 'y'};
  const std::vector<std::shared_ptr<ApiCommandInfo>> sets = {
      std::make_shared<TransactionalSetDoubleInfo>(path, 1e6),
      std::make_shared<TransactionalSetComplexInfo>(path, std::complex<double>(1, 2)),
      std::make_shared<TransactionalSetIntInfo>(path, 7),
      std::make_shared<TransactionalSetByteInfo>(path, ByteView(bytes)),
      std::make_shared<TransactionalSetVectorInfo>(path,
                                                   VectorParams{QV_VECTOR_ELEMENT_TYPE_UINT8, 3}),
  };
  for (const auto& [style, unsupported] : styles) {
    auto formatter = makeApiCommandFormatter(style);
    // The pattern is picked at run time, so fmt needs fmt::runtime to accept it. The braces
    // receive the command name, which gives, for Telnet, "# The command 'begin transaction' is not
    // supported by the Telnet API".
    EXPECT_THAT(formatter->format(TransactionBeginInfo()),
                Optional(fmt::format(fmt::runtime(unsupported), "begin transaction")));
    for (const auto& set : sets) {
      // The expected text comes from a fresh formatter that has seen no begin, fed with the
      // record's non-transactional counterpart. Equality with the formatter that is inside a
      // transaction shows that the begin did not change how sets are written.
      const auto plain = makeApiCommandFormatter(style)->format(*set->toStandardSet());
      EXPECT_EQ(formatter->format(*set), plain) << set->asString();
    }
    EXPECT_THAT(formatter->format(TransactionEndInfo()),
                Optional(fmt::format(fmt::runtime(unsupported), "end transaction")));
  }
}

TEST(CommandFormatters, vector_words_connections_and_raw_telnet_values_are_written_as_styled) {
  auto matlabFormatter = makeApiCommandFormatter(LOG_STYLE_MATLAB);
  // An empty host is kept as an empty quoted argument, so the port and the level stay in their
  // places.
  EXPECT_THAT(matlabFormatter->format(ConnectServerInfo("", 8004, QV_API_LEVEL6)),
              Optional(std::string("qvDAQ('connect', '', 8004, 6);")));
  // The word for a vector joins the element type and the number of elements: uint16 and 16 give
  // vector_uint16_16.
  EXPECT_THAT(matlabFormatter->format(SetVectorInfo("/dev1234/awgs/0/waveform/waves/0",
                                                    {QV_VECTOR_ELEMENT_TYPE_UINT16, 16})),
              Optional(std::string(
                  "qvDAQ('setVector', '/dev1234/awgs/0/waveform/waves/0', vector_uint16_16);")));

  auto telnetFormatter = makeApiCommandFormatter(LOG_STYLE_TELNET);
  // An element type without a name, here 9, is written as "unknown" while the count is kept, so
  // the record still gives a complete line.
  EXPECT_THAT(telnetFormatter->format(SetVectorInfo("/dev1234/awgs/0/waveform/waves/0",
                                                    {QVVectorElementType_enum(9), 1024})),
              Optional(std::string("set /dev1234/awgs/0/waveform/waves/0 vector_unknown_1024")));
  // Telnet has no quoting: what a value holds goes into the line as it is.
  EXPECT_THAT(telnetFormatter->format(SetStringInfo("/dev1234/system/name", "a b\nc")),
              Optional(std::string("set /dev1234/system/name a b\nc")));

  auto toolkitFormatter = makeApiCommandFormatter(LOG_STYLE_TOOLKIT);
  // The integer 1000 is converted to double by the record and gets the usual eight decimals.
  // Without deep=True it differs from the synchronous set in the table.
  EXPECT_THAT(toolkitFormatter->format(SetDoubleInfo("/dev1234/demods/0/rate", 1000)),
              Optional(std::string("session.devices['dev1234'].demods[0].rate(1000.00000000)")));
  // Level 1 gives the same statement as level 6 in the table, because this style does not write
  // the level.
  EXPECT_THAT(toolkitFormatter->format(ConnectServerInfo("127.0.0.1", 8004, QV_API_LEVEL1)),
              Optional(std::string("session = Session('127.0.0.1', 8004)")));
}

TEST(CommandFormatters, unknown_style_falls_back_to_telnet_with_an_error_record) {
  // The order matters: the captures are destroyed in reverse, the records first and the logger
  // reset last. Logging has to be initialised before the record capture is set up.
  test::LoggerReset reset;
  test::ClogCapture console;
  ASSERT_TRUE(logging::initLogs("cmdlogTest", "", false));
  test::RecordCapture records;

  auto known = makeApiCommandFormatter(LOG_STYLE_TELNET);
  // A known style logs nothing, so the record found below can only come from the unknown one.
  EXPECT_TRUE(records.records().empty());

  // The number 7 stands for no style. The factory still returns a usable formatter and reports the
  // problem through the log instead of failing.
  auto fallback = makeApiCommandFormatter(7);
  const auto captured = records.records();
  // Stops the test unless there is exactly one record, as captured[0] is read next.
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].severity, logging::Severity::error);
  EXPECT_EQ(captured[0].message, "Unknown format type for logger. Will fall back to default.");
  // Both a statement and the header are checked, to show that the fallback is the Telnet style
  // throughout and not only in one of its methods.
  EXPECT_THAT(fallback->format(SetDoubleInfo("/dev1234/demods/0/rate", 0.5)),
              Optional(std::string("set /dev1234/demods/0/rate 0.50000000")));
  EXPECT_THAT(fallback->header(), MatchesRegex("# Log sequence recorded on .*"));
}

TEST(CommandFormatters, licence_code_is_written_as_stars_in_every_style) {
  constexpr std::string_view path = "/dev1234/features/code";
  // The same text goes in through the string and byte records, plain, synchronous and
  // transactional, since each is a record type of its own and has to hide the value itself or
  // through the formatter.
  const std::vector<std::shared_ptr<ApiCommandInfo>> sets = {
      std::make_shared<SetStringInfo>(path, "SECRET"),
      std::make_shared<SyncSetStringInfo>(path, "SECRET"),
      std::make_shared<SetByteInfo>(path, "SECRET"),
      std::make_shared<SyncSetByteInfo>(path, "SECRET"),
      std::make_shared<TransactionalSetByteInfo>(path, "SECRET"),
  };
  // Relies on the styles being numbered from 0 up to LOG_STYLE_TOOLKIT. A style with a higher
  // number needs this bound raised here and in the next test.
  for (unsigned style = 0; style <= LOG_STYLE_TOOLKIT; ++style) {
    auto formatter = makeApiCommandFormatter(style);
    // Opens a transaction so that the transactional record is formatted in its proper place. The
    // returned text is not needed.
    formatter->format(TransactionBeginInfo());
    std::string all;
    for (const auto& set : sets) {
      // A formatter may return no text for a record; value_or turns that into an empty line, so
      // the joined text can still be searched.
      all += formatter->format(*set).value_or("") + "\n";
    }
    all += formatter->format(TransactionEndInfo()).value_or("");
    // The search runs over the joined output of all the sets, which is also printed on failure so
    // that the offending line can be found.
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    EXPECT_NE(all.find("***"), std::string::npos) << all;
  }
}

TEST(CommandFormatters, licence_code_set_as_a_number_or_vector_is_written_as_stars_in_every_style) {
  constexpr std::string_view path = "/dev1234/features/code";
  // The same path set through the record types that hold no text. In the vector records the number
  // is the element count, because VectorParams holds only a type and a count, and the count is
  // part of the word written for a vector.
  const std::vector<std::shared_ptr<ApiCommandInfo>> sets = {
      std::make_shared<SetIntInfo>(path, 987654321),
      std::make_shared<SyncSetIntInfo>(path, 987654321),
      std::make_shared<SetDoubleInfo>(path, 987654321.0),
      std::make_shared<SyncSetDoubleInfo>(path, 987654321.0),
      std::make_shared<SetComplexInfo>(path, std::complex<double>(987654321.0, 987654321.0)),
      std::make_shared<SetVectorInfo>(path, VectorParams{QV_VECTOR_ELEMENT_TYPE_UINT8, 987654321}),
      std::make_shared<TransactionalSetIntInfo>(path, 987654321),
      std::make_shared<TransactionalSetDoubleInfo>(path, 987654321.0),
      std::make_shared<TransactionalSetComplexInfo>(path, std::complex<double>(987654321.0, 0)),
      std::make_shared<TransactionalSetVectorInfo>(path, VectorParams{QV_VECTOR_ELEMENT_TYPE_UINT8, 987654321}),
  };
  for (unsigned style = 0; style <= LOG_STYLE_TOOLKIT; ++style) {
    auto formatter = makeApiCommandFormatter(style);
    // As above, the transactional sets are formatted between a begin and an end, together with the
    // plain ones.
    formatter->format(TransactionBeginInfo());
    std::string all;
    for (const auto& set : sets) {
      all += formatter->format(*set).value_or("") + "\n";
    }
    all += formatter->format(TransactionEndInfo()).value_or("");
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    EXPECT_NE(all.find("***"), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace vornak
