/*
 * Keeps the nested scopes of a program: variables with type, value and register, functions by
 * overload, and the return data of the enclosing function. A lookup tries the scope's own records,
 * then climbs the parents; for variables the predefined scope comes last. The add methods store
 * through declare, the value updates pass checkedUpdate and the typed reads share read, so the
 * rules on duplicates, types and initialization sit in a few places and throw ResourcesException
 * when broken. Registers and labels are numbered by the thread's CompileThreadState, not per
 * scope. A Function owns a scope that resetScope rebuilds from its recorded arguments.
 */
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <locale>
#include <sstream>
#include <string_view>
#include <utility>

#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

// Does not return, so callers may use a pointer right after the check that led here, and
// functionScope needs no return at its end.
template <typename... Args>
[[noreturn]] void refuse(std::int32_t id, const Args&... args) {
  throw ResourcesException(ErrorMessages::format(ErrorMessage_t(id), args...));
}

const std::int32_t MSG_CONST_MODIFIED = 32;
const std::int32_t MSG_VAR_ARGUMENT = 167;
const std::int32_t MSG_ALREADY_DEFINED = 168;
const std::int32_t MSG_RETURN_OUTSIDE_FUNCTION = 170;
const std::int32_t MSG_READ_MISMATCH = 171;
const std::int32_t MSG_WRITE_MISMATCH = 172;
const std::int32_t MSG_UNINITIALIZED = 173;
const std::int32_t MSG_UNKNOWN = 174;
const std::int32_t MSG_MODIFIED_UNDER_VAR = 223;
const std::int32_t MSG_INVALID_ARGUMENT_TYPE = 67;

std::string stateName(Resources::State state) {
  switch (state) {
    case Resources::Loop:
      return "Loop";
    case Resources::Branch:
      return "Branch";
    case Resources::LoopedBranch:
      return "LoopedBranch";
    // A scope without a state prints as an empty string.
    default:
      return "";
  }
}

// Replaces every occurrence of `from` in `text` by `to`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The predefined scope is copied from the parent once, at construction. Without a living parent it
// stays unset, and GlobalResources sets its own.
Resources::Resources(const std::string& name, std::weak_ptr<Resources> parent)
    : name(name), parent(std::move(parent)) {
  if (auto live = this->parent.lock()) {
    predefinedScope = live->predefinedScope;
  }
}

Resources::~Resources() = default;

// Takes the scope apart record by record and calls step after each, so a large scope is not torn
// down in one go. step is called unconditionally and must not be null.
void Resources::release(void (*step)()) {
  // The index holds positions in functions, which stop being valid as soon as entries are popped.
  functionIndex_.clear();
  functionNames_.clear();
  while (!functions.empty()) {
    std::shared_ptr<Function> function = std::move(functions.back());
    functions.pop_back();
    // Only the last owner takes the function apart. If someone else still holds it, just this
    // reference is dropped.
    if (function && function.use_count() == 1) {
      // The same rule for the function's scope, which may hold functions of its own and is
      // released by recursion.
      if (function->scope && function->scope.use_count() == 1) {
        function->scope->release(step);
      }
      std::vector<std::shared_ptr<Expression>> body;
      // The body is handed over separately, so that Expression::release can take it apart in steps
      // instead of it going down with the function.
      body.push_back(std::move(function->body));
      Expression::release(std::move(body), step);
    }
    function.reset();
    step();
  }
  variableIndex_.clear();
  // Has to go back to 0 with the index, otherwise ownVariable would take the first records for
  // indexed.
  variableIndexed_ = 0;
  while (!variables.empty()) {
    variables.pop_back();
    step();
  }
}

std::uint32_t Resources::nameHash(std::string_view name) {
  // The table mixes the hash again, so its low half serves.
  return static_cast<std::uint32_t>(std::hash<std::string_view>()(name));
}

