#pragma once

// Helpers shared by the source files of the evaluator; not part of its interface.

#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak::compiler_detail {

// A number as a message shows it: at most fifteen significant digits, no trailing zeros.
inline std::string numberText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::setprecision(15) << value;
  return out.str();
}

// The text of an expression as the timing report names it: that of a long chain or a long
// string literal stops after a few hundred characters, or each level, or each evaluation,
// would copy all of it.
inline std::string shortText(std::string_view text) {
  constexpr std::size_t limit = 240;
  if (text.size() > limit + 4) {
    return std::string(text.substr(0, limit)) + " ...";
  }
  return std::string(text);
}

// The kind of a result's single value; notype for none, several or no result at all.
inline VarType kindOf(const std::shared_ptr<EvalResults>& r) {
  return r ? r->getVarType() : VAR_TYPE_NOTYPE;
}

inline bool isSingle(const std::shared_ptr<EvalResults>& r) {
  return r && r->values.size() == 1;
}

inline const EvalResultValue& single(const std::shared_ptr<EvalResults>& r) {
  return r->values.front();
}

inline bool isCompileTime(VarType t) { return t == VAR_TYPE_CONST || t == VAR_TYPE_CVAR; }

inline std::string kindName(const std::shared_ptr<EvalResults>& r) { return str(kindOf(r)); }

// The last value of a result, or an empty one.
inline Value lastValue(const std::shared_ptr<EvalResults>& r) {
  return (r && !r->values.empty()) ? r->values.back().value : Value();
}

// The last value of a body, or the integer 0 when it has none.
inline Value lastValueOrZero(const std::shared_ptr<EvalResults>& r) {
  return (r && !r->values.empty()) ? r->values.back().value : Value(0);
}

// Appends the records of a result that the caller reads no further: they are moved when
// nothing else holds the result, and copied only when something might still read them.
// Copied at every level of nesting, a long program's records would be copied once per level.
inline void appendRecordsOf(AsmList& into, const std::shared_ptr<EvalResults>& from) {
  if (from.use_count() == 1) {
    into.append(std::move(from->asmList));
  } else {
    into.append(from->asmList);
  }
}

// Moves the records of an operand into the result that replaces it; the operand is read no
// further. A result takes its left operand's storage, so a chain of n operators (a + a + ...)
// moves each record once: copied, every level would copy all the records below it.
inline void takeRecords(AsmList& into, EvalResults& from) { into.append(std::move(from.asmList)); }

// Releases a statement's syntax tree, asking for a cancel as it goes: the tree of one long
// statement (an else-if chain, a switch) takes its time to free.
inline void releaseTree(std::shared_ptr<Expression>& tree) {
  std::vector<std::shared_ptr<Expression>> nodes;
  nodes.push_back(std::move(tree));
  Expression::release(std::move(nodes), &pollCancel);
}

inline void stampElement(AsmList& list, std::int32_t id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i % 64 == 63) {
      pollCancel();
    }
    list[i].timingElement = id;
  }
}

inline std::int32_t lineOf(const std::shared_ptr<Expression>& node, std::int32_t current) {
  return (node && node->line >= 0) ? node->line : current;
}

inline std::shared_ptr<Expression> child(const std::shared_ptr<Expression>& node, std::size_t i) {
  return i < node->children.size() ? node->children[i] : nullptr;
}

// A condition, selector or count decides at run time (var) or at compile time (const, cvar).
inline bool isBranchKind(VarType t) { return t == VAR_TYPE_VAR || isCompileTime(t); }

// Two's-complement arithmetic on immediates: the sequencer computes modulo 2^32, and the
// negation of the most negative number must not overflow here.
inline std::int32_t negate(std::int32_t k) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(k));
}

inline std::int32_t oneMinus(std::int32_t k) {
  return static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(k));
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

// A chain of prefetch nodes linked through `next`, built by appending whole chains. The tail
// is kept, so appending n statements or loop passes costs O(n) and not O(n^2).
class NodeChain {
public:
  void append(const std::shared_ptr<Node>& node) {
    if (!node) {
      return;
    }
    if (!head) {
      head = node;
      tail_ = node.get();
    } else if (tail_ != node.get()) {
      tail_->next = node;
      tail_ = node.get();
    }
    while (tail_->next) {
      tail_ = tail_->next.get();
    }
  }

  std::shared_ptr<Node> head;

private:
  Node* tail_ = nullptr;
};

// The entries of one switch statement as its cases are evaluated, with what a new case is
// checked against: the case values and the default seen so far, and the entries chosen to run
// (which run as a whole, their attached statements too, without a dry run). The case values
// are a flat set: a switch of many cases asks it once per case, and a heap node per case
// scattered them.
struct SwitchCases {
  std::vector<std::shared_ptr<EvalResults>> entries;
  boost::unordered_flat_set<std::int32_t> values;
  bool hasDefault = false;
  // Whether each entry is one that runs, in step with `entries`.
  std::vector<bool> taken;
};

// One loop being unrolled, inside any others being unrolled around it. The passes of all of
// them count together against the unroll cap, so that the cap bounds the product of nested
// loops and not each loop alone.
class UnrollNesting {
public:
  explicit UnrollNesting(Compiler& compiler) : compiler_(compiler) { compiler_.enterUnroll(); }
  ~UnrollNesting() { compiler_.leaveUnroll(); }
  UnrollNesting(const UnrollNesting&) = delete;
  UnrollNesting& operator=(const UnrollNesting&) = delete;
  // Counts a pass; false once the passes exceed the cap, which is then reported.
  bool pass() { return compiler_.countUnrollPass(); }

private:
  Compiler& compiler_;
};

// Holds the timing report locked for its lifetime, also when an exception leaves the scope.
class ReportLock {
public:
  explicit ReportLock(TimingReport& report) : report_(&report) { report_->Lock(); }
  ~ReportLock() { release(); }
  ReportLock(const ReportLock&) = delete;
  ReportLock& operator=(const ReportLock&) = delete;
  void release() {
    if (report_ != nullptr) {
      report_->Unlock();
      report_ = nullptr;
    }
  }

private:
  TimingReport* report_;
};

}  // namespace vornak::compiler_detail
