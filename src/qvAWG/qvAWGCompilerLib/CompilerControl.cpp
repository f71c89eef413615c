// Conditions, conditionals, switch and loops of the evaluator.

#include <algorithm>
#include <optional>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"

namespace vornak {

using namespace compiler_detail;

namespace {

std::int32_t lineOf(const std::shared_ptr<Expression>& node, std::int32_t current) {
  return (node && node->line >= 0) ? node->line : current;
}

std::shared_ptr<Expression> child(const std::shared_ptr<Expression>& node, std::size_t i) {
  return i < node->children.size() ? node->children[i] : nullptr;
}

bool isBranchKind(VarType t) { return t == VAR_TYPE_VAR || isCompileTime(t); }

// Hangs a part (the nodes of an initialisation, condition, step or count) under a loop node;
// the part's head takes the record id of the node it follows.
void loopArgNodeAppend(const std::shared_ptr<Node>& loop, const std::shared_ptr<Node>& part) {
  if (!loop || !part) {
    return;
  }
  if (!loop->body) {
    loop->body = part;
    part->asmID = loop->asmID;
    return;
  }
  Node* last = loop->body.get();
  while (last->next) {
    last = last->next.get();
  }
  if (last == part.get()) {
    return;
  }
  part->asmID = last->asmID;
  last->next = part;
}

void loopBodyNodeAppend(const std::shared_ptr<Node>& loop, const std::shared_ptr<Node>& body) {
  if (!loop || !body) {
    return;
  }
  if (!loop->body) {
    loop->body = body;
    return;
  }
  Node* last = loop->body.get();
  while (last->next) {
    last = last->next.get();
  }
  if (last != body.get()) {
    last->next = body;
  }
}

// Sets a scope's dry-run flag for its lifetime and puts the old value back afterwards.
class DryRun {
public:
  DryRun(Resources& scope, bool on) : scope_(scope), saved_(scope.dryRun) { scope.dryRun = on; }
  ~DryRun() { scope_.dryRun = saved_; }
  DryRun(const DryRun&) = delete;
  DryRun& operator=(const DryRun&) = delete;

private:
  Resources& scope_;
  bool saved_;
};

}  // namespace

// ---- Branch conditions --------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::valueToBool(std::shared_ptr<EvalResults> x,
                                                   std::shared_ptr<Resources> scope) {
  if (!x) {
    return std::make_shared<EvalResults>();
  }
  if (isSingle(x) && single(x).varSubType == VAR_SUB_TYPE_BOOL) {
    return x;
  }
  auto r = std::make_shared<EvalResults>();
  r->asmList = x->asmList;
  if (!isSingle(x)) {
    errorMessage(format(17, "notype"));
    return r;
  }
  const EvalResultValue& v = single(x);
  switch (v.varType) {
    case VAR_TYPE_VAR: {
      const std::int32_t reg = Resources::getRegister();
      const std::string label = Resources::newLabel("bool");
      r->asmList.append(asmCommands->asmZero(reg));
      r->asmList.append(asmCommands->BRZ(v.reg, label, false));
      r->asmList.append(asmCommands->asmOne(reg));
      r->asmList.append(asmCommands->asmLabel(label));
      r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
      break;
    }
    case VAR_TYPE_STRING:
      r->setValue(VAR_TYPE_CONST, Value(v.value.toString().empty() ? 0 : 1));
      break;
    case VAR_TYPE_CONST:
      r->setValue(VAR_TYPE_CONST, Value(v.value.toInt() != 0 ? 1 : 0));
      break;
    case VAR_TYPE_CVAR:
      r->setValue(VAR_TYPE_CVAR, Value(v.value.toInt() != 0 ? 1 : 0));
      break;
    default:
      errorMessage(format(17, str(v.varType)));
      break;
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::invertBool(std::shared_ptr<EvalResults> x,
                                                  std::shared_ptr<Resources> scope) {
  if (!x) {
    return std::make_shared<EvalResults>();
  }
  if (!(isSingle(x) && single(x).varSubType == VAR_SUB_TYPE_BOOL)) {
    x = valueToBool(x, scope);
  }
  const VarType kind = kindOf(x);
  if (kind == VAR_TYPE_VAR) {
    const std::int32_t reg = Resources::getRegister();
    x->asmList.append(asmCommands->XNORI(reg, single(x).reg, -2));
    x->setValue(VAR_TYPE_VAR, reg);
  } else if (isCompileTime(kind)) {
    x->setValue(kind, Value(single(x).value.toInt() ^ 1));
  } else {
    errorMessage(format(16, str(kind)));
  }
  return x;
}

AsmList Compiler::jumpIfZero(std::shared_ptr<EvalResults> cond, const std::string& label) {
  AsmList list;
  if (cond->values.empty()) {
    return list;
  }
  const VarType kind = kindOf(cond);
  if (kind == VAR_TYPE_VAR) {
    list.append(asmCommands->BRZ(single(cond).reg, label, false));
  } else if (isCompileTime(kind)) {
    if (single(cond).value.toInt() == 0) {
      list.append(asmCommands->BR(label, false));
    }
  } else {
    errorMessage(message(123));
  }
  return list;
}

AsmList Compiler::jumpIfNotZero(std::shared_ptr<EvalResults> cond, const std::string& label) {
  AsmList list;
  if (cond->values.empty()) {
    return list;
  }
  const VarType kind = kindOf(cond);
  if (kind == VAR_TYPE_VAR) {
    list.append(asmCommands->BRNZ(single(cond).reg, label, false));
  } else if (isCompileTime(kind)) {
    if (single(cond).value.toInt() != 0) {
      list.append(asmCommands->BR(label, false));
    }
  } else {
    errorMessage(message(123));
  }
  return list;
}

// ---- Conditionals -------------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalIf(std::shared_ptr<Expression> node,
                                              std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string endLabel = Resources::newLabel("end");
  const auto cond = evaluate(child(node, 0), scope->createSubScope("if-args"));
  if (!cond) {
    errorMessage(format(38, "if"), lineNr);
    return result;
  }
  result->text = "if (" + cond->text + ")";
  const Element condElement(Element::cond, result->text, scope->name, lineNr);
  timingReport.removeElement(cond->elementId);
  timingReport.closeLink(condElement, false);
  timingReport.addElement(condElement);
  const Element join(Element::join, "", scope->name, 0);
  const auto ifScope = scope->createSubScope("if");
  bool firstDead = false;
  bool secondDead = false;
  const VarType kind = kindOf(cond);
  if (!isBranchKind(kind)) {
    errorMessage(format(38, "if"), lineOf(child(node, 0), lineNr));
  } else if (kind == VAR_TYPE_VAR) {
    timingReport.openLink(condElement, "true", false);
    result->asmList.append(cond->asmList);
    AsmList::Asm branch = asmCommands->asmBranchNode();
    branch.node->hasEmptyPath = true;
    result->node = branch.node;
    result->asmList.append(branch);
    result->asmList.append(jumpIfZero(cond, endLabel));
    stampElement(result->asmList, condElement.id);
    result->elementId = condElement.id;
    result->asmList.append(asmCommands->asmLabel(Resources::newLabel("if")));
    ifScope->setState(Resources::Branch);
    const auto body = evaluate(child(node, 1), ifScope->createSubScope("if-body"));
    if (body) {
      result->asmList.append(body->asmList);
      result->node->branches.push_back(body->node);
    }
    AsmList::Asm end = asmCommands->asmLabel(endLabel);
    end.timingElement = join.id;
    result->asmList.append(end);
  } else {
    const std::int32_t v = single(cond).value.toInt();
    if (v != 0) {
      const auto body = evaluate(child(node, 1), ifScope);
      if (body) {
        result->asmList.append(body->asmList);
        result->setValue(lastValueOrZero(body));
        result->node = body->node;
        result->returned = body->returned;
      }
    } else {
      secondDead = true;
    }
    timingReport.openLink(condElement, "true", v == 0);
    firstDead = v != 0;
  }
  timingReport.openLink(condElement, "false", false);
  timingReport.closeLink(join, firstDead);
  timingReport.closeLink(join, secondDead);
  timingReport.addElement(join);
  timingReport.openLink(join, "", false);
  return result;
}

std::shared_ptr<EvalResults> Compiler::evalIfElse(std::shared_ptr<Expression> node,
                                                  std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  const auto cond = evaluate(child(node, 0), scope->createSubScope("if-args"));
  if (!cond) {
    errorMessage(format(38, "if"), lineNr);
    return result;
  }
  result->text = "if (" + cond->text + ")";
  const Element condElement(Element::cond, result->text, scope->name, lineNr);
  timingReport.closeLink(condElement, false);
  timingReport.addElement(condElement);
  const Element join(Element::join, "", scope->name, 0);
  const VarType kind = kindOf(cond);
  if (!isBranchKind(kind)) {
    errorMessage(format(38, "if"), lineOf(child(node, 0), lineNr));
    timingReport.addElement(join);
    timingReport.openLink(join, "", false);
    return result;
  }
  if (kind == VAR_TYPE_VAR) {
    timingReport.openLink(condElement, "true", false);
    result->asmList.append(cond->asmList);
    const std::string ifLabel = Resources::newLabel("if");
    const std::string elseLabel = Resources::newLabel("else");
    const std::string endLabel = Resources::newLabel("end");
    AsmList::Asm branch = asmCommands->asmBranchNode();
    result->node = branch.node;
    result->asmList.append(branch);
    result->asmList.append(jumpIfZero(cond, elseLabel));
    stampElement(result->asmList, condElement.id);
    result->elementId = condElement.id;
    const auto trueScope = scope->createSubScope("if-true");
    trueScope->setState(Resources::Branch);
    const auto thenResult = evaluate(child(node, 1), trueScope->createSubScope("if-true-body"));
    timingReport.openLink(condElement, "false", false);
    const auto falseScope = scope->createSubScope("if-false");
    falseScope->setState(Resources::Branch);
    const auto elseResult = evaluate(child(node, 2), falseScope->createSubScope("if-false-body"));
    result->asmList.append(asmCommands->asmLabel(ifLabel));
    if (thenResult) {
      result->asmList.append(thenResult->asmList);
      result->node->branches.push_back(thenResult->node);
    } else {
      result->node->hasEmptyPath = true;
    }
    asmCommands->currentLine = lineOf(child(node, 0), lineNr);
    result->asmList.append(asmCommands->BR(endLabel, false));
    result->asmList.append(asmCommands->asmLabel(elseLabel));
    if (elseResult) {
      result->asmList.append(elseResult->asmList);
      result->node->branches.push_back(elseResult->node);
    } else {
      result->node->hasEmptyPath = true;
    }
    AsmList::Asm end = asmCommands->asmLabel(endLabel);
    end.timingElement = join.id;
    result->asmList.append(end);
    result->returned = thenResult && elseResult && thenResult->returned && elseResult->returned;
    timingReport.closeLink(join, false);
    timingReport.closeLink(join, false);
  } else {
    const std::int32_t v = single(cond).value.toInt();
    std::shared_ptr<EvalResults> taken;
    std::shared_ptr<EvalResults> untaken;
    if (v != 0) {
      timingReport.openLink(condElement, "false", true);
      {
        DryRun dry(*scope, true);
        untaken = evaluate(child(node, 2), scope->createSubScope("if-false"));
      }
      timingReport.openLink(condElement, "true", false);
      taken = evaluate(child(node, 1), scope->createSubScope("if-true"));
    } else {
      timingReport.openLink(condElement, "true", true);
      {
        DryRun dry(*scope, true);
        untaken = evaluate(child(node, 1), scope->createSubScope("if-true"));
      }
      timingReport.openLink(condElement, "false", false);
      taken = evaluate(child(node, 2), scope->createSubScope("if-false"));
    }
    if (taken) {
      result->asmList.append(taken->asmList);
      result->setValue(lastValueOrZero(taken));
      result->returned = taken->returned;
      result->node = taken->node;
    }
    if (inFunctionDefinition) {
      result->returned = taken && untaken && taken->returned && untaken->returned;
    }
    timingReport.closeLink(join, false);
    timingReport.closeLink(join, true);
  }
  timingReport.addElement(join);
  timingReport.openLink(join, "", false);
  return result;
}

std::shared_ptr<EvalResults> Compiler::evalCondExpression(std::shared_ptr<Expression> node,
                                                          std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  const auto cond = evaluate(child(node, 0), scope);
  if (!cond) {
    errorMessage(message(31), lineNr);
    return result;
  }
  timingReport.removeElement(cond->elementId);
  std::shared_ptr<EvalResults> first;
  std::shared_ptr<EvalResults> second;
  const VarType kind = kindOf(cond);
  if (!isBranchKind(kind)) {
    errorMessage(message(31), lineNr);
  } else if (kind == VAR_TYPE_VAR) {
    const std::string elseLabel = Resources::newLabel("else");
    const std::string endLabel = Resources::newLabel("end");
    result->asmList.append(cond->asmList);
    AsmList::Asm branch = asmCommands->asmBranchNode();
    result->node = branch.node;
    result->asmList.append(branch);
    result->asmList.append(jumpIfZero(cond, elseLabel));
    first = evaluate(child(node, 1), scope->createSubScope("if"));
    second = evaluate(child(node, 2), scope->createSubScope("else"));
    if (first) {
      timingReport.removeElement(first->elementId);
    }
    if (second) {
      timingReport.removeElement(second->elementId);
    }
    const std::int32_t reg = Resources::getRegister();
    result->setValue(VAR_TYPE_VAR, reg);
    const auto load = [&](const std::shared_ptr<EvalResults>& value) {
      if (!value) {
        return true;
      }
      const VarType valueKind = kindOf(value);
      if (valueKind == VAR_TYPE_VAR) {
        result->asmList.append(value->asmList);
        result->asmList.append(asmCommands->ADDI(reg, single(value).reg, 0));
      } else if (isCompileTime(valueKind)) {
        result->asmList.append(asmCommands->ADDI(reg, 0, single(value).value.toInt()));
      } else {
        errorMessage(format(223, str(valueKind)));
        return false;
      }
      return true;
    };
    if (!load(first)) {
      return std::make_shared<EvalResults>();
    }
    result->asmList.append(asmCommands->BR(endLabel, false));
    result->asmList.append(asmCommands->asmLabel(elseLabel));
    if (!load(second)) {
      return std::make_shared<EvalResults>();
    }
    result->asmList.append(asmCommands->asmLabel(endLabel));
  } else {
    const std::int32_t v = single(cond).value.toInt();
    std::shared_ptr<EvalResults> chosen;
    if (v != 0) {
      second = evaluate(child(node, 2), scope->createSubScope("else"));
      first = evaluate(child(node, 1), scope->createSubScope("if"));
      chosen = first;
    } else {
      first = evaluate(child(node, 1), scope->createSubScope("if"));
      second = evaluate(child(node, 2), scope->createSubScope("else"));
      chosen = second;
    }
    if (first) {
      timingReport.removeElement(first->elementId);
    }
    if (second) {
      timingReport.removeElement(second->elementId);
    }
    if (chosen) {
      if (isSingle(chosen) && single(chosen).varType == VAR_TYPE_VAR) {
        result->asmList.append(chosen->asmList);
        const std::int32_t reg = Resources::getRegister();
        result->setValue(VAR_TYPE_VAR, reg);
        result->asmList.append(asmCommands->ADDI(reg, single(chosen).reg, 0));
      } else if (isSingle(chosen)) {
        const EvalResultValue& v0 = single(chosen);
        result->setValue(v0.varType, v0.varSubType, v0.value);
      } else if (chosen->values.empty()) {
        result->setValue(VAR_TYPE_NOTYPE, Value(0));
      } else {
        result->setValue(VAR_TYPE_NOTYPE, chosen->values.back().value);
      }
    }
  }
  result->text = "(" + cond->text + ") ? " + (first ? first->text : std::string()) + " : " +
                 (second ? second->text : std::string());
  const Element element(Element::inst, result->text, scope->name, lineNr);
  stampElement(result->asmList, element.id);
  result->elementId = element.id;
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "", false);
  return result;
}

