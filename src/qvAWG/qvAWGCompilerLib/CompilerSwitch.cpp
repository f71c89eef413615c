// The switch statement of the evaluator.

#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

using namespace compiler_detail;

// ---- Switch -------------------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalSwitch(std::shared_ptr<Expression> node,
                                                  std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  const auto switchScope = scope->createSubScope("switch");
  const auto sel = evaluate(child(node, 0), switchScope);
  if (!sel) {
    errorMessage(tableMessage(38, "switch"));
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
    errorMessage(tableMessage(38, "switch"));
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
      warningMessage(tableText(209));
      return result;
    }
    auto entries = evalCases(body, switchScope, cond, join, sel);
  // A case of millions of labels: its entries go one by one, asking as they go.
  const utils::ScopeExit entriesGone([&entries] { clearQuietly(entries); });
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
    warningMessage(tableText(209));
    return result;
  }
  auto entries = evalCases(body, switchScope, cond, join, sel);
  // A case of millions of labels: its entries go one by one, asking as they go.
  const utils::ScopeExit entriesGone([&entries] { clearQuietly(entries); });
  timingReport.closeLink(*join, false);
  appendRecordsOf(result->asmList, sel);
  stampElement(result->asmList, cond->id);
  result->elementId = cond->id;
  AsmList::Asm branch = asmCommands->asmBranchNode();
  branch.node->hasEmptyPath = true;
  result->node = branch.node;
  result->asmList.append(std::move(branch));

  // The dispatch, then each case's code, then the default's, in one list made once with room
  // for all of them and for the few records the statements around the switch put in front:
  // every record moves once, into its place. The dispatch is written first, so that the cases'
  // code never has to move up behind it.
  struct Target {
    bool kept = false;
    std::int32_t waitReg = 0;
    std::string label;  // empty for the default
  };
  std::vector<Target> targets(entries.size());
  const utils::ScopeExit targetsGone([&targets] { clearQuietly(targets); });
  std::size_t records = result->asmList.size() + 2 * entries.size() + 8;
  for (const auto& entry : entries) {
    pollCancel();
    records += entry->asmList.size() + 4;
  }
  AsmList code;
  code.reserveWithRoom(records);
  code.append(std::move(result->asmList));
  const std::int32_t t = Resources::getRegister();
  const auto n = static_cast<std::int32_t>(entries.size());
  const std::int32_t cycles =
      (n + 1) * (Assembler::getCycles(Assembler::BRZ) + Assembler::getCycles(Assembler::ADDI)) - 4;
  code.append(asmCommands->ADDI(t, 0, cycles));
  code.append(asmCommands->SUSER(t, 26));
  result->returned = true;
  const std::string endLabel = Resources::newLabel("end");
  const std::int32_t selectorReg = single(sel).reg;
  const std::int32_t waitTrigger =
      scope->readConst("AWG_WAIT_TRIGGER", eOUT).value.toInt();
  bool hasDefault = false;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    pollCancel();
    const auto& entry = entries[k];
    const bool isDefault = !isSingle(entry) || single(entry).varType == VAR_TYPE_NOTYPE;
    if (!isDefault && !isCompileTime(single(entry).varType)) {
      errorMessage(tableText(23));
      continue;
    }
    targets[k].kept = true;
    targets[k].waitReg = Resources::getRegister();
    if (isDefault) {
      hasDefault = true;
      continue;
    }
    const std::int32_t c = single(entry).value.toInt();
    const std::int32_t r = Resources::getRegister();
    targets[k].label = Resources::newLabel("case");
    code.append(asmCommands->ADDI(r, selectorReg, -c));
    code.append(asmCommands->BRZ(r, targets[k].label, false));
  }
  code.append(asmCommands->NOP());
  const std::string defaultLabel = hasDefault ? Resources::newLabel("default") : std::string();
  code.append(asmCommands->BRZ(0, hasDefault ? defaultLabel : endLabel, false));
  bool defaultReturned = false;
  const auto appendCode = [&](std::size_t k) {
    const auto& entry = entries[k];
    code.append(asmCommands->ADDI(targets[k].waitReg, 0, waitTrigger));
    code.append(asmCommands->WTRIG(targets[k].waitReg, targets[k].waitReg));
    // The entries are this switch's own: their records move on, instead of being copied at
    // every step up, which for a switch of many cases was most of its work.
    code.append(std::move(entry->asmList));
    code.append(asmCommands->BRZ(0, endLabel, true));
  };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    pollCancel();
    if (targets[k].kept && !targets[k].label.empty()) {
      code.append(asmCommands->asmLabel(targets[k].label));
      appendCode(k);
      result->returned = result->returned && entries[k]->returned;
    }
  }
  if (hasDefault) {
    code.append(asmCommands->asmLabel(defaultLabel));
    for (std::size_t k = 0; k < entries.size(); ++k) {
      pollCancel();
      if (targets[k].kept && targets[k].label.empty()) {
        appendCode(k);
        defaultReturned = entries[k]->returned;
      }
    }
    result->node->hasEmptyPath = false;
  }
  code.append(asmCommands->asmLabel(endLabel));
  // The prefetch tree's alternatives stay in the order the source gives them.
  result->node->branches.reserve(result->node->branches.size() + entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    pollCancel();
    if (targets[k].kept) {
      result->node->branches.push_back(entries[k]->node);
    }
  }
  result->asmList = std::move(code);
  result->returned = result->returned && defaultReturned;
  timingReport.openLink(*join, "", false);
  timingReport.addElement(*join);
  return result;
}

