#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {

// One compiler scope: the variables and user functions declared in it, its child scopes, its
// control-flow state and, for a function's scope, the function's return data. Lookups climb to
// the parent and end in the predefined constants. Always held by std::shared_ptr; every
// refusal throws ResourcesException with the text of a numbered compiler message.
class Resources : public std::enable_shared_from_this<Resources> {
public:
  enum State : std::int32_t { None = 0, Loop = 1, Branch = 2, LoopedBranch = 3 };

  struct Variable {
    VarType type = VAR_TYPE_NOTYPE;
    VarSubType subType = VAR_SUB_TYPE_NONE;
    Value value;
    // -1 (or 0) when none is assigned yet.
    std::int32_t regNumber = -1;
    std::string name;
    bool initialized = false;
    // Recomputed by every getVariable: reached from or through a scope in a dry run.
    bool dryRunAccess = false;
    // What a wave variable's value names, held as long as the variable holds the name: a wave
    // no variable names may be forgotten by the wave table.
    std::shared_ptr<void> keep;
  };

  class Function;

  Resources(const std::string& name, std::weak_ptr<Resources> parent);
  virtual ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  // The record of `name` visible from here, or null; the pointer is valid until the next
  // declaration in the record's scope.
  virtual Variable* getVariable(const std::string& name);

  // Scope tree.
  std::shared_ptr<Resources> createSubScope(const std::string& name);
  void updateParent(std::shared_ptr<Resources> newParent);
  // A second run-time construct on the same scope makes it LoopedBranch, whatever it is.
  void setState(State s);

  // Return data of the nearest function scope.
  void setReturnType(VarType type) { returnType = type; }
  VarType getReturnType() const;
  Value getReturnValue() const;
  std::int32_t getReturnReg() const;
  void setReturnValue(const Value& v);
  void setReturnValue(double d);
  void setReturnReg(std::int32_t r);

  // Variable queries.
  bool variableExists(const std::string& name) const;
  bool variableExistsInScope(const std::string& name) const;
  bool variableDependsOnVar(const std::string& name) const;
  VarType getVariableType(const std::string& name);
  VarSubType getVariableSubType(const std::string& name);
  bool constIsSet(const std::string& name);

  // Declarations; a name already declared here or predefined is refused.
  void addVar(const std::string& name, VarSubType sub);
  void addString(const std::string& name, const std::string& text);
  void addString(const std::string& name, VarSubType sub);
  void addWave(const std::string& name, const std::string& waveName,
               std::shared_ptr<void> keep = nullptr);
  void addWave(const std::string& name, VarSubType sub);
  void addConst(const std::string& name, double value, VarSubType sub);
  void addConst(const std::string& name, VarSubType sub);
  void addCvar(const std::string& name, double value, VarSubType sub);
  void addCvar(const std::string& name, VarSubType sub);

  // Assignments; in a dry run they check and mark initialised but keep the value.
  void updateVar(const std::string& name);
  void updateString(const std::string& name, const Value& text, VarSubType sub);
  void updateWave(const std::string& name, const std::string& waveName, VarSubType sub,
                  std::shared_ptr<void> keep = nullptr);
  void updateCvar(const std::string& name, double value, VarSubType sub);
  void updateConst(const std::string& name, double value, VarSubType sub, bool force);

  // Reads.
  void checkVar(const std::string& name);
  EvalResultValue readString(const std::string& name, EDirection dir);
  EvalResultValue readWave(const std::string& name, EDirection dir);
  EvalResultValue readConst(const std::string& name, EDirection dir);
  EvalResultValue readCvar(const std::string& name, EDirection dir);

  // Registers and labels come from the compiling thread's counters.
  static std::int32_t getRegister();
  std::int32_t getRegister(const std::string& name);
  static std::string newLabel(const std::string& prefix);

  // User functions.
  std::shared_ptr<Function> addFunction(const std::string& name, const std::string& argString,
                                        VarType returnType);
  std::shared_ptr<Function> getFunction(const std::string& name, const std::string& argString);
  bool functionExists(const std::string& name, const std::string& argString);
  bool functionExistsInScope(const std::string& name, const std::string& argString) const;
  std::vector<std::string> getPossibleFunctions(const std::string& name);
  bool hasMain() const;
  // Lets go of the functions (their bodies and scopes) and variables this scope alone holds,
  // one by one, calling `step` between them: the scope of a long program holds a syntax tree
  // per function and a record per variable, which the destructor would free in one stretch.
  void release(void (*step)());