// Finds a record of this scope only, or null. The returned pointer leads into variables, so
// changes made through it reach the stored record.
Resources::Variable* Resources::ownVariable(const std::string& name) {
  // More indexed than present means that records were removed. With 5 indexed and 3 left, the
  // index is emptied and all 3 are entered again.
  if (variableIndexed_ > variables.size()) {
    variableIndex_.clear();
    variableIndexed_ = 0;
  }
  // Declarations only append (a function's fresh scope takes its arguments whole), so the
  // index catches up with the records added since the last lookup; the first record of a name
  // is the one found.
  for (; variableIndexed_ < variables.size(); ++variableIndexed_) {
    variableIndex_.insert(IndexedName{static_cast<std::uint32_t>(variableIndexed_),
                                      nameHash(variables[variableIndexed_].name)});
  }
  const auto found = variableIndex_.find(NameKey{name, nameHash(name)});
  return found == variableIndex_.end() ? nullptr : &variables[found->position];
}

const Resources::Variable* Resources::ownVariable(const std::string& name) const {
  // The cast is needed because a lookup may extend the index. The variable records themselves are
  // not changed.
  return const_cast<Resources*>(this)->ownVariable(name);
}

// Finds a variable and notes in the record whether this access belongs to a dry run. The owner
// sets the flag afresh and each scope on the way back ORs in its own, so it ends up true if any
// scope from the asking one to the owner is in a dry run. The update methods read the flag right
// after the lookup.
Resources::Variable* Resources::getVariable(const std::string& name) {
  if (Variable* own = ownVariable(name)) {
    own->dryRunAccess = dryRun;
    return own;
  }
  if (auto live = parent.lock()) {
    Variable* found = live->getVariable(name);
    if (found != nullptr) {
      found->dryRunAccess = found->dryRunAccess || dryRun;
    }
    return found;
  }
  // Reached only where no parent is alive, so declared names of all outer scopes come before
  // predefined ones.
  if (predefinedScope) {
    return predefinedScope->getVariable(name);
  }
  return nullptr;
}

// Lookup for callers that cannot go on without the variable. An unknown name is reported with the
// same message as an uninitialized one.
Resources::Variable& Resources::requireVariable(const std::string& name) {
  Variable* variable = getVariable(name);
  if (variable == nullptr) {
    refuse(MSG_UNINITIALIZED, name);
  }
  return *variable;
}

// The parent lists its children weakly, so the caller has to hold the returned scope or it ends at
// once. This scope must itself be owned by a shared_ptr for shared_from_this to work.
std::shared_ptr<Resources> Resources::createSubScope(const std::string& childName) {
  auto self = shared_from_this();
  auto child = std::make_shared<Resources>(name + ":" + childName, self);
  child->enclosing_ = self;
  // Ended children are dropped once as many have piled up as were alive at the last clean-up,
  // so the list stays proportional to the children alive and costs constant time per child.
  if (subScopes.size() >= 2 * liveSubScopes_ + 16) {
    subScopes.erase(std::remove_if(subScopes.begin(), subScopes.end(),
                                   [](const std::weak_ptr<Resources>& s) { return s.expired(); }),
                    subScopes.end());
    liveSubScopes_ = subScopes.size();
  }
  subScopes.push_back(child);
  return child;
}

void Resources::updateParent(std::shared_ptr<Resources> newParent) {
  // Changes the path of later lookups only. The predefined scope taken over at construction stays
  // as it was.
  parent = newParent;
}

void Resources::setState(State s) {
  // The first call sets the state as given; a further call turns it into LoopedBranch, whatever it
  // passes.
  state = (state == None) ? s : LoopedBranch;
}

// Climbs to the nearest scope with a return type. Scopes of blocks inside a function have none and
// are passed over, so a return nested several blocks deep still reaches its function. At the top
// without a match it throws.
const Resources* Resources::functionScope() const {
  for (const Resources* scope = this; scope != nullptr;) {
    if (scope->returnType != VAR_TYPE_NOTYPE) {
      return scope;
    }
    auto live = scope->parent.lock();
    scope = live.get();
    // The chain is owned from above, so the parent outlives this walk.
  }
  refuse(MSG_RETURN_OUTSIDE_FUNCTION);
}

VarType Resources::getReturnType() const {
  return functionScope()->returnType;
}

Value Resources::getReturnValue() const {
  return functionScope()->returnValue;
}

std::int32_t Resources::getReturnReg() const {
  return functionScope()->returnReg;
}

