// Statements, declarations, variables, user functions and calls of the evaluator.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <new>

#include <boost/numeric/conversion/cast.hpp>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

namespace {

// The built-ins name a wave as the wave table knows it; where the user named it by a variable,
// the message says that name instead of one the user never wrote.
std::string inUserWords(std::string text, const EvalResultValues& values,
                        const std::vector<std::string>& written) {
  // The two lists are paired by position, so a name list of another length can't be matched and
  // the text goes back unchanged.
  if (values.size() != written.size()) {
    return text;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An empty written entry means there is no user name to put in, so the table's name stays in
    // the message.
    if (values[i].varType != VAR_TYPE_WAVE || written[i].empty()) {
      continue;
    }
    // The quotes are part of the search key: with a table name w1, 'w1' is replaced while 'w10' is
    // left alone.
    const std::string table = "'" + values[i].value.toString() + "'";
    const std::string user = "'" + written[i] + "'";
    // The search resumes behind the inserted name. Where the user's name equals the table's name,
    // searching again from the same place would find the replacement forever.
    for (auto at = text.find(table); at != std::string::npos; at = text.find(table, at + user.size())) {
      text.replace(at, table.size(), user);
    }
  }
  return text;
}

// A built-in could not take a number as the sequencer's 32-bit number: the argument that is
// out of that range, where one is, in the words of message 93.
std::string outOfRangeText(const std::string& function, const EvalResultValues& values,
                           const boost::numeric::bad_numeric_cast& failure) {
  // The exception's type gives the direction of the overflow; it is needed only for the fallback
  // text at the end, when no single argument can be named.
  const bool positive = dynamic_cast<const boost::numeric::positive_overflow*>(&failure) != nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& value = values[i].value;
    if (value.tag() != Value::DOUBLE) {
      continue;
    }
    const double x = value.toDouble();
    // The window spans the signed and unsigned 32-bit ranges together, fractions included:
    // 4294967295.9 passes, 4294967296.0 is reported. The test is negated so that NaN, which fails
    // both comparisons, counts as out of range too.
    if (!(x > -2147483649.0 && x < 4294967296.0)) {
      return tableMessage(93, std::to_string(i + 1), function, x > 0 ? "positive" : "negative");
    }
  }
  // Reached when no double lies outside the window, for example when 3000000000 overflows a
  // conversion to a signed 32-bit number although it fits an unsigned one.
  return function + ": a value is out of the range of the sequencer's 32-bit numbers (" +
         (positive ? "positive" : "negative") + " overflow)";
}

// An array element or declaration standing as a statement of its own: the language has no
// arrays, only the samples of a wave, read in an expression or written by an assignment.
std::string arrayStatementText(const std::shared_ptr<Expression>& array) {
  std::shared_ptr<Expression> base = array;
  // An array node keeps what it indexes as its first child, so nested array nodes are followed
  // down to the innermost base, whose name goes into the message. A missing base gives an empty
  // name.
  while (base && base->operationType == eARRAY && !base->children.empty()) {
    base = base->children.front();
  }
  const std::string name = base ? base->name : std::string();
  // A declared type on the array node marks a declaration; without one, the node is an element
  // standing alone.
  if (array->declaredType != VAR_TYPE_NOTYPE) {
    return "can't declare '" + name + "' as an array: there are no arrays, only the samples "
           "of a wave are indexed, as in w[0]";
  }
  return "'" + name + "[...]' alone does nothing: a wave's sample is read in an expression or "
         "written with '='";
}

}  // namespace

using namespace compiler_detail;

namespace {

// Moves a statement's records behind `into`, which has room for them, asking for a cancel as
// they go, and gives the emptied storage back at once: the storage of every statement of a
// long list, left for the end, takes tens of milliseconds to go in one stretch.
void moveRecords(std::vector<AsmList::Asm>& into, std::vector<AsmList::Asm>& part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    // The first ask comes before the 16th record is moved and then once per 16 records, which
    // keeps the cost of asking small beside the moves.
    if (i % 16 == 15) {
      pollCancel();
    }
    into.push_back(std::move(part[i]));
  }
  // Swapping with an empty temporary frees the storage here; clear() would empty the vector but
  // keep its capacity.
  std::vector<AsmList::Asm>().swap(part);
}

void appendText(std::string& text, const std::string& item, bool first) {
  // The caller says whether an item is the first, because the text may already hold something:
  // evalFunction starts its signature with an opening bracket, after which no comma may follow.
  if (!first) {
    text += ", ";
  }
  text += item;
}

}  // namespace