// ---- Switch -------------------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalSwitch(std::shared_ptr<Expression> node,
                                                  std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  // Entries taken by this switch are forgotten when it ends; an enclosing switch keeps its own.
  struct TakenMark {
    std::vector<const EvalResults*>& taken;
    std::size_t size;
    ~TakenMark() { taken.resize(size); }
  } takenMark{takenEntries_, takenEntries_.size()};
  const auto switchScope = scope->createSubScope("switch");
  const auto sel = evaluate(child(node, 0), switchScope);
  if (!sel) {
    errorMessage(format(38, "switch"));
    return result;
  }
  result->text = "switch (" + sel->text + ")";
  const auto cond = std::make_shared<Element>(Element::cond, result->text, scope->name, lineNr);
  timingReport.addElement(*cond);
  timingReport.closeLink(*cond, false);
  timingReport.addElement(*cond);
  const auto join = std::make_shared<Element>(Element::join, "", "global", 0);
  const VarType kind = kindOf(sel);
  if (!isBranchKind(kind)) {
    errorMessage(format(38, "switch"));
    timingReport.openLink(*join, "", false);
    timingReport.addElement(*join);
    return result;
  }
  const auto body = child(node, 1);
  const auto isCaseEntry = [](const std::shared_ptr<EvalResults>& entry) {
    return isSingle(entry) && isCompileTime(single(entry).varType);
  };

  if (isCompileTime(kind)) {
    switchScope->dryRun = true;
    if (!body) {
      warningMessage(message(209));
      return result;
    }
    const auto entries = evalCases(body, switchScope, cond, join, sel);
    timingReport.closeLink(*join, false);
    switchScope->dryRun = false;
    if (inFunctionDefinition) {
      result->returned = true;
    }
    // Selection compares whole numbers, as the entries were taken: a case 2.5 runs for 2.
    const std::int32_t selector = single(sel).value.toInt();
    std::shared_ptr<EvalResults> chosen;
    std::shared_ptr<EvalResults> fallback;
    bool defaultReturned = false;
    for (const auto& entry : entries) {
      if (isCaseEntry(entry)) {
        if (single(entry).value.toInt() == selector) {
          chosen = entry;
        }
        result->returned = result->returned && entry->returned;
      } else {
        fallback = entry;
        defaultReturned = entry->returned;
      }
    }
    const auto selected = chosen ? chosen : fallback;
    if (selected) {
      result->asmList.append(selected->asmList);
      if (selected->returned) {
        result->setValue(switchScope->getReturnValue());
        if (!inFunctionDefinition) {
          result->returned = true;
          return result;
        }
      }
      result->node = selected->node;
    }
    if (inFunctionDefinition) {
      result->returned = result->returned && defaultReturned;
    }
    return result;
  }

  switchScope->setState(Resources::Branch);
  if (!body) {
    warningMessage(message(209));
    return result;
  }
  const auto entries = evalCases(body, switchScope, cond, join, sel);
  timingReport.closeLink(*join, false);
  result->asmList.append(sel->asmList);
  stampElement(result->asmList, cond->id);
  result->elementId = cond->id;
  AsmList::Asm branch = asmCommands->asmBranchNode();
  branch.node->hasEmptyPath = true;
  result->node = branch.node;
  result->asmList.append(branch);

  AsmList dispatch;
  AsmList bodies;
  AsmList fallbackCode;
  const std::int32_t t = Resources::getRegister();
  const auto n = static_cast<std::int32_t>(entries.size());
  const std::int32_t cycles =
      (n + 1) * (Assembler::getCycles(Assembler::BRZ) + Assembler::getCycles(Assembler::ADDI)) - 4;
  dispatch.append(asmCommands->ADDI(t, 0, cycles));
  dispatch.append(asmCommands->SUSER(t, 26));
  result->returned = true;
  const std::string endLabel = Resources::newLabel("end");
  const std::int32_t selectorReg = single(sel).reg;
  const std::int32_t waitTrigger =
      scope->readConst("AWG_WAIT_TRIGGER", eOUT).value.toInt();
  bool defaultReturned = false;
  for (const auto& entry : entries) {
    const bool isDefault = !isSingle(entry) || single(entry).varType == VAR_TYPE_NOTYPE;
    if (!isDefault && !isCompileTime(single(entry).varType)) {
      errorMessage(message(23));
      continue;
    }
    const std::int32_t w = Resources::getRegister();
    AsmList code;
    if (!isDefault) {
      const std::int32_t c = single(entry).value.toInt();
      const std::int32_t r = Resources::getRegister();
      const std::string caseLabel = Resources::newLabel("case");
      dispatch.append(asmCommands->ADDI(r, selectorReg, -c));
      dispatch.append(asmCommands->BRZ(r, caseLabel, false));
      code.append(asmCommands->asmLabel(caseLabel));
    }
    code.append(asmCommands->ADDI(w, 0, waitTrigger));
    code.append(asmCommands->WTRIG(w, w));
    code.append(entry->asmList);
    code.append(asmCommands->BRZ(0, endLabel, true));
    result->node->branches.push_back(entry->node);
    if (isDefault) {
      result->node->hasEmptyPath = false;
      fallbackCode.append(code);
      defaultReturned = entry->returned;
    } else {
      bodies.append(code);
      result->returned = result->returned && entry->returned;
    }
  }
  dispatch.append(asmCommands->NOP());
  std::string defaultLabel;
  if (fallbackCode.empty()) {
    dispatch.append(asmCommands->BRZ(0, endLabel, false));
  } else {
    defaultLabel = Resources::newLabel("default");
    dispatch.append(asmCommands->BRZ(0, defaultLabel, false));
  }
  dispatch.append(bodies);
  if (!fallbackCode.empty()) {
    dispatch.append(asmCommands->asmLabel(defaultLabel));
    dispatch.append(fallbackCode);
  }
  dispatch.append(asmCommands->asmLabel(endLabel));
  result->asmList.append(dispatch);
  result->returned = result->returned && defaultReturned;
  timingReport.openLink(*join, "", false);
  timingReport.addElement(*join);
  return result;
}