// Climbs by recursion instead of using functionScope, because each scope on the way has its dryRun
// checked: a dry run in an inner block drops the value before it reaches the function.
void Resources::setReturnValue(const Value& v) {
  if (dryRun) {
    return;
  }
  if (returnType != VAR_TYPE_NOTYPE) {
    returnValue = v;
    return;
  }
  auto live = parent.lock();
  if (!live) {
    refuse(MSG_RETURN_OUTSIDE_FUNCTION);
  }
  live->setReturnValue(v);
}

void Resources::setReturnValue(double d) {
  setReturnValue(Value(d));
}

void Resources::setReturnReg(std::int32_t r) {
  // functionScope is const for the sake of the getters, hence the cast. Unlike the return value,
  // the register is stored in a dry run too.
  const_cast<Resources*>(functionScope())->returnReg = r;
}

// Searches the same path as getVariable but leaves the dry-run mark of the record untouched, so a
// mere query cannot affect a later update.
bool Resources::variableExists(const std::string& name) const {
  if (ownVariable(name) != nullptr) {
    return true;
  }
  if (auto live = parent.lock()) {
    return live->variableExists(name);
  }
  return predefinedScope && predefinedScope->variableExists(name);
}

// This is the test for a new declaration. A name of an outer scope may be declared again and then
// hides the outer one, but a predefined name may not.
bool Resources::variableExistsInScope(const std::string& name) const {
  return ownVariable(name) != nullptr || (predefinedScope && predefinedScope->variableExists(name));
}

// True if the owner of the variable or any scope between it and the asking one has a state. For a
// const declared in a function and assigned in a block marked Branch this gives true, and
// checkedUpdate refuses the assignment.
bool Resources::variableDependsOnVar(const std::string& name) const {
  if (ownVariable(name) != nullptr) {
    return state != None;
  }
  if (auto live = parent.lock()) {
    return live->variableDependsOnVar(name) || state != None;
  }
  return false;
}

// Goes through getVariable, so even asking for the type refreshes the dry-run mark. An unknown
// name gets its own message here.
VarType Resources::getVariableType(const std::string& name) {
  Variable* variable = getVariable(name);
  if (variable == nullptr) {
    refuse(MSG_UNKNOWN, name);
  }
  return variable->type;
}

VarSubType Resources::getVariableSubType(const std::string& name) {
  Variable* variable = getVariable(name);
  if (variable == nullptr) {
    refuse(MSG_UNKNOWN, name);
  }
  return variable->subType;
}

// Looks at the initialized flag whatever the type, and throws if the name is unknown.
bool Resources::constIsSet(const std::string& name) {
  return requireVariable(name).initialized;
}

// The duplicate check that all the add methods rely on.
void Resources::declare(Variable variable) {
  if (variableExistsInScope(variable.name)) {
    refuse(MSG_ALREADY_DEFINED, variable.name);
  }
  variables.push_back(std::move(variable));
}

void Resources::addVar(const std::string& name, VarSubType sub) {
  // declare checks this again, but its argument is built first and takes a register. Checking here
  // keeps a refused name from using one up.
  if (variableExistsInScope(name)) {
    refuse(MSG_ALREADY_DEFINED, name);
  }
  // A var owns a register from its declaration on; the other kinds start with -1. Only an argument
  // counts as initialized, since its value comes from the call.
  declare({VAR_TYPE_VAR, VAR_SUB_TYPE_NONE, Value(0), getRegister(), name,
           sub == VAR_SUB_TYPE_ARG, false, nullptr});
}

void Resources::addString(const std::string& name, const std::string& text) {
  declare({VAR_TYPE_STRING, VAR_SUB_TYPE_NONE, Value(text), -1, name, true, false, nullptr});
}

// Without a text, a string that is not an argument stays uninitialized, and reading it is refused
// until updateString has run.
void Resources::addString(const std::string& name, VarSubType sub) {
  declare({VAR_TYPE_STRING, sub, Value(std::string()), -1, name, sub == VAR_SUB_TYPE_ARG, false,
           nullptr});
}