// Evaluates the statements in order, keeping each one's records apart in `parts` until join() puts
// them together, while values, texts and nodes are gathered as it goes. It stops behind the first
// statement that returned. An empty list gives an empty result, not null, so callers that test for
// null don't mistake it for a missing body.
std::shared_ptr<EvalResults> Compiler::evalStmtList(std::shared_ptr<Expression> list,
                                                    std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  NodeChain chain;
  bool firstText = true;
  const auto& children = list->children;
  // Only the program's own list lets its statements go once they are evaluated. Other lists keep
  // theirs, since a loop may evaluate its body again.
  const bool releaseEach = list.get() == programList_;
  // The statements' records, joined once at the end: a list grown record by record would
  // move every record again at each doubling and ask the allocator for ever larger blocks.
  std::vector<std::vector<AsmList::Asm>> parts;
  parts.reserve(children.size());
  std::size_t records = 0;
  // The longest part's storage is taken over when it has room for all, the parts before it
  // moving in front of its records in place: a list whose records are mostly those of one
  // statement (a long else-if chain, a switch) is not moved into a fresh block again.
  const auto join = [&] {
    // Example: parts of 2, 100 and 3 records make `records` 105. If the second has room for 105,
    // it becomes the result, the first 2 are gathered in `front` and put before it, and the last 3
    // are moved in behind. Otherwise fresh room for 105 is reserved and all three parts are moved
    // in.
    auto& into = result->asmList.asmList;
    std::size_t longest = 0;
    // Index 0 is the starting candidate, so the scan begins at 1; of equally long parts the
    // earliest wins, which leaves the fewest records to put in front.
    for (std::size_t k = 1; k < parts.size(); ++k) {
      pollCancel();
      if (parts[k].size() > parts[longest].size()) {
        longest = k;
      }
    }
    std::size_t next = 0;
    if (!parts.empty() && parts[longest].capacity() >= records) {
      into = std::move(parts[longest]);
      AsmList front;
      std::size_t before = 0;
      for (std::size_t k = 0; k < longest; ++k) {
        pollCancel();
        before += parts[k].size();
      }
      front.asmList.reserve(before);
      for (std::size_t k = 0; k < longest; ++k) {
        pollCancel();
        moveRecords(front.asmList, parts[k]);
      }
      // The second argument is the number of records still to follow: in the example above, 105 -
      // 2 - 100 = 3.
      result->asmList.prepend(std::move(front), records - before - into.size());
      // The parts up to and including the longest are already in place, so the closing loop must
      // start behind them.
      next = longest + 1;
    } else {
      result->asmList.reserveWithRoom(records);
    }
    for (; next < parts.size(); ++next) {
      pollCancel();
      moveRecords(into, parts[next]);
    }
  };
  // Said of every empty statement, made once: millions of lone semicolons fit in a text.
  std::string emptyStatement;
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Statements that make nothing (empty ones, empty blocks) take no step of their own.
    pollCancel();
    auto statement = evalStmt(children[i], scope);
    if (!statement) {
      // An empty statement (a lone semicolon) stands for nothing; the list goes on.
      if (emptyStatement.empty()) {
        emptyStatement = tableMessage(18, "statement");
      }
      warningMessage(emptyStatement, lineNr);
      if (releaseEach) {
        list->children[i].reset();
      }
      continue;
    }
    // A statement's result that nothing else holds gives its records up instead of having
    // them copied: every record of a long program would otherwise be copied once per level
    // of the lists around it.
    if (statement.use_count() == 1) {
      parts.push_back(std::move(statement->asmList.asmList));
      statement->asmList.asmList.clear();
    } else {
      parts.push_back(statement->asmList.asmList);
    }
    // This sum has to match the parts exactly: join() uses it to judge the room needed and to work
    // out how many records still follow.
    records += parts.back().size();
    result->values.insert(result->values.end(), statement->values.begin(),
                          statement->values.end());
    if (statement->returned) {
      const auto& node = children[i];
      // The warning about statements behind a return is given only when the statement is itself a
      // return and something follows it; a statement of another kind that came back with
      // `returned` set ends the list without it. The line named is that of the first statement
      // left out.
      if (node && node->operationType == eCOMMAND && node->commandType == eRETURN &&
          i + 1 < children.size()) {
        warningMessage(tableText(34), lineOf(children[i + 1], lineNr));
      }
      // The last value of the returning statement becomes the scope's return value, or 0 if it has
      // none. This overwrites what evalReturn stored there, so evalReturn must put its value on
      // its result as well.
      scope->setReturnValue(statement->values.empty() ? Value(0)
                                                      : statement->values.back().value);
      // The flag travels outward with the result, so a list around this one stops as well, and
      // evalFunction can tell whether a body returned.
      result->returned = true;
      break;
    }
    appendText(result->text, statement->text, firstText);
    firstText = false;
    chain.append(statement->node);
    result->node = chain.head;
    // The result may hold waves, so it is let go before the wave table is asked to release those
    // that nothing reaches; otherwise they would still count as held in this round.
    statement.reset();
    if (releaseEach) {
      releaseTree(list->children[i]);
    }
    wavetable->releaseUnreachable();
  }
  // An early return leaves the loop by `break` and comes here too; until this call the result has
  // no records at all.
  join();
  return result;
}

// Sends a statement to the evaluator for its kind. Null in gives null out, which evalStmtList
// reads as an empty statement. A kind with no case here, such as a bare literal, is reported and
// gives an empty result, so the statements behind it are still checked.
std::shared_ptr<EvalResults> Compiler::evalStmt(std::shared_ptr<Expression> statement,
                                                std::shared_ptr<Resources> scope) {
  if (!statement) {
    return nullptr;
  }
  // Messages raised without a line of their own use this number, so it has to be set before the
  // statement is evaluated.
  setLineNr(statement->line);
  switch (statement->operationType) {
    case eCOMMAND:
      return evalCommand(statement, scope);
    case eFUNCTION:
      return evalFunction(statement, scope);
    case eFUNCTIONCALL:
      return evalFunctionCall(statement, scope);
    case eVARIABLE:
      return evalVariable(statement, scope);
    case eOPERATOR:
      return evalOperation(statement, scope);
    case eDECLLIST:
      return evalDeclList(statement, scope);
    case eSTMTLIST:
      return evalStmtList(statement, scope);
    case eARRAY:
      errorMessage(arrayStatementText(statement), statement->line);
      return newEvalResults();
    default:
      // A statement the language has no meaning for: reported at its line like any other
      // mistake in the program.
      errorMessage("Internal compiler error: type " + str(statement->operationType) +
                       " should never appear in a statement list.",
                   statement->line);
      return newEvalResults();
  }
}

