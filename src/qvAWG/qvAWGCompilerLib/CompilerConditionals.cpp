// Branch conditions and conditionals of the evaluator.


#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"

namespace vornak {

using namespace compiler_detail;

// ---- Branch conditions --------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::valueToBool(std::shared_ptr<EvalResults> x,
                                                   std::shared_ptr<Resources> scope) {
  // A missing operand gives an empty result and no message, so callers have to check for a value.
  if (!x) {
    return newEvalResults();
  }
  // The same object is returned and not a copy, so a caller that changes the result, as invertBool
  // does, changes its own argument too.
  if (isSingle(x) && single(x).varSubType == VAR_SUB_TYPE_BOOL) {
    return x;
  }
  auto r = newEvalResults();
  // The operand's records move over before its value is checked, so they are kept even when the
  // conversion ends in an error.
  takeRecords(r->asmList, *x);
  if (!isSingle(x)) {
    errorMessage(tableMessage(17, "notype"));
    return r;
  }
  const EvalResultValue& v = single(x);
  switch (v.varType) {
    case VAR_TYPE_VAR: {
      // Turns any nonzero register into 1: the new register is cleared, and BRZ skips the
      // instruction that sets it to one when the operand is zero. An operand of 7 gives 1 and 0
      // gives 0. Clearing has to come before the branch, or the skipped path would leave the
      // register undefined.
      const std::int32_t reg = Resources::getRegister();
      const std::string label = Resources::newLabel("bool");
      r->asmList.append(asmCommands->asmZero(reg));
      r->asmList.append(asmCommands->BRZ(v.reg, label, false));
      r->asmList.append(asmCommands->asmOne(reg));
      r->asmList.append(asmCommands->asmLabel(label));
      r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
      break;
    }
    // A string counts as true when it is not empty, and the outcome is a plain constant.
    case VAR_TYPE_STRING:
      r->setValue(VAR_TYPE_CONST, Value(v.value.toString().empty() ? 0 : 1));
      break;
    // The test is made on the integer form of the value: 5 becomes 1 and 0 stays 0.
    case VAR_TYPE_CONST:
      r->setValue(VAR_TYPE_CONST, Value(v.value.toInt() != 0 ? 1 : 0));
      break;
    case VAR_TYPE_CVAR:
      r->setValue(VAR_TYPE_CVAR, Value(v.value.toInt() != 0 ? 1 : 0));
      break;
    default:
      errorMessage(tableMessage(17, str(v.varType)));
      break;
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::invertBool(std::shared_ptr<EvalResults> x,
                                                  std::shared_ptr<Resources> scope) {
  if (!x) {
    return newEvalResults();
  }
  // The inversion below flips the lowest bit alone, so the operand must be 0 or 1 first. Without
  // this step 6 would turn into 7, which is still true.
  if (!(isSingle(x) && single(x).varSubType == VAR_SUB_TYPE_BOOL)) {
    x = valueToBool(x, scope);
  }
  const VarType kind = kindOf(x);
  if (kind == VAR_TYPE_VAR) {
    const std::int32_t reg = Resources::getRegister();
    // XNOR with -2 flips bit 0 and keeps the others: 0 XOR -2 is -2, whose complement is 1, and 1
    // XOR -2 is -1, whose complement is 0. The new register is written, so the operand's register
    // keeps its value.
    x->asmList.append(asmCommands->XNORI(reg, single(x).reg, -2));
    x->setValue(VAR_TYPE_VAR, reg);
  } else if (isCompileTime(kind)) {
    // The same flip done at compile time, stored back into x itself.
    x->setValue(kind, Value(single(x).value.toInt() ^ 1));
  } else {
    errorMessage(tableMessage(16, str(kind)));
  }
  return x;
}

AsmList Compiler::jumpIfZero(std::shared_ptr<EvalResults> cond, const std::string& label) {
  AsmList list;
  // A condition without values yields no jump and no message, so control falls through. The
  // condition itself must not be null.
  if (cond->values.empty()) {
    return list;
  }
  const VarType kind = kindOf(cond);
  if (kind == VAR_TYPE_VAR) {
    list.append(asmCommands->BRZ(single(cond).reg, label, false));
  } else if (isCompileTime(kind)) {
    // The outcome is already known here: 0 becomes an unconditional jump, and any other value
    // needs no instruction because control simply falls through.
    if (single(cond).value.toInt() == 0) {
      list.append(asmCommands->BR(label, false));
    }
  } else {
    errorMessage(tableText(123));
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
    // The mirror of jumpIfZero: 3 gives an unconditional jump and 0 gives no instruction.
    if (single(cond).value.toInt() != 0) {
      list.append(asmCommands->BR(label, false));
    }
  } else {
    errorMessage(tableText(123));
  }
  return list;
}

// ---- Conditionals -------------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalIf(std::shared_ptr<Expression> node,
                                              std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  // Only the run-time path below places this label; a compile-time condition needs no jump.
  const std::string endLabel = Resources::newLabel("end");
  const auto cond = evaluate(child(node, 0), scope->createSubScope("if-args"));
  if (!cond) {
    errorMessage(tableMessage(38, "if"), lineNr);
    return result;
  }
  result->text = "if (" + cond->text + ")";
  const Element condElement(Element::cond, result->text, scope->name, lineNr);
  // The condition's own timing element gives way to one that stands for the whole "if (...)".
  timingReport.removeElement(cond->elementId);
  timingReport.closeLink(condElement, false);
  timingReport.addElement(condElement);
  // The point where the true and the false path meet again. It takes two closing links, one for
  // each path.
  const Element join(Element::join, "", scope->name, 0);
  const auto ifScope = scope->createSubScope("if");
  bool firstDead = false;
  bool secondDead = false;
  const VarType kind = kindOf(cond);
  if (!isBranchKind(kind)) {
    errorMessage(tableMessage(38, "if"), lineOf(child(node, 0), lineNr));
  } else if (kind == VAR_TYPE_VAR) {
    timingReport.openLink(condElement, "true", false);
    // The condition's records come first because the jump reads the register they compute.
    result->asmList.append(cond->asmList);
    AsmList::Asm branch = asmCommands->asmBranchNode();
    // There is no else branch, so the path taken on zero runs nothing.
    branch.node->hasEmptyPath = true;
    result->node = branch.node;
    result->asmList.append(branch);
    result->asmList.append(jumpIfZero(cond, endLabel));
    // Stamping before the body is appended limits this element to the condition and the jump.
    stampElement(result->asmList, condElement.id);
    result->elementId = condElement.id;
    result->asmList.append(asmCommands->asmLabel(Resources::newLabel("if")));
    // The state must be set before the body is evaluated, since lookups from the body's scope
    // depend on knowing that a run-time branch lies above them.
    ifScope->setState(Resources::Branch);
    const auto body = evaluate(child(node, 1), ifScope->createSubScope("if-body"));
    if (body) {
      result->asmList.append(body->asmList);
      result->node->branches.push_back(body->node);
    }
    AsmList::Asm end = asmCommands->asmLabel(endLabel);
    // The end label carries the join's id, which ties the place where the paths meet to its timing
    // element.
    end.timingElement = join.id;
    result->asmList.append(end);
  } else {
    // With a known condition no jump is made. The body is evaluated and its records are used if
    // the value is nonzero; for 0 it is not evaluated at all.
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
  // The links are matched last opened first, so firstDead belongs to the "false" link opened just
  // above and secondDead to the "true" one. For a condition of 1, firstDead is true and secondDead
  // false; for 0 it is the other way round.
  timingReport.closeLink(join, firstDead);
  timingReport.closeLink(join, secondDead);
  timingReport.addElement(join);
  timingReport.openLink(join, "", false);
  return result;
}

namespace compiler_detail {

// One if-else of an else-if chain while the chain is walked: what it did before its else
// branch was evaluated, and what it needs afterwards.
struct IfElseLevel {
  std::shared_ptr<Expression> node;
  std::shared_ptr<Resources> scope;
  std::shared_ptr<EvalResults> result = newEvalResults();
  std::shared_ptr<EvalResults> cond;
  // Both elements are empty until beginIfElse has a condition to describe. endIfElse dereferences
  // them unchecked, so a level that stopped early must not reach it.
  std::optional<Element> condElement;
  std::optional<Element> join;
  bool runTime = false;
  // Meaningful only when runTime is false.
  bool condTrue = false;
  std::string ifLabel;
  std::string elseLabel;
  std::string endLabel;
  // Filled for a run-time condition only, and read again when the level ends.
  std::shared_ptr<EvalResults> thenResult;
  // The then branch's result when the condition is known to be 0. Its records are not used, but
  // its returned flag matters inside a function definition.
  std::shared_ptr<EvalResults> untaken;
  // Held by the level because the else branch it covers is evaluated after beginIfElse has
  // returned. It is declared after the scope it was made from, so it is destroyed first.
  std::unique_ptr<DryRun> dry;
  // The else branch and the scope it runs in; a level without them is finished.
  std::shared_ptr<Expression> elseNode;
  std::shared_ptr<Resources> elseScope;
  // The level's records are those of `result`, then the else branch's when `elseInRecords`,
  // then `after`. They are joined once for the whole chain: joined level by level, a chain
  // would copy the records of every level below at every level.
  bool elseInRecords = false;
  AsmList after;
  // Where a run-time level's records keep the place of the label in front of its then branch.
  std::size_t ifLabelSlot = 0;
};

}  // namespace compiler_detail

namespace {

bool isIfElse(const std::shared_ptr<Expression>& node) {
  return node && node->operationType == eCOMMAND && node->commandType == eIFELSE;
}

}  // namespace

std::shared_ptr<EvalResults> Compiler::evalIfElse(std::shared_ptr<Expression> node,
                                                  std::shared_ptr<Resources> scope) {
  // An else-if chain nests each if-else in the else branch of the one before. The chain is
  // walked with a stack of its own, each level in the order its own evaluation would take, so
  // that a chain of any length costs no depth of the evaluation.
  // Nor does it nest its scopes: each if-else of the chain runs in a scope of the chain's own
  // scope, which carries what the scopes between them would tell a lookup (a run-time branch
  // or a dry run above it), since no name is ever declared in those.
  const std::shared_ptr<Resources> base = scope;
  // Once set, these stay set for the rest of the chain, since each deeper if-else also lies under
  // the levels before it.
  bool underBranch = false;
  bool underDryRun = false;
  // A deque: the levels stay where they are made instead of being moved as the chain grows.
  std::deque<IfElseLevel> levels;
  std::shared_ptr<EvalResults> inner;
  for (;;) {
    levels.emplace_back();
    IfElseLevel& level = levels.back();
    level.node = node;
    level.scope = scope;
    beginIfElse(level);
    // Both are checked because an absent else branch still has a scope. Neither being set means
    // that the condition failed; the level's result then serves as the else result of the level
    // above, and the level is dropped so that endIfElse does not see it.
    if (!level.elseNode && !level.elseScope) {
      inner = level.result;
      levels.pop_back();
      break;
    }
    // The chain ends here: the last else branch is something other than an if-else and is
    // evaluated in the usual way.
    if (!isIfElse(level.elseNode)) {
      inner = evaluate(level.elseNode, level.elseScope);
      break;
    }
    // The next if-else runs in a scope of the chain's own (below), never in the else scope
    // the level made: it goes now, so that a long chain does not hold one for every level.
    level.elseScope.reset();
    // Nor does a run-time level keep its scope or its condition, which only a compile-time
    // level needs again when it ends.
    if (level.runTime) {
      level.scope.reset();
      level.cond.reset();
    }
    // What evaluating the else branch would do before it reaches the next if-else.
    countStep();
    setLineNr(level.elseNode->line);
    // Updated before the scope below is made, so that the scope reflects this level's own
    // condition as well.
    underBranch = underBranch || level.runTime;
    underDryRun = underDryRun || level.dry != nullptr;
    const auto falseScope = base->createSubScope("if-false");
    falseScope->state = underBranch ? Resources::Branch : Resources::None;
    falseScope->dryRun = underDryRun;
    node = level.elseNode;
    // A run-time level gets the extra body scope that beginIfElse would have given its else
    // branch.
    scope = level.runTime ? falseScope->createSubScope("if-false-body") : falseScope;
  }
  // The loop below overwrites inner, while the records of the innermost else branch are still
  // needed for the join.
  const std::shared_ptr<EvalResults> innermost = inner;
  // Levels end from the deepest to the outermost, each receiving the result of the one below it as
  // its else result.
  for (std::size_t i = levels.size(); i-- > 0;) {
    pollCancel();
    inner = endIfElse(levels[i], inner);
  }
  // No level is left when the very first condition failed, and its result is returned as it is.
  if (levels.empty()) {
    return inner;
  }
  // Counts the levels from the outermost inwards whose else branch belongs in the records. The
  // first that leaves it out cuts off all below: if level 1 of levels 0 to 2 has a condition known
  // to be true, reached is 1 and joined is 2, so level 2 and the innermost branch are dropped.
  std::size_t reached = 0;
  while (reached < levels.size() && levels[reached].elseInRecords) {
    ++reached;
  }
  const bool withInnermost = reached == levels.size() && innermost;
  const std::size_t joined = std::min(reached + 1, levels.size());
  std::size_t count = withInnermost ? innermost->asmList.size() : 0;
  // The total is counted beforehand so that the joined list is reserved once.
  for (std::size_t i = 0; i < joined; ++i) {
    count += levels[i].result->asmList.size() + levels[i].after.size();
  }
  AsmList records;
  records.reserveWithRoom(count);
  // The front parts go in from the outside in, then the innermost branch, then the closing parts
  // from the inside out. Two levels give front 0, front 1, innermost, after 1, after 0, so each
  // end label follows everything it encloses.
  for (std::size_t i = 0; i < joined; ++i) {
    pollCancel();
    records.append(std::move(levels[i].result->asmList));
  }
  if (withInnermost) {
    appendRecordsOf(records, innermost);
  }
  for (std::size_t i = joined; i-- > 0;) {
    pollCancel();
    records.append(std::move(levels[i].after));
  }
  // At this point inner is the result of the outermost level, whose own list was moved from above.
  inner->asmList = std::move(records);
  // The levels of a long chain (their scopes, results and timing elements) go one by one,
  // asking between them: let go of at once, they take tens of milliseconds.
  while (!levels.empty()) {
    pollCancel();
    levels.pop_back();
  }
  return inner;
}

void Compiler::beginIfElse(IfElseLevel& level) {
  const auto& node = level.node;
  const auto& scope = level.scope;
  auto& result = level.result;
  level.cond = evaluate(child(node, 0), scope->createSubScope("if-args"));
  const auto& cond = level.cond;
  // Returning before an else node or scope is set tells evalIfElse that this level is finished.
  if (!cond) {
    errorMessage(tableMessage(38, "if"), lineNr);
    return;
  }
  result->text = "if (" + cond->text + ")";
  level.condElement.emplace(Element::cond, result->text, scope->name, lineNr);
  const Element& condElement = *level.condElement;
  timingReport.closeLink(condElement, false);
  timingReport.addElement(condElement);
  level.join.emplace(Element::join, "", scope->name, 0);
  const VarType kind = kindOf(cond);
  if (!isBranchKind(kind)) {
    errorMessage(tableMessage(38, "if"), lineOf(child(node, 0), lineNr));
    timingReport.addElement(*level.join);
    timingReport.openLink(*level.join, "", false);
    return;
  }
  if (kind == VAR_TYPE_VAR) {
    level.runTime = true;
    timingReport.openLink(condElement, "true", false);
    appendRecordsOf(result->asmList, cond);
    const std::string ifLabel = Resources::newLabel("if");
    const std::string elseLabel = Resources::newLabel("else");
    level.endLabel = Resources::newLabel("end");
    AsmList::Asm branch = asmCommands->asmBranchNode();
    result->node = branch.node;
    result->asmList.append(branch);
    // On zero control goes to the else label; otherwise it falls through into the then branch.
    result->asmList.append(jumpIfZero(cond, elseLabel));
    stampElement(result->asmList, condElement.id);
    result->elementId = condElement.id;
    const auto trueScope = scope->createSubScope("if-true");
    trueScope->setState(Resources::Branch);
    level.thenResult = evaluate(child(node, 1), trueScope->createSubScope("if-true-body"));
    // The then branch's records join the level's now, behind the place of the label that is
    // made when the level ends: its list is freed for the levels below instead of being held
    // beside theirs until the whole chain is done.
    const auto& thenResult = level.thenResult;
    // The 3 covers the slot for the if label, the jump to the end and the else label, the last two
    // being appended by endIfElse.
    result->asmList.asmList.reserve(result->asmList.size() + 3 +
                                    (thenResult ? thenResult->asmList.size() : 0));
    level.ifLabelSlot = result->asmList.size();
    // An empty record keeps the place, and endIfElse overwrites it by index. Nothing may be
    // inserted in front of it before then.
    result->asmList.append(AsmList::Asm{});
    if (thenResult) {
      appendRecordsOf(result->asmList, thenResult);
    }
    timingReport.openLink(condElement, "false", false);
    const auto falseScope = scope->createSubScope("if-false");
    falseScope->setState(Resources::Branch);
    level.elseNode = child(node, 2);
    level.elseScope = falseScope->createSubScope("if-false-body");
    level.ifLabel = ifLabel;
    level.elseLabel = elseLabel;
    return;
  }
  level.condTrue = single(cond).value.toInt() != 0;
  if (level.condTrue) {
    timingReport.openLink(condElement, "false", true);
    // With a true condition the else branch is evaluated first, as a dry run, and the then branch
    // follows in endIfElse.
    level.dry = std::make_unique<DryRun>(*scope, true);
    level.elseNode = child(node, 2);
    level.elseScope = scope->createSubScope("if-false");
  } else {
    timingReport.openLink(condElement, "true", true);
    {
      // The block ends the dry run before the else branch, which is the one taken, is evaluated.
      DryRun dry(*scope, true);
      level.untaken = evaluate(child(node, 1), scope->createSubScope("if-true"));
    }
    timingReport.openLink(condElement, "false", false);
    level.elseNode = child(node, 2);
    level.elseScope = scope->createSubScope("if-false");
  }
}

std::shared_ptr<EvalResults> Compiler::endIfElse(IfElseLevel& level,
                                                 std::shared_ptr<EvalResults> elseResult) {
  auto& result = level.result;
  const Element& condElement = *level.condElement;
  const Element& join = *level.join;
  if (level.runTime) {
    const auto& thenResult = level.thenResult;
    result->asmList[level.ifLabelSlot] = asmCommands->asmLabel(level.ifLabel);
    if (thenResult) {
      result->node->branches.push_back(thenResult->node);
    } else {
      result->node->hasEmptyPath = true;
    }
    // The records made next get the line of the condition, and not that of whatever the else
    // branch evaluated last.
    asmCommands->currentLine = lineOf(child(level.node, 0), lineNr);
    // Keeps the then branch from running on into the else records, which the join places right
    // behind the else label.
    result->asmList.append(asmCommands->BR(level.endLabel, false));
    result->asmList.append(asmCommands->asmLabel(level.elseLabel));
    level.elseInRecords = true;
    if (elseResult) {
      result->node->branches.push_back(elseResult->node);
    } else {
      result->node->hasEmptyPath = true;
    }
    AsmList::Asm end = asmCommands->asmLabel(level.endLabel);
    end.timingElement = join.id;
    // The end label must follow the else records, which are not in this list, so it waits in the
    // closing part.
    level.after.append(end);
    // Code after the if-else is unreachable only if both branches exist and both return.
    result->returned = thenResult && elseResult && thenResult->returned && elseResult->returned;
    timingReport.closeLink(join, false);
    timingReport.closeLink(join, false);
  } else {
    std::shared_ptr<EvalResults> taken;
    std::shared_ptr<EvalResults> untaken;
    if (level.condTrue) {
      // The dry run has to end before the then branch is evaluated, because that branch is the one
      // taken.
      level.dry.reset();
      untaken = elseResult;
      timingReport.openLink(condElement, "true", false);
      taken = evaluate(child(level.node, 1), level.scope->createSubScope("if-true"));
    } else {
      untaken = level.untaken;
      taken = elseResult;
    }
    if (taken) {
      // Records of a taken else branch are only flagged here and joined later by evalIfElse, while
      // those of a then branch are appended at once.
      if (taken == elseResult) {
        level.elseInRecords = true;
      } else {
        result->asmList.append(taken->asmList);
      }
      result->setValue(lastValueOrZero(taken));
      result->returned = taken->returned;
      result->node = taken->node;
    }
    // Inside a function definition the known condition does not settle whether the function
    // returns: both branches must do so. A then branch that returns beside a missing else branch
    // gives false.
    if (inFunctionDefinition) {
      result->returned = taken && untaken && taken->returned && untaken->returned;
    }
    // The path evaluated last is the taken one, and its link is closed first as live; the second
    // call closes the untaken path as dead.
    timingReport.closeLink(join, false);
    timingReport.closeLink(join, true);
  }
  timingReport.addElement(join);
  timingReport.openLink(join, "", false);
  return result;
}

std::shared_ptr<EvalResults> Compiler::evalCondExpression(std::shared_ptr<Expression> node,
                                                          std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  const auto cond = evaluate(child(node, 0), scope);
  if (!cond) {
    errorMessage(tableText(31), lineNr);
    return result;
  }
  // The elements of the condition and of both arms are removed, as one element for the whole
  // expression replaces them at the end.
  timingReport.removeElement(cond->elementId);
  std::shared_ptr<EvalResults> first;
  std::shared_ptr<EvalResults> second;
  const VarType kind = kindOf(cond);
  if (!isBranchKind(kind)) {
    errorMessage(tableText(31), lineNr);
  } else if (kind == VAR_TYPE_VAR) {
    const std::string elseLabel = Resources::newLabel("else");
    const std::string endLabel = Resources::newLabel("end");
    takeRecords(result->asmList, *cond);
    AsmList::Asm branch = asmCommands->asmBranchNode();
    result->node = branch.node;
    result->asmList.append(branch);
    result->asmList.append(jumpIfZero(cond, elseLabel));
    // Both arms are evaluated before either one's records are appended, so that load can put each
    // behind the right label.
    first = evaluate(child(node, 1), scope->createSubScope("if"));
    second = evaluate(child(node, 2), scope->createSubScope("else"));
    if (first) {
      timingReport.removeElement(first->elementId);
    }
    if (second) {
      timingReport.removeElement(second->elementId);
    }
    // Both arms write to this one register, so the result is in the same place whichever path ran.
    const std::int32_t reg = Resources::getRegister();
    result->setValue(VAR_TYPE_VAR, reg);
    // Appends an arm's records and moves its value into the shared register. A missing arm loads
    // nothing and counts as success; a kind that fits no register is reported and returns false.
    const auto load = [&](const std::shared_ptr<EvalResults>& value) {
      if (!value) {
        return true;
      }
      const VarType valueKind = kindOf(value);
      if (valueKind == VAR_TYPE_VAR) {
        takeRecords(result->asmList, *value);
        result->asmList.append(asmCommands->ADDI(reg, single(value).reg, 0));
      } else if (isCompileTime(valueKind)) {
        result->asmList.append(asmCommands->ADDI(reg, 0, single(value).value.toInt()));
      } else {
        errorMessage(tableMessage(223, str(valueKind)));
        return false;
      }
      return true;
    };
    if (!load(first)) {
      // The half-built list is discarded, since it already jumps to an else label that has not
      // been placed.
      return newEvalResults();
    }
    result->asmList.append(asmCommands->BR(endLabel, false));
    result->asmList.append(asmCommands->asmLabel(elseLabel));
    if (!load(second)) {
      return newEvalResults();
    }
    result->asmList.append(asmCommands->asmLabel(endLabel));
  } else {
    const std::int32_t v = single(cond).value.toInt();
    std::shared_ptr<EvalResults> chosen;
    // Both arms are evaluated even though the outcome is known, because the text built at the end
    // names both. The chosen arm goes last, and only its records and value are used.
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
        takeRecords(result->asmList, *chosen);
        // The value is copied to a fresh register, so the result does not share the arm's
        // register.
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
  // Stamped after everything is appended, so the records of the condition and the arms all belong
  // to this one element.
  stampElement(result->asmList, element.id);
  result->elementId = element.id;
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "", false);
  return result;
}

}  // namespace vornak