// keep is an untyped owner stored beside the name. Whatever it points to lives at least until the
// record goes or updateWave replaces it.
void Resources::addWave(const std::string& name, const std::string& waveName,
                        std::shared_ptr<void> keep) {
  declare({VAR_TYPE_WAVE, VAR_SUB_TYPE_NONE, Value(waveName), -1, name, true, false,
           std::move(keep)});
}

void Resources::addWave(const std::string& name, VarSubType sub) {
  // Unlike a string, a wave declared without a value counts as initialized and reads as an empty
  // name.
  declare({VAR_TYPE_WAVE, sub, Value(std::string()), -1, name, true, false, nullptr});
}

// Initialized at once, so updateConst refuses a new value unless it is forced.
void Resources::addConst(const std::string& name, double value, VarSubType sub) {
  declare({VAR_TYPE_CONST, sub, Value(value), -1, name, true, false, nullptr});
}

void Resources::addConst(const std::string& name, VarSubType sub) {
  declare({VAR_TYPE_CONST, sub, Value(0), -1, name, sub == VAR_SUB_TYPE_ARG, false, nullptr});
}

void Resources::addCvar(const std::string& name, double value, VarSubType sub) {
  // Starts out like a const with a value, but updateCvar has no assign-once check.
  declare({VAR_TYPE_CVAR, sub, Value(value), -1, name, true, false, nullptr});
}

void Resources::addCvar(const std::string& name, VarSubType sub) {
  declare({VAR_TYPE_CVAR, sub, Value(0), -1, name, sub == VAR_SUB_TYPE_ARG, false, nullptr});
}

// Stores no value, only the fact that there is one: the content of a var belongs to its register.
// There is also no check for branches or loops, so a var may change inside them.
void Resources::updateVar(const std::string& name) {
  Variable& variable = requireVariable(name);
  if (variable.type != VAR_TYPE_VAR) {
    refuse(MSG_WRITE_MISMATCH, str(VAR_TYPE_VAR), str(variable.type));
  }
  variable.initialized = true;
}

// Gate for the values held in the records. The name must exist and have the expected kind, and no
// scope between here and the owner may have a state, because a single stored value cannot stand
// for both outcomes of a branch or for all passes of a loop.
Resources::Variable& Resources::checkedUpdate(const std::string& name, VarType kind) {
  Variable& variable = requireVariable(name);
  if (variable.type != kind) {
    refuse(MSG_WRITE_MISMATCH, str(kind), str(variable.type));
  }
  if (variableDependsOnVar(name)) {
    refuse(MSG_MODIFIED_UNDER_VAR, str(kind));
  }
  return variable;
}

void Resources::updateString(const std::string& name, const Value& text, VarSubType sub) {
  Variable& variable = checkedUpdate(name, VAR_TYPE_STRING);
  // A dry run leaves the stored text alone but still marks the variable as initialized, so later
  // reads in the same run are not refused.
  if (!variable.dryRunAccess) {
    variable.value = text;
    variable.subType = sub;
  }
  variable.initialized = true;
}

void Resources::updateWave(const std::string& name, const std::string& waveName, VarSubType sub,
                           std::shared_ptr<void> keep) {
  Variable& variable = checkedUpdate(name, VAR_TYPE_WAVE);
  if (!variable.dryRunAccess) {
    variable.value = Value(waveName);
    variable.subType = sub;
    // Replaced together with the name, so the object kept alive is the one passed with that name.
    variable.keep = std::move(keep);
  }
  variable.initialized = true;
}

void Resources::updateCvar(const std::string& name, double value, VarSubType sub) {
  Variable& variable = checkedUpdate(name, VAR_TYPE_CVAR);
  if (!variable.dryRunAccess) {
    variable.value = Value(value);
    variable.subType = sub;
  }
  variable.initialized = true;
}

void Resources::updateConst(const std::string& name, double value, VarSubType sub, bool force) {
  Variable& variable = checkedUpdate(name, VAR_TYPE_CONST);
  // A const takes one value: declared without one it may be assigned once, and after that only
  // with force.
  if (variable.initialized && !force) {
    refuse(MSG_CONST_MODIFIED);
  }
  if (!variable.dryRunAccess) {
    variable.value = Value(value);
    variable.subType = sub;
  }
  variable.initialized = true;
}