// Evaluates the items of one declaration, in order, where an item is a plain variable or an
// operator such as an assignment. An array item is reported and skipped, and the rest go on; a
// missing item or one of another kind gives a warning and ends the list, keeping what was gathered
// so far.
std::shared_ptr<EvalResults> Compiler::evalDeclList(std::shared_ptr<Expression> list,
                                                    std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  bool first = true;
  for (const auto& child : list->children) {
    std::shared_ptr<EvalResults> item;
    if (child && child->operationType == eVARIABLE) {
      item = evalVariable(child, scope);
    } else if (child && child->operationType == eOPERATOR) {
      item = evalOperation(child, scope);
    } else if (child && child->operationType == eARRAY) {
      errorMessage(arrayStatementText(child), lineOf(child, lineNr));
      continue;
    }
    if (!item) {
      warningMessage(tableMessage(18, "declaration"), lineNr);
      break;
    }
    takeRecords(result->asmList, *item);
    result->values.insert(result->values.end(), item->values.begin(), item->values.end());
    result->returned = result->returned || item->returned;
    appendText(result->text, item->text, first);
    first = false;
  }
  return result;
}

// Evaluates the arguments left to right and joins their records and values in that order.
// evalFunctionCall pairs the values with the parameters by position, so the order must hold. A
// missing argument gives a warning and ends the list there.
std::shared_ptr<EvalResults> Compiler::evalArgList(std::shared_ptr<Expression> list,
                                                   std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  // Room for one value per argument at once: a `vect` of millions grown by doublings would move
  // them all at once, tens of megabytes.
  result->values.reserve(list->children.size());
  bool first = true;
  for (const auto& child : list->children) {
    // A literal argument takes no step: a `vect` may list millions.
    pollCancel();
    auto item = evalArg(child, scope);
    if (!item) {
      warningMessage(tableMessage(18, "argument"), lineNr);
      break;
    }
    takeRecords(result->asmList, *item);
    result->values.insert(result->values.end(), item->values.begin(), item->values.end());
    result->returned = result->returned || item->returned;
    // The list names the arguments' waves by name; it holds them while it is used.
    if (item->waveform) {
      result->heldWaves.push_back(item->waveform);
    }
    result->heldWaves.insert(result->heldWaves.end(), item->heldWaves.begin(),
                             item->heldWaves.end());
    // The timing report's text of the call names its first arguments only.
    if (result->text.size() < 240) {
      appendText(result->text, item->text, first);
    } else if (!result->text.ends_with(" ...")) {
      result->text += " ...";
    }
    first = false;
  }
  return result;
}

// Like evalStmt, but for places where a value is wanted: literals and array elements are allowed
// here, while an unexpected kind is thrown as an exception instead of being reported.
std::shared_ptr<EvalResults> Compiler::evalArg(std::shared_ptr<Expression> argument,
                                               std::shared_ptr<Resources> scope) {
  if (!argument) {
    return nullptr;
  }
  setLineNr(argument->line);
  switch (argument->operationType) {
    case eCOMMAND:
      return evalCommand(argument, scope);
    case eFUNCTIONCALL:
      return evalFunctionCall(argument, scope);
    case eVARIABLE:
      return evalVariable(argument, scope);
    case eOPERATOR:
      return evalOperation(argument, scope);
    case eARRAY:
      return evalArray(argument, scope);
    case eVALUE:
      return evalValue(argument);
    default:
      throw CompilerException("Internal compiler error: type " + str(argument->operationType) +
                              " should never appear in an argument list.");
  }
}

// Serves both uses and declarations. Without a declared type the name is looked up and its current
// value or register returned; with one, the name is entered in the scope first. A refusal by the
// scope becomes an error at the variable's line, and the caller still gets a result, which may
// then have no values.
std::shared_ptr<EvalResults> Compiler::evalVariable(std::shared_ptr<Expression> variable,
                                                    std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  const std::string& name = variable->name;
  result->text = name;
  try {
    switch (variable->declaredType) {
      case VAR_TYPE_NOTYPE: {
        const VarType type = scope->getVariableType(name);
        switch (type) {
          case VAR_TYPE_VAR:
            if (variable->direction != eIN && !scope->dryRun) {
              scope->checkVar(name);
            }
            // A var is handed on as a register number, not as a value: its content exists only
            // when the sequencer runs. Callers therefore have to tell `reg` from `value` by the
            // type, as evalReturn does.
            result->setValue(VAR_TYPE_VAR, scope->getRegister(name));
            break;
          case VAR_TYPE_STRING:
            result->values.assign(1, scope->readString(name, variable->direction));
            break;
          case VAR_TYPE_CONST:
            result->values.assign(1, scope->readConst(name, variable->direction));
            break;
          case VAR_TYPE_WAVE:
            result->values.assign(1, scope->readWave(name, variable->direction));
            // The value carries just the wave's name. Holding the wave itself keeps it from being
            // released before the expression that uses the name is done.
            if (auto wave = wavetable->getWaveform(result->values.front().value.toString())) {
              result->heldWaves.push_back(std::move(wave));
            }
            break;
          case VAR_TYPE_CVAR:
            result->values.assign(1, scope->readCvar(name, variable->direction));
            break;
          default:
            break;
        }
        break;
      }
      case VAR_TYPE_VAR:
        // The variable must be in the scope before its register can be asked for.
        scope->addVar(name, VAR_SUB_TYPE_NONE);
        result->setValue(VAR_TYPE_VAR, scope->getRegister(name));
        break;
      case VAR_TYPE_STRING:
        // A declared string, const or cvar gives back its type without a value; here the scope has
        // nothing assigned to it yet.
        scope->addString(name, VAR_SUB_TYPE_NONE);
        result->setValue(VAR_TYPE_STRING);
        break;
      case VAR_TYPE_CONST:
        scope->addConst(name, VAR_SUB_TYPE_NONE);
        result->setValue(VAR_TYPE_CONST);
        break;
      case VAR_TYPE_WAVE: {
        // The wave table picks the name the wave is stored under, and the scope links the user's
        // name to it. The result carries the table's name, which is why messages later go through
        // inUserWords.
        const auto waveform = wavetable->newEmptyWaveform(name);
        scope->addWave(name, waveform->name, waveform);
        result->setValue(VAR_TYPE_WAVE, Value(waveform->name));
        break;
      }
      case VAR_TYPE_CVAR:
        scope->addCvar(name, VAR_SUB_TYPE_NONE);
        result->setValue(VAR_TYPE_CVAR);
        break;
      default:
        // Types that can't be declared for a variable, such as void, end here.
        errorMessage(tableMessage(219, name), lineOf(variable, lineNr));
        break;
    }
  } catch (const ResourcesException& e) {
    errorMessage(e.what(), lineOf(variable, lineNr));
  }
  return result;
}