std::vector<std::shared_ptr<EvalResults>> Compiler::evalCases(
    std::shared_ptr<Expression> body, std::shared_ptr<Resources> switchScope,
    std::shared_ptr<Element> cond, std::shared_ptr<Element> join,
    std::shared_ptr<EvalResults> selector) {
  std::vector<std::shared_ptr<EvalResults>> entries;
  if (body->operationType != eSTMTLIST) {
    evalCaseBody(body, entries, switchScope, cond, selector);
    return entries;
  }
  bool first = true;
  for (const auto& item : body->children) {
    const bool isCase = item && item->operationType == eCOMMAND && item->commandType == eCASE;
    if (isCase) {
      try {
        if (!first) {
          timingReport.closeLink(*join, false);
        }
        evalCaseBody(item, entries, switchScope, cond, selector);
      } catch (const CompilerException& e) {
        errorMessage(e.what());
      }
    } else {
      if (entries.empty()) {
        errorMessage(message(26));
        return entries;
      }
      const auto& last = entries.back();
      const bool taken = std::find(takenEntries_.begin(), takenEntries_.end(), last.get()) !=
                         takenEntries_.end();
      std::shared_ptr<EvalResults> statement;
      if (taken) {
        // The chosen entry runs as a whole, its further statements as its first one.
        DryRun dry(*switchScope, false);
        statement = evaluate(item, switchScope);
      } else {
        statement = evaluate(item, switchScope);
      }
      if (statement) {
        last->asmList.append(statement->asmList);
        NodeChain chain;
        chain.append(last->node);
        chain.append(statement->node);
        last->node = chain.head;
        last->returned = last->returned && statement->returned;
      }
    }
    first = false;
  }
  return entries;
}