// Accepts an initialized variable of any type but string. Initialization is checked first, so an
// unset string is reported as uninitialized and not as a mismatch.
void Resources::checkVar(const std::string& name) {
  Variable& variable = requireVariable(name);
  if (!variable.initialized) {
    refuse(MSG_UNINITIALIZED, name);
  }
  if (variable.type == VAR_TYPE_STRING) {
    refuse(MSG_READ_MISMATCH, str(VAR_TYPE_STRING), str(VAR_TYPE_VAR));
  }
}

// Common path of the four typed reads. The type has to match exactly, so a const is not readable
// as a cvar.
EvalResultValue Resources::read(const std::string& name, EDirection dir, VarType kind) {
  Variable& variable = requireVariable(name);
  // With eIN an uninitialized variable may be read; the result then carries the value it was
  // declared with.
  if (!variable.initialized && dir != eIN) {
    refuse(MSG_UNINITIALIZED, name);
  }
  if (variable.type != kind) {
    refuse(MSG_READ_MISMATCH, str(variable.type), str(kind));
  }
  EvalResultValue result;
  result.varType = variable.type;
  result.varSubType = variable.subType;
  result.reg = -1;
  // Callers of the string and wave reads can count on a text value, so anything else is converted
  // first.
  if ((kind == VAR_TYPE_STRING || kind == VAR_TYPE_WAVE) && variable.value.tag() != Value::STRING) {
    result.value = Value(variable.value.toString());
  } else {
    result.value = variable.value;
  }
  return result;
}

EvalResultValue Resources::readString(const std::string& name, EDirection dir) {
  return read(name, dir, VAR_TYPE_STRING);
}

EvalResultValue Resources::readWave(const std::string& name, EDirection dir) {
  return read(name, dir, VAR_TYPE_WAVE);
}

EvalResultValue Resources::readConst(const std::string& name, EDirection dir) {
  return read(name, dir, VAR_TYPE_CONST);
}

EvalResultValue Resources::readCvar(const std::string& name, EDirection dir) {
  return read(name, dir, VAR_TYPE_CVAR);
}

std::int32_t Resources::getRegister() {
  // The counter belongs to the thread, so scopes of one compilation do not hand out the same
  // number independently.
  return CompileThreadState::current().takeRegister();
}

std::int32_t Resources::getRegister(const std::string& name) {
  Variable& variable = requireVariable(name);
  // Const, cvar, string and wave records start at -1 and get a register when one is first asked
  // for. It is stored, so later calls return the same number.
  if (variable.regNumber <= 0) {
    variable.regNumber = getRegister();
  }
  return variable.regNumber;
}

// With index 7 the prefix "loop" gives "loop7" and an empty prefix gives "label7".
std::string Resources::newLabel(const std::string& prefix) {
  return (prefix.empty() ? std::string("label") : prefix) +
         std::to_string(CompileThreadState::current().takeLabelIndex());
}

// Overloads that differ only in const, cvar and var count as the same function, so "(const)" after
// "(var)" is refused. The same signature in an outer scope is no obstacle and gets hidden.
std::shared_ptr<Resources::Function> Resources::addFunction(const std::string& functionName,
                                                            const std::string& argString,
                                                            VarType type) {
  if (functionExistsInScope(functionName, argString)) {
    refuse(MSG_ALREADY_DEFINED, functionName);
  }
  std::weak_ptr<Resources> self = shared_from_this();
  auto function = std::make_shared<Function>(functionName, argString, type, self);
  // The line break keeps name and argument string apart in the key. The position must be taken
  // before the push_back below, when the size is still the index of the new entry.
  functionIndex_.emplace(functionName + '\n' + Function::overloadClass(argString),
                         functions.size());
  ++functionNames_[functionName];
  functions.push_back(function);
  return function;
}

std::shared_ptr<Resources::Function> Resources::ownFunction(const std::string& functionName,
                                                            const std::string& argString) const {
  const auto found =
      functionIndex_.find(functionName + '\n' + Function::overloadClass(argString));
  // Positions stay valid because functions are only appended, and release clears the index before
  // it removes any.
  return found == functionIndex_.end() ? nullptr : functions[found->second];
}