// Turns a literal into a value: a string without its quotes, or a number as a const.
std::shared_ptr<EvalResults> Compiler::evalValue(std::shared_ptr<Expression> value) {
  auto result = newEvalResults();
  if (value->declaredType == VAR_TYPE_STRING) {
    std::string_view text = value->name;
    // Quotes come off only as a matching pair. The size test keeps a text of one quote character
    // whole, since the same character would otherwise serve as both ends; a pair with nothing
    // between gives an empty string.
    if (text.size() >= 2 && text.front() == text.back() &&
        (text.front() == '"' || text.front() == '\'')) {
      text = text.substr(1, text.size() - 2);
    }
    if (text.size() >= Value::SHARED_TEXT_BYTES) {
      // Made once: a loop that evaluates it again copies none of its bytes.
      if (!value->literal) {
        value->literal = std::make_shared<const Value>(std::string(text));
      }
      result->setValue(VAR_TYPE_STRING, *value->literal);
    } else {
      result->setValue(VAR_TYPE_STRING, Value(std::string(text)));
    }
    result->text = shortText(text);
    return result;
  }
  result->setValue(VAR_TYPE_CONST, Value(value->value));
  // As a stream with precision 5 writes it ("%.5g"), without a stream built per literal.
  char text[32];
  // Five significant digits: 0.123456 gives 0.12346 and 1000000 gives 1e+06. The value itself
  // keeps its full precision; only the text is rounded. The buffer has ample room, as a result
  // like -1.2346e-300 takes 12 characters.
  const auto written = std::to_chars(std::begin(text), std::end(text), value->value,
                                     std::chars_format::general, 5);
  // to_chars writes no closing zero, so the end has to come from the returned pointer.
  result->text.assign(text, written.ptr);
  return result;
}

// Reads one sample while compiling. The result holds the sample as a cvar for use in an
// expression, and `arrayElement` holds the place it came from, as the waveform and position, for
// an assignment to write to.
std::shared_ptr<EvalResults> Compiler::evalArray(std::shared_ptr<Expression> array,
                                                 std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  if (array->declaredType != VAR_TYPE_NOTYPE) {
    errorMessage(arrayStatementText(array), lineOf(array, lineNr));
    return result;
  }
  if (array->children.size() != 2) {
    return result;
  }
  const auto wave = evaluate(array->children[0], scope);
  const auto index = evaluate(array->children[1], scope);
  if (kindOf(wave) != VAR_TYPE_WAVE) {
    errorMessage(tableText(13));
    return result;
  }
  // The sample is fetched now, during compilation, so an index held in a register can't be used.
  if (!isCompileTime(kindOf(index))) {
    errorMessage(tableText(14));
    return result;
  }
  const std::string waveName = single(wave).value.toString();
  const auto waveform = wavetable->getWaveform(waveName);
  if (!waveform) {
    errorMessage(tableMessage(228, waveName));
    return result;
  }
  const double wanted = single(index).value.toDouble();
  Signal& signal = waveform->signal;
  // The index runs over the samples of all channels together: 2 channels of length 100 allow 0 to
  // 199. The cast comes before the product, so that it is formed in 64 bits.
  const std::uint64_t count = static_cast<std::uint64_t>(signal.channels) * signal.length;
  // The range is checked on the double, before toUint() sees it, so a negative or huge index is
  // refused instead of converted. The negated form refuses NaN as well.
  if (!(wanted >= 0.0 && wanted < static_cast<double>(count))) {
    errorMessage(tableText(15));
    return result;
  }
  const std::uint32_t position = single(index).value.toUint();
  // Called only once the index is known to be valid, because a wrong one can be refused from the
  // channel count and length alone. It must come before the samples are read.
  wavetable->materialise(waveform);
  // Samples may still be fewer than the length promises. Zeros fill the gap, so `position` lies
  // inside the vector, and the markers are grown along with the samples.
  if (signal.samples.size() < count) {
    signal.samples.resize(count, 0.0);
    signal.markers.resize(count, 0);
  }
  result->setValue(VAR_TYPE_CVAR, Value(signal.samples[position]));
  result->text = wave->text + "[" + index->text + "]";
  auto element = newEvalResults();
  element->setValue(VAR_TYPE_WAVE, VAR_SUB_TYPE_VECT, Value(position));
  element->waveform = waveform;
  element->text = wave->text;
  result->arrayElement = element;
  result->waveform = waveform;
  return result;
}