void Compiler::evalCaseBody(std::shared_ptr<Expression> caseNode,
                            std::vector<std::shared_ptr<EvalResults>>& entries,
                            std::shared_ptr<Resources> switchScope, std::shared_ptr<Element> cond,
                            std::shared_ptr<EvalResults> selector) {
  const auto entry = evalCase(caseNode, switchScope, cond);
  const auto isDefault = [](const std::shared_ptr<EvalResults>& e) {
    return !isSingle(e) || single(e).varType == VAR_TYPE_NOTYPE;
  };
  const auto isCaseKind = [](const std::shared_ptr<EvalResults>& e) {
    return isSingle(e) && isCompileTime(single(e).varType);
  };
  for (const auto& existing : entries) {
    if (isDefault(existing) && isDefault(entry)) {
      errorMessage(message(25), lineOf(caseNode, lineNr));
      break;
    }
    if (isCaseKind(existing) && isCaseKind(entry) &&
        single(existing).value.toInt() == single(entry).value.toInt()) {
      errorMessage(format(24, single(entry).value.toInt()), lineOf(caseNode, lineNr));
      break;
    }
  }
  bool taken = true;
  if (isSingle(selector) && isCompileTime(single(selector).varType)) {
    if (isCaseKind(entry)) {
      taken = single(selector).value.toInt() == single(entry).value.toInt();
      if (taken) {
        switchScope->caseTaken = true;
      }
    } else {
      taken = !switchScope->caseTaken;
      switchScope->caseTaken = true;
    }
  }
  std::shared_ptr<EvalResults> statement;
  if (taken) {
    takenEntries_.push_back(entry.get());
    DryRun dry(*switchScope, false);
    statement = evaluate(child(caseNode, 1), switchScope);
  } else {
    statement = evaluate(child(caseNode, 1), switchScope);
  }
  if (statement) {
    if (taken) {
      entry->asmList.append(statement->asmList);
      entry->node = statement->node;
    }
    entry->returned = statement->returned;
  }
  entries.push_back(entry);
}