  // Dumps.
  std::string toString() const;
  void print() const;
  void printScopes() const;
  void printAll() const;

  std::shared_ptr<Resources> predefinedScope;
  std::string name;
  std::weak_ptr<Resources> parent;
  State state = None;
  VarType returnType = VAR_TYPE_NOTYPE;
  Value returnValue{0};
  std::int32_t returnReg = 0;
  bool dryRun = false;
  bool caseTaken = false;
  std::vector<Variable> variables;
  std::vector<std::shared_ptr<Function>> functions;
  // The child scopes still alive, in creation order: a scope whose construct has ended is
  // released by it, so an unrolled loop keeps nothing per pass.
  std::vector<std::weak_ptr<Resources>> subScopes;

private:
  // Position in `variables` of the first record of each name, for the records up to
  // `variableIndexed_`: a scope of n declarations answers lookups in constant time. An entry is
  // the position and the name's hash, eight bytes: the name itself is read from the record,
  // which a lookup reads anyway, so the index of a large scope stays small enough for the caches.
  struct IndexedName {
    std::uint32_t position;
    std::uint32_t hash;
  };
  struct NameKey {
    std::string_view name;
    std::uint32_t hash;
  };
  struct IndexHash {
    using is_transparent = void;
    std::size_t operator()(const IndexedName& entry) const { return entry.hash; }
    std::size_t operator()(const NameKey& key) const { return key.hash; }
  };
  struct IndexEqual {
    using is_transparent = void;
    const std::vector<Variable>* records;
    bool operator()(const IndexedName& a, const IndexedName& b) const {
      return a.hash == b.hash && (*records)[a.position].name == (*records)[b.position].name;
    }
    bool operator()(const NameKey& key, const IndexedName& entry) const {
      return key.hash == entry.hash && (*records)[entry.position].name == key.name;
    }
    bool operator()(const IndexedName& entry, const NameKey& key) const {
      return (*this)(key, entry);
    }
  };
  static std::uint32_t nameHash(std::string_view name);
  boost::unordered_flat_set<IndexedName, IndexHash, IndexEqual> variableIndex_{
      0, IndexHash{}, IndexEqual{&variables}};
  std::size_t variableIndexed_ = 0;
  // Position in `functions` of each function by name and overload class, and the number of
  // functions of each name: every definition and every call asks them.
  boost::unordered_flat_map<std::string, std::size_t> functionIndex_;
  boost::unordered_flat_map<std::string, std::size_t> functionNames_;
  // Live children counted at the last clean-up of `subScopes`.
  std::size_t liveSubScopes_ = 0;
  // The scope a child made by `createSubScope` lives in: a child keeps the chain above it
  // alive, as the parent no longer keeps its ended children. (A function's scope keeps no
  // such link: its defining scope holds the function.)
  std::shared_ptr<Resources> enclosing_;

  Variable* ownVariable(const std::string& name);
  const Variable* ownVariable(const std::string& name) const;
  Variable& requireVariable(const std::string& name);
  void declare(Variable variable);
  Variable& checkedUpdate(const std::string& name, VarType kind);
  EvalResultValue read(const std::string& name, EDirection dir, VarType kind);
  const Resources* functionScope() const;
  std::shared_ptr<Function> ownFunction(const std::string& name,
                                        const std::string& argString) const;
};

// One user function: its overload signature, its parameters and the scope its body runs in.
class Resources::Function : public std::enable_shared_from_this<Resources::Function> {
public:
  Function(const std::string& name, const std::string& argString, VarType returnType,
           std::weak_ptr<Resources> parent);

  void addArgument(const std::string& name, VarType kind);
  void addArguments(const std::shared_ptr<Expression>& params);
  void addBody(const std::shared_ptr<Expression>& body);
  // A fresh scope for a new call, holding exactly the parameters.
  void resetScope();
  // var, const and cvar accept each other; string and wave only themselves.
  bool sameArgString(const std::string& other) const;
  // The argument string as the overload match sees it: var, const and cvar alike, and no
  // parameters written "()" or not at all.
  static std::string overloadClass(const std::string& argString);
  bool isSame(const std::string& otherName, const std::string& otherArgString) const;

  std::string name;
  std::string argString;
  VarType returnType;
  std::vector<Resources::Variable> arguments;
  std::shared_ptr<Resources> scope;
  std::shared_ptr<Expression> body;
};

// The program's outermost scope. Building it starts the compilation's register and label
// numbering over.
class GlobalResources : public Resources {
public:
  explicit GlobalResources(const std::shared_ptr<Resources>& staticScope);
};

}  // namespace vornak