// Sends a command to its evaluator. A break or continue that arrives here is reported and gives an
// empty result, so the code behind it is still checked; a case that arrives here is thrown and
// ends that evaluation.
std::shared_ptr<EvalResults> Compiler::evalCommand(std::shared_ptr<Expression> command,
                                                   std::shared_ptr<Resources> scope) {
  switch (command->commandType) {
    case eIF:
      return evalIf(command, scope);
    case eIFELSE:
      return evalIfElse(command, scope);
    case eSWITCH:
      return evalSwitch(command, scope);
    case eCASE:
      throw CompilerException(tableText(29));
    case eFOR:
      return evalFor(command, scope);
    case eWHILE:
      return evalWhile(command, scope);
    case eDOWHILE:
      return evalDoWhile(command, scope);
    case eREPEAT:
      return evalRepeat(command, scope);
    case eCONDEXPR:
      return evalCondExpression(command, scope);
    case eCONTINUE:
      errorMessage(tableMessage(208, "continue"), lineOf(command, lineNr));
      return newEvalResults();
    case eBREAK:
      errorMessage(tableMessage(208, "break"), lineOf(command, lineNr));
      return newEvalResults();
    case eRETURN:
      return evalReturn(command, scope);
    case eNEG:
      return evalNeg(command, scope);
    case ePOS:
      return evalPos(command, scope);
    case eINV:
      return evalInv(command, scope);
    case eNOT:
      return evalNot(command, scope);
    case eNOCMD:
      errorMessage(tableText(33), lineNr);
      return newEvalResults();
    default:
      return newEvalResults();
  }
}

// Registers a user function and evaluates its body once. The children are, in order: head,
// parameters, body and return type. The body of main is placed in the result at once; for another
// function the body is stored and this evaluation serves to find mistakes, its records being
// dropped. The code of such a function arises in evalFunctionCall, anew for each call.
std::shared_ptr<EvalResults> Compiler::evalFunction(std::shared_ptr<Expression> definition,
                                                    std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  if (definition->children.empty()) {
    errorMessage(tableText(68));
    return result;
  }
  const auto& head = definition->children[0];
  std::string name;
  // The name sits in the head's first child, or in the head itself when it has no usable child.
  if (head && !head->children.empty() && head->children[0]) {
    name = head->children[0]->name;
  } else if (head) {
    name = head->name;
  }
  // evalFunctionCall looks among the user's functions first, so a function with a built-in's name
  // would hide the built-in.
  if (customFunctions->functionExists(name)) {
    errorMessage(tableMessage(72, name));
    return result;
  }
  const auto params = definition->children.size() > 1 ? definition->children[1] : nullptr;
  const auto body = definition->children.size() > 2 ? definition->children[2] : nullptr;
  const auto typeNode = definition->children.size() > 3 ? definition->children[3] : nullptr;

  // The parameter types, joined by a comma and a space, in brackets. evalFunctionCall writes the
  // types of its arguments in the same form to find the function, so the two must be changed
  // together.
  std::string signature = "(";
  if (params) {
    if (params->operationType == ePARAMLIST) {
      bool first = true;
      for (const auto& param : params->children) {
        if (param) {
          appendText(signature, str(param->declaredType), first);
          first = false;
        }
      }
    } else {
      // A single parameter may stand without a list around it.
      signature += str(params->declaredType);
    }
  }
  signature += ")";
  const VarType returnType = typeNode ? typeNode->declaredType : VAR_TYPE_VOID;

  std::shared_ptr<Resources::Function> function;
  try {
    function = scope->addFunction(name, signature, returnType);
  } catch (const ResourcesException& e) {
    errorMessage(e.what());
    return result;
  }
  try {
    function->addArguments(params);
  } catch (const ResourcesException& e) {
    errorMessage(e.what(), lineOf(params, lineNr));
    return result;
  }
  // Made once for two cases: a definition without a body, and a body whose evaluation gives
  // nothing.
  const std::string emptyText = tableMessage(57, str(returnType), name, signature);
  if (!body) {
    warningMessage(emptyText);
    return result;
  }
  function->scope->updateParent(scope);
  std::shared_ptr<EvalResults> bodyResult;
  if (name == "main") {
    // A return in main ends the program's main code: it branches behind the body.
    const std::string endLabel = Resources::newLabel("ret");
    // evalReturn branches to the last label on this stack. It is taken off again on both ways out,
    // so that an exception doesn't leave it there for later code.
    returnLabels.push_back(endLabel);
    try {
      bodyResult = evaluate(body, function->scope);
    } catch (...) {
      returnLabels.pop_back();
      throw;
    }
    returnLabels.pop_back();
    if (bodyResult) {
      mainNode = bodyResult->node;
      result->asmList.append(bodyResult->asmList);
      // The label has to follow the body's records, as the returns inside branch forward to it.
      result->asmList.append(asmCommands->asmLabel(endLabel));
    }
  } else {
    ReportLock lock(timingReport);
    function->addBody(body);
    // The body is checked once here; each call evaluates its own copy with no return label
    // of an enclosing call visible.
    std::vector<std::string> savedLabels;
    // With the stack empty, evalReturn emits no branch for a return standing directly in this
    // body. Calls inside the body still push and remove labels of their own.
    savedLabels.swap(returnLabels);
    // A destructor does the restoring, so the enclosing labels come back and the flag is cleared
    // even when the evaluation throws.
    struct Restore {
      Compiler& compiler;
      std::vector<std::string>& labels;
      ~Restore() {
        compiler.inFunctionDefinition = false;
        compiler.returnLabels.swap(labels);
      }
    } restore{*this, savedLabels};
    inFunctionDefinition = true;
    bodyResult = evaluate(body, function->scope);
  }
  if (!bodyResult) {
    warningMessage(emptyText);
    return newEvalResults();
  }
  // A function with a return type must have reached a return in this one evaluation; evalStmtList
  // passes that flag up from the body.
  if (returnType != VAR_TYPE_VOID && !bodyResult->returned) {
    errorMessage(tableMessage(69, name, str(returnType)), lineOf(definition, lineNr));
    return newEvalResults();
  }
  return result;
}