std::shared_ptr<EvalResults> Compiler::evalCase(std::shared_ptr<Expression> caseNode,
                                                std::shared_ptr<Resources> switchScope,
                                                std::shared_ptr<Element> cond) {
  auto entry = std::make_shared<EvalResults>();
  const std::int32_t linkId = timingReport.openLink(*cond, "", false);
  const auto constant = evaluate(child(caseNode, 0), switchScope);
  if (!constant) {
    timingReport.updateLink(linkId, "default");
    return entry;
  }
  if (kindOf(constant) != VAR_TYPE_CONST) {
    throw CompilerException(message(23));
  }
  const double x = single(constant).value.toDouble();
  const std::int32_t i = single(constant).value.toInt();
  if (x != static_cast<double>(i)) {
    warningMessage(format(28, x, i));
  }
  if (i < 0) {
    throw CompilerException(format(27, i));
  }
  timingReport.removeElement(constant->elementId);
  entry->setValue(single(constant).value);
  timingReport.updateLink(linkId, "case " + single(constant).value.toString());
  return entry;
}

// ---- Loops --------------------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::unrollPass(std::shared_ptr<Expression> body,
                                                  std::shared_ptr<Resources> loopScope,
                                                  std::shared_ptr<EvalResults> loop,
                                                  NodeChain& chain,
                                                  std::shared_ptr<EvalResults>& lastPass,
                                                  bool& ended) {
  auto pass = evaluate(body, loopScope->createSubScope("unroll"));
  if (!pass) {
    lastPass = nullptr;
    return pass;
  }
  chain.append(pass->node);
  loop->asmList.append(pass->asmList);
  lastPass = pass;
  if (pass->returned) {
    loop->setValue(lastValue(pass));
    ended = true;
  }
  return pass;
}