// The nearest scope wins, even if an outer one has a function of the same overload class. The
// predefined scope is not asked.
std::shared_ptr<Resources::Function> Resources::getFunction(const std::string& functionName,
                                                            const std::string& argString) {
  if (auto own = ownFunction(functionName, argString)) {
    return own;
  }
  if (auto live = parent.lock()) {
    return live->getFunction(functionName, argString);
  }
  return nullptr;
}

bool Resources::functionExists(const std::string& functionName, const std::string& argString) {
  // An empty argument string asks for the name alone, in any overload. "()" is not empty and asks
  // for the overload without arguments.
  if (!argString.empty()) {
    return getFunction(functionName, argString) != nullptr;
  }
  if (functionNames_.count(functionName) != 0) {
    return true;
  }
  auto live = parent.lock();
  return live && live->functionExists(functionName, argString);
}

bool Resources::functionExistsInScope(const std::string& functionName,
                                      const std::string& argString) const {
  return ownFunction(functionName, argString) != nullptr;
}

std::vector<std::string> Resources::getPossibleFunctions(const std::string& functionName) {
  std::vector<std::string> possible;
  // The name count spares a pass over all functions in scopes that have none of that name.
  if (functionNames_.count(functionName) != 0) {
    for (const auto& function : functions) {
      if (function->name == functionName) {
        possible.push_back(function->name + function->argString);
      }
    }
  }
  // Overloads of outer scopes follow those of this one, so the list runs from the nearest scope
  // outward.
  if (auto live = parent.lock()) {
    auto further = live->getPossibleFunctions(functionName);
    possible.insert(possible.end(), further.begin(), further.end());
  }
  return possible;
}

bool Resources::hasMain() const {
  return functionNames_.count("main") != 0;
}

std::string Resources::toString() const {
  std::ostringstream out;
  // Keeps the number format independent of the global locale, which might use another decimal
  // sign.
  out.imbue(std::locale::classic());
  out << "scope " << name << " (" << static_cast<const void*>(this) << ", " << stateName(state)
      << (dryRun ? " L" : "") << ")\n";
  out << std::string(36, '-') << "\n";
  for (const auto& variable : variables) {
    switch (variable.type) {
      case VAR_TYPE_VAR:
        out << "v: " << variable.name << "(Reg: " << variable.regNumber << ")";
        break;
      case VAR_TYPE_STRING:
        out << "s: " << variable.name << " -> " << variable.value.toString();
        break;
      case VAR_TYPE_CONST:
        out << "c: " << variable.name << " -> " << variable.value.toDouble();
        break;
      case VAR_TYPE_WAVE:
        out << "w: " << variable.name << " -> " << variable.value.toString();
        break;
      case VAR_TYPE_CVAR:
        out << "cv:" << variable.name << " -> " << variable.value.toDouble();
        break;
      default:
        out << "?: " << variable.name;
        break;
    }
    out << "\n";
  }
  for (const auto& function : functions) {
    out << "f: " << function->name << function->argString << "\n";
  }
  out << "\n";
  return out.str();
}

void Resources::print() const {
  // Parents print first, so the output runs from the outermost scope to this one.
  if (auto live = parent.lock()) {
    live->print();
  }
  std::cout << toString();
}

void Resources::printScopes() const {
  for (const auto& weakChild : subScopes) {
    // Children are held weakly, and one that has ended is skipped.
    if (const auto child = weakChild.lock()) {
      std::cout << child->toString();
      child->printScopes();
    }
  }
}

void Resources::printAll() const {
  print();
  printScopes();
}

Resources::Function::Function(const std::string& name, const std::string& argString,
                              VarType returnType, std::weak_ptr<Resources> parent)
    : name(name),
      argString(argString),
      returnType(returnType),
      scope(std::make_shared<Resources>(name, std::move(parent))) {
  // The return type marks this scope as the place where functionScope stops climbing.
  scope->setReturnType(returnType);
}