// Delivers a return value in the form the function's type asks for: a var is copied into the
// return register, while the other types are stored in the scope as values known during
// compilation. A branch to the innermost return label follows, if there is one. A value of the
// wrong kind is reported and gives a result without the `returned` flag.
std::shared_ptr<EvalResults> Compiler::evalReturn(std::shared_ptr<Expression> statement,
                                                  std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  const auto valueNode = statement->children.empty() ? nullptr : statement->children[0];
  if (valueNode) {
    const auto value = evaluate(valueNode, scope);
    if (!value) {
      errorMessage(tableText(179));
      return result;
    }
    takeRecords(result->asmList, *value);
    result->text = "return " + value->text;
    // The value's records now belong to the return, whose own element, added at the end, stands
    // for both in the timing report.
    timingReport.removeElement(value->elementId);
    const VarType returnType = scope->getReturnType();
    const VarType kind = kindOf(value);
    switch (returnType) {
      case VAR_TYPE_VAR:
        if (kind == VAR_TYPE_VAR) {
          // ADDI with 0 added serves as a copy. With a variable in register 3, `return a` gives
          // ADDI(ret, 3, 0); for a constant, `return 5` gives ADDI(ret, 0, 5), with 0 in place of
          // the source register.
          result->asmList.append(asmCommands->ADDI(scope->getReturnReg(), single(value).reg, 0));
        } else if (isCompileTime(kind)) {
          result->asmList.append(asmCommands->ADDI(scope->getReturnReg(), 0, single(value).value));
        } else {
          errorMessage(tableMessage(178, str(returnType), str(kind)));
          return newEvalResults();
        }
        break;
      case VAR_TYPE_CONST:
      case VAR_TYPE_CVAR:
      case VAR_TYPE_STRING:
        // A string function takes a string and nothing else; const and cvar functions both take
        // whatever isCompileTime accepts.
        if ((returnType == VAR_TYPE_STRING && kind == VAR_TYPE_STRING) ||
            (returnType != VAR_TYPE_STRING && isCompileTime(kind))) {
          // The value is stored twice on purpose: evalStmtList sets the scope's return value again
          // from this result's last value, and would put 0 there if the result had none.
          result->setValue(single(value).value);
          scope->setReturnValue(single(value).value);
        } else {
          errorMessage(tableMessage(178, str(returnType), str(kind)));
          return newEvalResults();
        }
        break;
      case VAR_TYPE_WAVE:
        if (kind == VAR_TYPE_WAVE) {
          result->setValue(single(value).value);
          scope->setReturnValue(single(value).value);
        } else if (kind == VAR_TYPE_STRING && single(value).varSubType != VAR_SUB_TYPE_ARG) {
          const std::string waveName = single(value).value.toString();
          if (wavetable->waveformExists(waveName)) {
            result->setValue(VAR_TYPE_WAVE, single(value).varSubType, single(value).value);
            scope->setReturnValue(single(value).value);
          } else {
            errorMessage(tableMessage(228, waveName));
          }
        } else if (kind != VAR_TYPE_STRING) {
          errorMessage(tableMessage(178, str(returnType), str(kind)));
          return newEvalResults();
        }
        break;
      case VAR_TYPE_VOID:
      case VAR_TYPE_NOTYPE:
        errorMessage(tableMessage(177, str(kind)));
        return newEvalResults();
      default:
        errorMessage(tableMessage(178, str(returnType), str(kind)));
        return newEvalResults();
    }
  } else {
    const VarType returnType = scope->getReturnType();
    // A return without a value is accepted only where the return type is void.
    if (returnType != VAR_TYPE_VOID) {
      errorMessage(tableMessage(175, str(returnType)));
      return result;
    }
    result->text = "return";
  }
  // The top label belongs to the innermost call or to main. The stack is empty while evalFunction
  // checks a body, and then the return emits no branch.
  if (!returnLabels.empty()) {
    result->asmList.append(asmCommands->BR(returnLabels.back(), false));
  }
  result->returned = true;
  const Element element(Element::inst, result->text, scope->name, lineOf(statement, lineNr));
  // The stamp comes after the branch is appended, so the branch counts towards this return in the
  // report.
  stampElement(result->asmList, element.id);
  result->elementId = element.id;
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "", false);
  return result;
}