std::shared_ptr<EvalResults> Compiler::evalFor(std::shared_ptr<Expression> node,
                                               std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  auto loopScope = scope->createSubScope("for");
  const auto initNode = child(node, 0);
  const auto condNode = child(node, 1);
  const auto stepNode = child(node, 2);
  const auto bodyNode = child(node, 3);
  auto init = evaluate(initNode, loopScope);
  if (init) {
    result->asmList.append(init->asmList);
    timingReport.removeElement(init->elementId);
  } else {
    init = std::make_shared<EvalResults>();
  }
  const std::string forLabel = Resources::newLabel("for");
  result->asmList.append(asmCommands->asmLabel(forLabel));
  std::shared_ptr<EvalResults> cond;
  std::shared_ptr<EvalResults> step;
  {
    // Choosing the form must not change the variables around the loop: an unrolled loop
    // starts over from the state before it.
    DryRun dry(*scope, true);
    cond = evaluate(condNode, loopScope);
    if (cond) {
      timingReport.removeElement(cond->elementId);
    }
    step = evaluate(stepNode, loopScope);
    if (step) {
      timingReport.removeElement(step->elementId);
    }
  }
  const bool hadCond = cond != nullptr;
  if (!cond) {
    cond = std::make_shared<EvalResults>();
  }
  if (!step) {
    step = std::make_shared<EvalResults>();
  }
  result->text = "for (" + init->text + "; " + cond->text + "; " + step->text + ")";
  const Element element(Element::cond, result->text, scope->name, lineNr);
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "true", false);
  stampElement(result->asmList, element.id);
  result->elementId = element.id;
  std::shared_ptr<EvalResults> lastBody;

  if (isSingle(cond) && single(cond).varType == VAR_TYPE_CVAR) {
    result->asmList = AsmList();
    loopScope = scope->createSubScope("for");
    evaluate(initNode, loopScope);
    NodeChain chain;
    bool ended = false;
    std::uint64_t passes = 0;
    std::optional<ReportLock> lock;
    auto condition = cond;
    for (;;) {
      if (lastValue(condition).toDouble() == 0.0) {
        break;
      }
      unrollPass(bodyNode, loopScope, result, chain, lastBody, ended);
      if (ended) {
        break;
      }
      evaluate(stepNode, loopScope);
      if (passes > config.maxUnrollIterations) {
        errorMessage(message(120));
        return result;
      }
      ++passes;
      condition = evaluate(condNode, loopScope);
      if (!condition) {
        return result;
      }
      if (!lock) {
        lock.emplace(timingReport);
      }
    }
    result->node = chain.head;
  } else {
    const std::string bodyLabel = Resources::newLabel("body");
    const std::string endLabel = Resources::newLabel("end");
    result->asmList.append(cond->asmList);
    const AsmList jump = jumpIfZero(cond, endLabel);
    result->asmList.append(jump);
    result->asmList.append(asmCommands->asmLabel(bodyLabel));
    loopScope->setState(Resources::Loop);
    AsmList::Asm loop = asmCommands->asmLoopNode();
    loop.node->unconditionalBody = !hadCond || jump.empty();
    result->node = loop.node;
    result->asmList.append(loop);
    lastBody = evaluate(bodyNode, loopScope->createSubScope("for-body"));
    if (lastBody) {
      result->asmList.append(lastBody->asmList);
    }
    AsmList stepCode = step->asmList;
    stampElement(stepCode, -1);
    step->elementId = -1;
    result->asmList.append(stepCode);
    result->asmList.append(asmCommands->BR(forLabel, false));
    result->asmList.append(asmCommands->asmLabel(endLabel));
    loopArgNodeAppend(result->node, init->node);
    loopArgNodeAppend(result->node, cond->node);
    loopArgNodeAppend(result->node, step->node);
    loopBodyNodeAppend(result->node, lastBody ? lastBody->node : nullptr);
  }
  result->returned = lastBody && lastBody->returned;
  timingReport.closeLink(element, false);
  timingReport.openLink(element, "false", false);
  return result;
}

