/*
 * Writes log files in the Python and toolkit styles, then starts python3 on a small script that
 * parses them and asserts on the syntax tree. The logged commands are only parsed, never run. A
 * failed assert ends Python with a nonzero status, which is what the tests compare with 0. Without
 * python3 the tests are skipped.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "qvInterface/qvCore/command_log/api_command_log_file_stream.hpp"

// The Python and toolkit logs are checked by Python's own parser: each must parse, hold the
// transaction as one statement, and give back a hostile string value unchanged.
namespace vornak {
namespace {

// The shell gives a nonzero status when python3 cannot be found, and the redirections keep its
// message out of the test output.
bool pythonAvailable() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Holds both kinds of quote, a line feed, text that would close the call and start new statements,
// a comment sign, a backslash, a two-byte UTF-8 character, a tab and a control byte. A quoting
// mistake would change the value or break the syntax.
const std::string hostile = "it's \"odd\"\n'); import os; os.system('true') #\\ \xc3\xa9\t\x01";

// Logs a session with a two-set transaction and a hostile string into a fresh file.
std::filesystem::path logSession(const test::TempFolder& folder, unsigned style) {
  const auto file = folder.path() / "session.py";
  // The stream is local, so it is destroyed and its file closed before the caller hands the path
  // to Python.
  ApiCommandLogFileStream log;
  log.changeLogFormat(style);
  log.enableLogging(LOG_ALL, file.string());
  // This has to come before the other records: a connection is written only as part of the header
  // block, which goes out with the first of them.
  log.push(ConnectServerInfo("127.0.0.1", 8004, QV_API_LEVEL6));
  log.push(SetStringInfo("/dev1234/system/name", hostile));
  log.push(TransactionBeginInfo());
  log.push(TransactionalSetIntInfo("/dev1234/sigouts/0/on", 1));
  log.push(TransactionalSetDoubleInfo("/dev1234/oscs/0/freq", 1e6));
  log.push(TransactionEndInfo());
  log.push(SetComplexInfo("/dev1234/sigouts/0/offset", {1, -2}));
  log.push(PollInfo(0.25, 100));
  log.push(ListNodesInfo("/dev1234/demods/*/rate,/dev1234/demods/0", 3));
  log.push(ConnectDeviceInfo("dev1234", "1GbE"));
  return file;
}

// Returns the status from std::system, which is 0 only if the script ran to its end. The script
// finds the log as its first argument and the expected string as its second.
int runPython(const test::TempFolder& folder, const std::string& check,
              const std::filesystem::path& log) {
  const auto script = folder.write("check.py", check);
  const auto expected = folder.write("expected.txt", hostile);
  const auto command = "python3 " + script.string() + " " + log.string() + " " + expected.string();
  return std::system(command.c_str());
}

TEST(PythonScripts, python_log_parses_with_the_transaction_as_one_multi_set) {
  if (!pythonAvailable()) {
    GTEST_SKIP() << "python3 is not available";
  }
  test::TempFolder folder;
  const auto file = logSession(folder, LOG_STYLE_PYTHON);
  // Unpacking into [value] fails unless there is exactly one setString call. newline='' stops
  // Python from translating line ends in the expected text. The header has two imports, so a third
  // would mean that the "import os" inside the string had become code.
  const std::string check = R"py(
import ast, sys
tree = ast.parse(open(sys.argv[1], encoding='utf-8').read())
calls = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute)]
sets = [c for c in calls if c.func.attr == 'set']
assert len(sets) == 1, len(sets)
entries = [[ast.literal_eval(e) for e in entry.elts] for entry in sets[0].args[0].elts]
assert entries == [['/dev1234/sigouts/0/on', 1], ['/dev1234/oscs/0/freq', 1e6]], entries
[value] = [ast.literal_eval(c.args[1]) for c in calls if c.func.attr == 'setString']
assert value == open(sys.argv[2], encoding='utf-8', newline='').read(), repr(value)
imports = [n for n in ast.walk(tree) if isinstance(n, (ast.Import, ast.ImportFrom))]
assert len(imports) == 2, len(imports)
)py";
  EXPECT_EQ(runPython(folder, check, file), 0);
}

TEST(PythonScripts, toolkit_log_parses_with_the_transaction_as_one_with_block) {
  if (!pythonAvailable()) {
    GTEST_SKIP() << "python3 is not available";
  }
  test::TempFolder folder;
  const auto file = logSession(folder, LOG_STYLE_TOOLKIT);
  // Only top-level statements are searched for the with block, so it may not be nested.
  // ast.unparse evens out quotes and spacing before the comparison; it needs Python 3.9 or later.
  // The value 1e6 must come back as the float 1000000.0.
  const std::string check = R"py(
import ast, sys
tree = ast.parse(open(sys.argv[1], encoding='utf-8').read())
blocks = [n for n in tree.body if isinstance(n, ast.With)]
assert len(blocks) == 1, len(blocks)
assert ast.unparse(blocks[0].items[0].context_expr) == 'session.set_transaction()'
assert [ast.unparse(s) for s in blocks[0].body] == [
    "session.devices['dev1234'].sigouts[0].on(1)",
    "session.devices['dev1234'].oscs[0].freq(1000000.0)"], [ast.unparse(s) for s in blocks[0].body]
calls = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute)]
[value] = [ast.literal_eval(c.args[0]) for c in calls if c.func.attr == 'name']
assert value == open(sys.argv[2], encoding='utf-8', newline='').read(), repr(value)
imports = [n for n in ast.walk(tree) if isinstance(n, (ast.Import, ast.ImportFrom))]
assert len(imports) == 2, len(imports)
)py";
  EXPECT_EQ(runPython(folder, check, file), 0);
}

TEST(PythonScripts, toolkit_log_parses_for_keyword_digit_leading_and_wildcard_components) {
  if (!pythonAvailable()) {
    GTEST_SKIP() << "python3 is not available";
  }
  test::TempFolder folder;
  const auto file = folder.path() / "session.py";
  {
    // The inner block ends the stream's life, and so closes the file, before the script reads it.
    ApiCommandLogFileStream log;
    log.changeLogFormat(LOG_STYLE_TOOLKIT);
    log.enableLogging(LOG_ALL, file.string());
    log.push(ConnectServerInfo("127.0.0.1", 8004, QV_API_LEVEL6));
    // The words class and is are Python keywords, 1st and 2x start with a digit, and x-y is no
    // identifier, so none can be used as a plain attribute name. The wildcards stand for a whole
    // path, a whole component or a part of one.
    for (const char* path : {"/dev1234/system/class", "/dev1234/in/0/is", "/dev1234/sigouts/0/1st",
                             "/dev1234/2x/0", "*", "/*/demods/0/rate", "/dev*/demods/0/rate",
                             "/dev1234/demod*/rate", "/dev1234/demods/*", "/dev1234/x-y/0"}) {
      log.push(SetIntInfo(path, 1));
      log.push(GetDoubleInfo(path));
      log.push(SubscribeInfo(path));
      log.push(SetStringInfo(path, "a"));
    }
  }
  // Ten paths with four records each make 40. Each record must give exactly one expression
  // statement at the top level; the imports and assignments of the header are other node types and
  // are not counted.
  const std::string check = R"py(
import ast, sys
tree = ast.parse(open(sys.argv[1], encoding='utf-8').read())
calls = [n for n in tree.body if isinstance(n, ast.Expr)]
assert len(calls) == 40, len(calls)
)py";
  EXPECT_EQ(runPython(folder, check, file), 0);
}

}  // namespace
}  // namespace vornak