// Calls a user function by evaluating a copy of its body in place, or else hands the evaluated
// arguments to a built-in. User functions are looked up first. A failed call is mostly reported
// and gives a result without a value, so that the program's other mistakes still come to light.
std::shared_ptr<EvalResults> Compiler::evalFunctionCall(std::shared_ptr<Expression> call,
                                                        std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  const auto nameNode = call->children.empty() ? nullptr : call->children[0];
  const std::string name = nameNode ? nameNode->name : std::string();
  const auto argsNode = call->children.size() > 1 ? call->children[1] : nullptr;

  // Asked by name alone, as the arguments haven't been evaluated yet; which function of that name
  // is meant is settled below by signature.
  if (scope->functionExists(name, "")) {
    const std::string returnLabel = Resources::newLabel("ret");
    // Calls among the arguments push and remove their own labels, so this one is on top again when
    // the body is evaluated.
    returnLabels.push_back(returnLabel);
    // Every exit but the normal end takes the label off unplaced.
    struct LabelGuard {
      std::vector<std::string>& labels;
      bool active = true;
      ~LabelGuard() {
        if (active && !labels.empty()) {
          labels.pop_back();
        }
      }
    } labelGuard{returnLabels};

    const auto args = evaluate(argsNode, scope);
    std::string signature;
    if (args) {
      signature = "(";
      bool first = true;
      for (const auto& v : args->values) {
        appendText(signature, str(v.varType), first);
        first = false;
      }
      signature += ")";
    }
    // The types must lead to one of the functions of that name; if they don't, the possible ones
    // are listed, each as a further error line.
    const auto function = scope->getFunction(name, signature);
    if (!function) {
      errorMessage(tableMessage(73, name + signature));
      for (const auto& candidate : scope->getPossibleFunctions(name)) {
        errorMessage("\t" + candidate);
      }
      return result;
    }
    // A function has one scope object for its calls, so what the last call left there must go
    // before the new arguments are entered.
    function->resetScope();
    // Read after the reset and held to the end, so that parameters, body and return value all use
    // the same scope.
    const std::shared_ptr<Resources> functionScope = function->scope;
    std::vector<std::string> parameterNames;
    if (args) {
      // The records that compute the arguments must run before the ADDIs that copy them into the
      // parameters' registers.
      appendRecordsOf(result->asmList, args);
      // Checked before the loop, which indexes the arguments by the parameters' positions.
      if (args->values.size() != function->arguments.size()) {
        errorMessage(tableMessage(74, name, function->arguments.size(), args->values.size()));
        return newEvalResults();
      }
      for (std::size_t i = 0; i < function->arguments.size(); ++i) {
        const Resources::Variable& parameter = function->arguments[i];
        const EvalResultValue& argument = args->values[i];
        parameterNames.push_back(parameter.name);
        const bool compileTime = isCompileTime(argument.varType);
        try {
          switch (parameter.type) {
            case VAR_TYPE_VAR: {
              const std::int32_t r = functionScope->getRegister(parameter.name);
              // A var is passed by copy into the parameter's own register, so changes made in the
              // body don't reach the caller's variable. A constant is loaded into that register in
              // the same way.
              result->asmList.append(compileTime ? asmCommands->ADDI(r, 0, argument.value)
                                                 : asmCommands->ADDI(r, argument.reg, 0));
              break;
            }
            case VAR_TYPE_STRING:
              if (argument.varType != VAR_TYPE_STRING) {
                errorMessage(tableMessage(67, str(argument.varType), name, parameter.name, "string"));
                return newEvalResults();
              }
              functionScope->updateString(parameter.name,
                                          argument.value.tag() == Value::STRING
                                              ? argument.value
                                              : Value(argument.value.toString()),
                                          argument.varSubType);
              break;
            case VAR_TYPE_CONST:
              if (!compileTime) {
                errorMessage(tableMessage(67, str(argument.varType), name, parameter.name, "const"));
                return newEvalResults();
              }
              functionScope->updateConst(parameter.name, argument.value.toDouble(),
                                         argument.varSubType, true);
              break;
            case VAR_TYPE_WAVE:
              if (argument.varType != VAR_TYPE_WAVE) {
                errorMessage(tableMessage(67, str(argument.varType), name, parameter.name, "wave"));
                return newEvalResults();
              }
              functionScope->updateWave(parameter.name, argument.value.toString(),
                                        argument.varSubType,
                                        wavetable->getWaveform(argument.value.toString()));
              break;
            case VAR_TYPE_CVAR:
              if (!compileTime) {
                errorMessage(tableMessage(67, str(argument.varType), name, parameter.name, "const"));
                return newEvalResults();
              }
              functionScope->updateCvar(parameter.name, argument.value.toDouble(),
                                        argument.varSubType);
              break;
            default:
              break;
          }
        } catch (const ResourcesException& e) {
          // The refused parameter is reported and the loop goes on, so further bad arguments are
          // found in the same run.
          errorMessage(e.what());
        }
      }
    }

    if (function->returnType == VAR_TYPE_VAR) {
      // The register has to be set before the body is evaluated, because evalReturn writes to it.
      // Each call asks for its own, as in f(1) + f(2), where both results are needed at once.
      functionScope->setReturnReg(Resources::getRegister());
    }
    std::shared_ptr<EvalResults> body;
    {
      // The lock ends with this block, so the call's own element further down is added without it.
      ReportLock lock(timingReport);
      const std::int32_t savedLine = lineNr;
      const bool savedInBody = inFunctionCallBody;
      inFunctionCallBody = true;
      try {
        if (function->body) {
          // A copy is evaluated because evaluation may write to the nodes, as evalValue does when
          // it stores a long literal. The stored body stays as it was for the next call.
          body = evaluate(copyExpression(function->body), functionScope);
        }
        inFunctionCallBody = savedInBody;
      } catch (CustomFunctionsValueException& e) {
        // Restored before anything else: the test below must ask whether this call itself stands
        // inside another function's body, not whether its own body was running.
        inFunctionCallBody = savedInBody;
        // A built-in in the body refused a value and named the argument. If that is one of this
        // function's parameters, the caller's own words replace it: for a parameter n called with
        // m, the message is to speak of m. Any other name is reported as it stands, at the line in
        // the body.
        const auto found =
            std::find(parameterNames.begin(), parameterNames.end(), e.argumentName());
        if (found == parameterNames.end()) {
          errorMessage(e.what());
        } else {
          const auto position = static_cast<std::size_t>(found - parameterNames.begin());
          const auto ownArguments = getListElements(argsNode, scope);
          const std::string ownText =
              position < ownArguments.size() ? ownArguments[position] : std::string();
          // Inside another function's body the renamed exception goes on to that call, which
          // translates it again; the outermost call reports it.
          if (inFunctionCallBody && !ownText.empty()) {
            e.setArgumentName(ownText);
            throw;
          }
          // Evaluating the body moved the line number into the function, so the call's line is put
          // back before the message.
          setLineNr(savedLine);
          errorMessage(e.what());
        }
        body = nullptr;
      } catch (...) {
        inFunctionCallBody = savedInBody;
        throw;
      }
    }
    if (!body) {
      return result;
    }
    result->asmList.append(body->asmList);
    result->node = body->node;

    result->text = name + "(" + (args ? args->text : std::string()) + ")";
    const Element element(Element::func, result->text, scope->name, lineOf(call, lineNr));
    // The label is appended only after this, so it carries no stamp of the call's element.
    stampElement(result->asmList, element.id);
    result->elementId = element.id;
    timingReport.closeLink(element, false);
    timingReport.addElement(element);
    timingReport.openLink(element, "", false);
    if (returnLabels.empty()) {
      // The stack is already empty here, so the guard is told not to take anything off.
      labelGuard.active = false;
      throw CompilerException(tableText(176));
    }
    result->asmList.append(asmCommands->asmLabel(returnLabels.back()));
    returnLabels.pop_back();
    labelGuard.active = false;
    // A function with a return type whose body didn't return leaves the result without a value.
    if (function->returnType == VAR_TYPE_VOID || body->returned) {
      result->setValue(function->returnType, functionScope->getReturnValue(),
                       functionScope->getReturnReg());
      if (function->returnType == VAR_TYPE_WAVE) {
        // As in evalVariable, the value names the wave and the result has to hold it.
        if (auto wave = wavetable->getWaveform(functionScope->getReturnValue().toString())) {
          result->heldWaves.push_back(std::move(wave));
        }
      }
    }
    return result;
  }

  // A built-in: registry, compile-time maths or waveform generator.
  const auto argumentScope = scope->createSubScope(name);
  const std::uint64_t errorsBefore = errorCount_;
  const auto args = evaluate(argsNode, argumentScope);
  if (errorCount_ != errorsBefore) {
    // An argument failed and said so; the call would only add a complaint about the
    // arguments it lost.
    return result;
  }
  EvalResultValues argumentValues;
  // Let go of one by one, asking about a cancel: a vect may have millions.
  const utils::ScopeExit argumentsGone([&argumentValues] { clearQuietly(argumentValues); });
  if (args) {
    appendRecordsOf(result->asmList, args);
    // Taken over, not copied, where nothing else holds the list: its values are read no more.
    if (args.use_count() == 1) {
      // Only the values are taken; the text of `args` is still needed below for the call's report
      // line.
      argumentValues = std::move(args->values);
    } else {
      argumentValues = args->values;
    }
  }
  try {
    const auto builtin = customFunctions->call(name, argumentValues, scope);
    appendRecordsOf(result->asmList, builtin);
    // The built-in's records, values, node and waveform are copied over one by one, because this
    // result already holds the records of the arguments and must keep them in front.
    result->values = builtin->values;
    result->node = builtin->node;
    result->waveform = builtin->waveform;
  } catch (const CustomFunctionsException& e) {
    errorMessage(inUserWords(e.what(), argumentValues, getListElements(argsNode, argumentScope)),
                 lineOf(nameNode, lineNr));
    return result;
  } catch (CustomFunctionsValueException& e) {
    // Within a user function's body the message would name something the caller never wrote. The
    // exception is caught by plain reference, so the name set here goes along with the bare
    // `throw` to the handler around the body above.
    if (inFunctionCallBody) {
      const auto names = getListElements(argsNode, argumentScope);
      const std::uint64_t index = e.argumentIndex();
      // Generator positions count from 1; 0 names no single argument.
      e.setArgumentName(index >= 1 && index <= names.size() ? names[index - 1] : std::string());
      throw;
    }
    errorMessage(inUserWords(e.what(), argumentValues, getListElements(argsNode, argumentScope)),
                 lineOf(call, lineNr));
    return result;
  } catch (const WavetableException& e) {
    errorMessage(e.what());
    // These types must be caught ahead of the general handler at the end, so that they end the
    // evaluation instead of becoming an ordinary error message.
    return result;
  } catch (const CompilerException&) {
    throw;
  } catch (const Exception&) {
    throw;
  } catch (const MemoryBoundException&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Not a fault of the call: the compilation ends where memory ran out.
    throw;
  } catch (const boost::numeric::bad_numeric_cast& e) {
    errorMessage(outOfRangeText(name, argumentValues, e), lineOf(call, lineNr));
    return result;
  } catch (const std::exception& e) {
    // Any other failure of a built-in is a fault in that call, not of the compiler.
    errorMessage(e.what(), lineOf(call, lineNr));
    return result;
  }
  result->text = name + "(" + (args ? args->text : std::string()) + ")";
  const Element element(Element::inst, result->text, scope->name, lineOf(call, lineNr));
  stampElement(result->asmList, element.id);
  result->elementId = element.id;
  // The description is cut at the tenth comma, so that a flat list keeps its first ten arguments:
  // a vect of 1 to 12 ends in "10 ...)". Commas inside nested calls count as well.
  if (result->waveform) {
    std::string functionText = result->text;
    std::size_t commas = 0;
    for (std::size_t i = 0; i < functionText.size(); ++i) {
      if (functionText[i] == ',' && ++commas == 10) {
        functionText = functionText.substr(0, i) + " ...)";
        break;
      }
    }
    result->waveform->description = functionText;
  }
  // The same order as after a return or a user call: close the link to this element, add the
  // element, then open the link leading on from it.
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "", false);
  return result;
}

}  // namespace vornak