std::shared_ptr<EvalResults> Compiler::evalWhile(std::shared_ptr<Expression> node,
                                                 std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  const auto loopScope = scope->createSubScope("while");
  const auto condNode = child(node, 0);
  const auto bodyNode = child(node, 1);
  const auto cond = evaluate(condNode, loopScope);
  if (!cond) {
    errorMessage(format(38, "while"), lineNr);
    return result;
  }
  const std::string whileLabel = Resources::newLabel("while");
  result->asmList.append(asmCommands->asmLabel(whileLabel));
  result->asmList.append(cond->asmList);
  result->text = "while (" + cond->text + ")";
  const Element element(Element::cond, result->text, scope->name, lineNr);
  timingReport.addElement(element);
  timingReport.closeLink(element, false);
  timingReport.openLink(element, "true", false);
  std::shared_ptr<EvalResults> lastBody;

  if (isSingle(cond) && single(cond).varType == VAR_TYPE_CVAR) {
    NodeChain chain;
    bool ended = false;
    std::uint64_t passes = 0;
    std::optional<ReportLock> lock;
    auto condition = cond;
    for (;;) {
      if (lastValue(condition).toInt() == 0) {
        break;
      }
      unrollPass(bodyNode, loopScope, result, chain, lastBody, ended);
      if (ended) {
        break;
      }
      condition = evaluate(condNode, loopScope);
      if (!condition) {
        errorMessage(format(38, "while"), lineOf(condNode, lineNr));
        return result;
      }
      if (passes > config.maxUnrollIterations) {
        errorMessage(message(120));
        return result;
      }
      ++passes;
      if (!lock) {
        lock.emplace(timingReport);
      }
    }
    result->node = chain.head;
  } else {
    const std::string loopLabel = Resources::newLabel("loop");
    const std::string endLabel = Resources::newLabel("end");
    const AsmList jump = jumpIfZero(cond, endLabel);
    result->asmList.append(jump);
    stampElement(result->asmList, element.id);
    result->elementId = element.id;
    AsmList::Asm loop = asmCommands->asmLoopNode();
    loop.node->unconditionalBody = jump.empty();
    result->node = loop.node;
    result->asmList.append(loop);
    result->asmList.append(asmCommands->asmLabel(loopLabel));
    loopScope->setState(Resources::Loop);
    lastBody = evaluate(bodyNode, loopScope->createSubScope("while-body"));
    if (lastBody) {
      result->asmList.append(lastBody->asmList);
    }
    result->asmList.append(asmCommands->BR(whileLabel, false));
    result->asmList.append(asmCommands->asmLabel(endLabel));
    loopArgNodeAppend(result->node, cond->node);
    loopBodyNodeAppend(result->node, lastBody ? lastBody->node : nullptr);
  }
  result->returned = lastBody && lastBody->returned;
  timingReport.closeLink(element, false);
  timingReport.openLink(element, "false", false);
  return result;
}

std::shared_ptr<EvalResults> Compiler::evalDoWhile(std::shared_ptr<Expression> node,
                                                   std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  const auto bodyNode = child(node, 0);
  const auto condNode = child(node, 1);
  const std::string doLabel = Resources::newLabel("do");
  const std::string whileLabel = Resources::newLabel("while");
  const std::string endLabel = Resources::newLabel("end");
  result->asmList.append(asmCommands->asmLabel(doLabel));
  const Element doElement(Element::inst, "do", scope->name, lineNr);
  timingReport.closeLink(doElement, false);
  timingReport.addElement(doElement);
  timingReport.openLink(doElement, "", false);
  const auto loopScope = scope->createSubScope("dowhile");
  std::shared_ptr<EvalResults> firstCond;
  {
    DryRun dry(*loopScope, true);
    firstCond = evaluate(condNode, loopScope);
  }
  if (!firstCond) {
    errorMessage(format(38, "do/while"), lineNr);
    return result;
  }
  const bool unrolled = isSingle(firstCond) && single(firstCond).varType == VAR_TYPE_CVAR;
  if (!unrolled) {
    loopScope->setState(Resources::Loop);
  }
  const auto body = evaluate(bodyNode, loopScope->createSubScope("dowhile-body"));
  if (body) {
    result->asmList.append(body->asmList);
  }
  const auto secondCond = evaluate(condNode, loopScope);
  result->asmList.append(asmCommands->asmLabel(whileLabel));
  std::shared_ptr<EvalResults> lastBody = body;
  std::shared_ptr<EvalResults> condInUse;
  if (unrolled) {
    NodeChain chain;
    chain.append(body ? body->node : nullptr);
    bool ended = false;
    std::uint64_t passes = 0;
    std::optional<ReportLock> lock;
    auto condition = secondCond;
    for (;;) {
      if (!condition) {
        errorMessage(format(38, "do/while"), lineNr);
        return result;
      }
      if (lastValue(condition).toDouble() == 0.0) {
        break;
      }
      unrollPass(bodyNode, loopScope, result, chain, lastBody, ended);
      if (ended) {
        break;
      }
      condition = evaluate(condNode, loopScope);
      if (!condition) {
        errorMessage(format(38, "do/while"), lineNr);
        return result;
      }
      if (passes > config.maxUnrollIterations) {
        errorMessage(message(120));
        return result;
      }
      ++passes;
      if (!lock) {
        lock.emplace(timingReport);
      }
    }
    result->node = chain.head;
    condInUse = condition;
  } else {
    result->asmList.append(firstCond->asmList);
    AsmList::Asm loop = asmCommands->asmLoopNode();
    loop.node->unconditionalBody = true;
    result->node = loop.node;
    result->asmList.append(loop);
    result->asmList.append(jumpIfNotZero(firstCond, doLabel));
    result->asmList.append(asmCommands->asmLabel(endLabel));
    loopArgNodeAppend(result->node, firstCond->node);
    loopBodyNodeAppend(result->node, body ? body->node : nullptr);
    condInUse = firstCond;
  }
  result->returned = lastBody && lastBody->returned;
  result->text = "while (" + condInUse->text + ")";
  timingReport.removeElement(condInUse->elementId);
  const Element condElement(Element::cond, result->text, scope->name, lineNr);
  timingReport.closeLink(condElement, false);
  timingReport.addElement(condElement);
  timingReport.openLink(condElement, "true", false);
  timingReport.closeLink(doElement, false);
  timingReport.openLink(condElement, "false", false);
  return result;
}