// Enters an argument twice: in the current scope for use, and in arguments as the pattern for
// resetScope. The scope comes first and throws on a duplicate name, so a refused argument does not
// reach the pattern.
void Resources::Function::addArgument(const std::string& argumentName, VarType kind) {
  switch (kind) {
    case VAR_TYPE_VAR:
      // A var argument is known only when the program runs, so a function taking one may return
      // nothing or a var, but no value fixed during compilation.
      if (returnType != VAR_TYPE_VOID && returnType != VAR_TYPE_VAR) {
        refuse(MSG_VAR_ARGUMENT, name, str(returnType));
      }
      scope->addVar(argumentName, VAR_SUB_TYPE_ARG);
      break;
    case VAR_TYPE_STRING:
      scope->addString(argumentName, VAR_SUB_TYPE_ARG);
      break;
    case VAR_TYPE_CONST:
      scope->addConst(argumentName, VAR_SUB_TYPE_ARG);
      break;
    case VAR_TYPE_WAVE:
      scope->addWave(argumentName, VAR_SUB_TYPE_ARG);
      break;
    case VAR_TYPE_CVAR:
      scope->addCvar(argumentName, VAR_SUB_TYPE_ARG);
      break;
    default:
      refuse(MSG_INVALID_ARGUMENT_TYPE, str(kind), name, argumentName,
             "const, cvar, string, wave or var");
  }
  // The pattern holds no register and no value. In a scope rebuilt by resetScope a var argument
  // therefore gets its register from getRegister(name) on first use.
  arguments.push_back({kind, VAR_SUB_TYPE_NONE, Value(), -1, argumentName, true, false, nullptr});
}

void Resources::Function::addArguments(const std::shared_ptr<Expression>& params) {
  if (!params) {
    return;
  }
  // A single parameter arrives without a list around it and is handled by the last line. An empty
  // declaration arrives as null and adds nothing.
  if (params->operationType == ePARAMLIST) {
    for (const auto& param : params->children) {
      if (param) {
        addArgument(param->name, param->declaredType);
      }
    }
    return;
  }
  addArgument(params->name, params->declaredType);
}

void Resources::Function::addBody(const std::shared_ptr<Expression>& newBody) {
  // Stores a copy, so the function does not share the caller's root expression.
  body = copyExpression(newBody);
}

// Gives the function a fresh scope that holds only its arguments, so nothing declared in an
// earlier use remains. Parent and return data are saved first, because the old scope may be
// destroyed by the reset.
void Resources::Function::resetScope() {
  const VarType keptType = scope->returnType;
  const Value keptValue = scope->returnValue;
  const std::int32_t keptReg = scope->returnReg;
  std::shared_ptr<Resources> keptParent = scope->parent.lock();
  scope.reset();
  scope = std::make_shared<Resources>(name + argString, keptParent);
  // Assigned whole, past declare and its duplicate check, which addArgument has already applied.
  // The name index of the new scope is still empty and catches up on the first lookup.
  scope->variables = arguments;
  scope->returnType = keptType;
  scope->returnValue = keptValue;
  scope->returnReg = keptReg;
}

// Reduces an argument string to what tells overloads apart. Below 3 characters there is no
// argument, so "" and "()" fall together.
std::string Resources::Function::overloadClass(const std::string& argString) {
  if (argString.size() < 3) {
    return std::string();
  }
  // cvar has to go first: "(cvar,const)" becomes "(const,const)" and then "(var,var)". In the
  // other order cvar would end as const and no longer match var.
  return replaceAll(replaceAll(argString, "cvar", "const"), "const", "var");
}

bool Resources::Function::sameArgString(const std::string& other) const {
  return overloadClass(other) == overloadClass(argString);
}

bool Resources::Function::isSame(const std::string& otherName,
                                 const std::string& otherArgString) const {
  return otherName == name && sameArgString(otherArgString);
}

// The outermost scope has no parent, so the predefined scope is set here, and it must be set
// before sub scopes are made, since they copy it.
GlobalResources::GlobalResources(const std::shared_ptr<Resources>& staticScope)
    : Resources("global", std::weak_ptr<Resources>()) {
  predefinedScope = staticScope;
  // Acts on the state of the whole thread and not just on this object, so creating a global scope
  // also affects the numbering used by any other scope of the thread.
  CompileThreadState::current().resetScopeCounters();
}

}  // namespace vornak
