// Loops of the evaluator: for, while, do-while and repeat.

#include <optional>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

using namespace compiler_detail;

namespace {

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

}  // namespace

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
  // Before `lastPass` holds the pass too: past the loop only its value, node and return are read.
  appendRecordsOf(loop->asmList, pass);
  lastPass = pass;
  if (pass->returned) {
    loop->setValue(lastValue(pass));
    ended = true;
    return pass;
  }
  // The pass's scope has ended: its waves may be forgotten. (A returned value names its wave
  // by name alone until the call takes it.)
  wavetable->releaseUnreachable();
  return pass;
}

std::shared_ptr<EvalResults> Compiler::evalFor(std::shared_ptr<Expression> node,
                                               std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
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
    init = newEvalResults();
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
    cond = newEvalResults();
  }
  if (!step) {
    step = newEvalResults();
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
    UnrollNesting nesting(*this);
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
      if (!nesting.pass()) {
        return result;
      }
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
  auto result = newEvalResults();
  const auto loopScope = scope->createSubScope("while");
  const auto condNode = child(node, 0);
  const auto bodyNode = child(node, 1);
  const auto cond = evaluate(condNode, loopScope);
  if (!cond) {
    errorMessage(tableMessage(38, "while"), lineNr);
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
    UnrollNesting nesting(*this);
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
        errorMessage(tableMessage(38, "while"), lineOf(condNode, lineNr));
        return result;
      }
      if (!nesting.pass()) {
        return result;
      }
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
  auto result = newEvalResults();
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
    errorMessage(tableMessage(38, "do/while"), lineNr);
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
    UnrollNesting nesting(*this);
    std::optional<ReportLock> lock;
    auto condition = secondCond;
    for (;;) {
      if (!condition) {
        errorMessage(tableMessage(38, "do/while"), lineNr);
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
        errorMessage(tableMessage(38, "do/while"), lineNr);
        return result;
      }
      if (!nesting.pass()) {
        return result;
      }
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
  auto result = newEvalResults();
  const auto loopScope = scope->createSubScope("repeat");
  const auto bodyNode = child(node, 1);
  const auto count = evaluate(child(node, 0), loopScope);
  if (!count || !isBranchKind(kindOf(count))) {
    // Without one number the loop has nothing to count down.
    errorMessage(tableMessage(38, "repeat"), lineNr);
    return result;
  }
  const VarType kind = kindOf(count);
  if (isCompileTime(kind)) {
    const Value& n = single(count).value;
    if (n.toDouble() < 0.0) {
      errorMessage(tableText(180), lineNr);
      return result;
    }
    // The counter is a 32-bit register.
    if (n.toDouble() > 4294967295.0) {
      errorMessage(tableMessage(5, numberText(n.toDouble()), 32), lineNr);
      return result;
    }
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
    UnrollNesting nesting(*this);
    std::optional<ReportLock> lock;
    for (std::int32_t k = lastValue(count).toInt(); k > 0; --k) {
      unrollPass(bodyNode, loopScope, result, chain, lastBody, ended);
      if (!lock) {
        lock.emplace(timingReport);
      }
      if (ended) {
        break;
      }
      if (!nesting.pass()) {
        return result;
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