std::shared_ptr<EvalResults> Compiler::evalRepeat(std::shared_ptr<Expression> node,
                                                  std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  const auto loopScope = scope->createSubScope("repeat");
  const auto bodyNode = child(node, 1);
  const auto count = evaluate(child(node, 0), loopScope);
  if (!count || !isBranchKind(kindOf(count))) {
    // Without one number the loop has nothing to count down.
    errorMessage(format(38, "repeat"), lineNr);
    return result;
  }
  const VarType kind = kindOf(count);
  if (isCompileTime(kind) && single(count).value.toInt() < 0) {
    errorMessage(message(180), lineNr);
    return result;
  }
  result->asmList.append(count->asmList);
  result->text = "repeat(" + count->text + ")";
  timingReport.removeElement(count->elementId);
  const Element element(Element::cond, result->text, scope->name, lineNr);
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "repeat", false);
  const std::int32_t counter = Resources::getRegister();
  bool possiblyZero = true;
  bool runTime = true;
  if (kind == VAR_TYPE_VAR) {
    result->asmList.append(asmCommands->ADDI(counter, single(count).reg, 0));
  } else {
    const std::uint32_t n = single(count).value.toUint();
    if (n < 2) {
      runTime = false;
    } else if (n > config.maxUnrollIterations) {
      result->asmList.append(asmCommands->ADDI(counter, 0, Value(n)));
      possiblyZero = false;
    } else {
      const std::int32_t savedLine = lineNr;
      std::shared_ptr<EvalResults> trial;
      {
        DryRun dry(*loopScope, true);
        trial = evaluate(bodyNode, loopScope->createSubScope("maybe_unroll"));
      }
      setLineNr(savedLine);
      if (!trial || trial->asmList.empty()) {
        runTime = false;
      } else {
        result->asmList.append(asmCommands->ADDI(counter, 0, Value(n)));
        possiblyZero = false;
      }
    }
  }
  std::shared_ptr<EvalResults> lastBody;
  if (runTime) {
    const std::string loopLabel = Resources::newLabel("loop");
    std::string endLabel;
    if (possiblyZero) {
      endLabel = Resources::newLabel("end");
      result->asmList.append(asmCommands->BRZ(counter, endLabel, false));
    }
    result->asmList.append(asmCommands->asmLabel(loopLabel));
    AsmList::Asm loop = asmCommands->asmLoopNode();
    loop.node->unconditionalBody = !possiblyZero;
    result->node = loop.node;
    result->asmList.append(loop);
    stampElement(result->asmList, element.id);
    result->elementId = element.id;
    loopScope->setState(Resources::Loop);
    lastBody = evaluate(bodyNode, loopScope);
    if (lastBody) {
      result->asmList.append(lastBody->asmList);
      result->setValue(lastValue(lastBody));
    }
    result->asmList.append(asmCommands->ADDI(counter, counter, -1));
    result->asmList.append(asmCommands->BRGZ(counter, loopLabel, false));
    if (possiblyZero) {
      result->asmList.append(asmCommands->asmLabel(endLabel));
    }
    loopArgNodeAppend(result->node, count->node);
    loopBodyNodeAppend(result->node, lastBody ? lastBody->node : nullptr);
  } else {
    NodeChain chain;
    bool ended = false;
    std::optional<ReportLock> lock;
    for (std::int32_t k = lastValue(count).toInt(); k > 0; --k) {
      unrollPass(bodyNode, loopScope, result, chain, lastBody, ended);
      if (!lock) {
        lock.emplace(timingReport);
      }
      if (ended) {
        break;
      }
    }
    result->node = chain.head;
  }
  result->returned = lastBody && lastBody->returned;
  timingReport.closeLink(element, false);
  timingReport.openLink(element, "done", false);
  return result;
}

}  // namespace vornak