std::vector<std::shared_ptr<EvalResults>> Compiler::evalCases(
    std::shared_ptr<Expression> body, std::shared_ptr<Resources> switchScope,
    std::shared_ptr<Element> cond, std::shared_ptr<Element> join,
    std::shared_ptr<EvalResults> selector) {
  SwitchCases cases;
  auto& entries = cases.entries;
  if (body->operationType != eSTMTLIST) {
    evalCaseBody(body, cases, switchScope, cond, selector);
    return std::move(entries);
  }
  // At most one entry per statement of the body: room for all once, instead of growing by
  // doublings over a switch of many cases.
  entries.reserve(body->children.size());
  cases.taken.reserve(body->children.size());
  cases.values.reserve(body->children.size());
  bool first = true;
  for (const auto& item : body->children) {
    const bool isCase = item && item->operationType == eCOMMAND && item->commandType == eCASE;
    if (isCase) {
      try {
        if (!first) {
          timingReport.closeLink(*join, false);
        }
        evalCaseBody(item, cases, switchScope, cond, selector);
      } catch (const CompilerException& e) {
        errorMessage(e.what());
      }
    } else {
      if (entries.empty()) {
        errorMessage(tableText(26));
        return std::move(entries);
      }
      const auto& last = entries.back();
      std::shared_ptr<EvalResults> statement;
      if (cases.taken.back()) {
        // The chosen entry runs as a whole, its further statements as its first one.
        DryRun dry(*switchScope, false);
        statement = evaluate(item, switchScope);
      } else {
        statement = evaluate(item, switchScope);
      }
      if (statement) {
        appendRecordsOf(last->asmList, statement);
        NodeChain chain;
        chain.append(last->node);
        chain.append(statement->node);
        last->node = chain.head;
        last->returned = last->returned && statement->returned;
      }
    }
    first = false;
  }
  return std::move(entries);
}

void Compiler::evalCaseBody(std::shared_ptr<Expression> caseNode, SwitchCases& cases,
                            std::shared_ptr<Resources> switchScope, std::shared_ptr<Element> cond,
                            std::shared_ptr<EvalResults> selector) {
  const auto entry = evalCase(caseNode, switchScope, cond);
  const auto isDefault = [](const std::shared_ptr<EvalResults>& e) {
    return !isSingle(e) || single(e).varType == VAR_TYPE_NOTYPE;
  };
  const auto isCaseKind = [](const std::shared_ptr<EvalResults>& e) {
    return isSingle(e) && isCompileTime(single(e).varType);
  };
  if (isDefault(entry) && cases.hasDefault) {
    errorMessage(tableText(25), lineOf(caseNode, lineNr));
  } else if (isCaseKind(entry) && cases.values.count(single(entry).value.toInt()) != 0) {
    errorMessage(tableMessage(24, single(entry).value.toInt()), lineOf(caseNode, lineNr));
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
    DryRun dry(*switchScope, false);
    statement = evaluate(child(caseNode, 1), switchScope);
  } else {
    statement = evaluate(child(caseNode, 1), switchScope);
  }
  // Recorded only once the entry is sure to be kept: a failed entry is dropped.
  if (isDefault(entry)) {
    cases.hasDefault = true;
  } else if (isCaseKind(entry)) {
    cases.values.insert(single(entry).value.toInt());
  }
  if (statement) {
    if (taken) {
      appendRecordsOf(entry->asmList, statement);
      entry->node = statement->node;
    }
    entry->returned = statement->returned;
  }
  cases.entries.push_back(entry);
  cases.taken.push_back(taken);
}

std::shared_ptr<EvalResults> Compiler::evalCase(std::shared_ptr<Expression> caseNode,
                                                std::shared_ptr<Resources> switchScope,
                                                std::shared_ptr<Element> cond) {
  auto entry = newEvalResults();
  const std::int32_t linkId = timingReport.openLink(*cond, "", false);
  const auto constant = evaluate(child(caseNode, 0), switchScope);
  if (!constant) {
    timingReport.updateLink(linkId, "default");
    return entry;
  }
  if (kindOf(constant) != VAR_TYPE_CONST) {
    throw CompilerException(tableText(23));
  }
  const double x = single(constant).value.toDouble();
  const std::int32_t i = single(constant).value.toInt();
  if (x != static_cast<double>(i)) {
    warningMessage(tableMessage(28, x, i));
  }
  if (i < 0) {
    throw CompilerException(tableMessage(27, i));
  }
  timingReport.removeElement(constant->elementId);
  entry->setValue(single(constant).value);
  // A report that records nothing (no timing output) opened no link: no label to write.
  if (linkId > 0) {
    timingReport.updateLink(linkId, "case " + single(constant).value.toString());
  }
  return entry;
}

}  // namespace vornak
