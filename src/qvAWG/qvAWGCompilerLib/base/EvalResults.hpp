#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {

class Node;
class Waveform;

// One evaluated item: its kind, the compile-time value when known, and the register that
// holds it at run time.
struct EvalResultValue {
  VarType varType = VAR_TYPE_NOTYPE;
  VarSubType varSubType = VAR_SUB_TYPE_NONE;
  Value value;
  std::int32_t reg = -1;
};

// The items of one result: nearly always one, held in place so that a step's result costs no
// allocation of its own for it.
using EvalResultValues = boost::container::small_vector<EvalResultValue, 1>;

// What one evaluation step hands to the next: the items it produced, the instructions it
// generated and what the enclosing constructs need to know. Handled through shared pointers;
// copies share the node, waveform and element pointers.
class EvalResults {
public:
  EvalResultValues values;
  AsmList asmList;
  // The code ends in a return statement on every path.
  bool returned = false;
  std::shared_ptr<Node> node;
  std::shared_ptr<Waveform> waveform;
  std::string text;
  std::int32_t elementId = -1;
  std::shared_ptr<EvalResults> arrayElement;
  // Waves that `values` name by their names alone, held while this result lives: the wave
  // table forgets waves that nothing holds.
  std::vector<std::shared_ptr<Waveform>> heldWaves;

  EvalResults() = default;
  // One item of the kind, with an empty value and no register.
  explicit EvalResults(VarType type);
  // The items of a long list of arguments (a vect of millions) go one by one, asking about a
  // cancel as they go.
  ~EvalResults();
  EvalResults(const EvalResults&) = default;
  EvalResults(EvalResults&&) noexcept = default;
  EvalResults& operator=(const EvalResults&) = default;
  EvalResults& operator=(EvalResults&&) noexcept = default;

  // Each replaces `values` by exactly one item and leaves everything else as it is.
  void setValue(VarType type);
  void setValue(VarType type, std::int32_t reg);
  void setValue(VarType type, const std::string& text);
  void setValue(double value);
  void setValue(const Value& value);
  void setValue(VarType type, const Value& value);
  void setValue(VarType type, const Value& value, std::int32_t reg);
  void setValue(VarType type, VarSubType subType, const Value& value);
  void setValue(VarType type, VarSubType subType, const Value& value, std::int32_t reg);

  // The kind of the single item; notype for none or several.
  VarType getVarType() const;
};

// A fresh result from the running compilation's result pool (see `CompileThreadState`): the
// compiler makes every result here.
std::shared_ptr<EvalResults> newEvalResults();
std::shared_ptr<EvalResults> newEvalResults(VarType type);

}  // namespace vornak
