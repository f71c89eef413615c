/*
 * Holds the outcome of evaluating an expression as typed values. The shorter setValue forms fill
 * in defaults and end in the four-argument one, which replaces what the result held before, so
 * repeated calls do not add up.
 */
#include "qvAWG/qvAWGCompilerLib/eval/EvalResults.hpp"

#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Waveform.hpp"

namespace vornak {

EvalResults::EvalResults(VarType type) { setValue(type); }

void EvalResults::setValue(VarType type) { setValue(type, VAR_SUB_TYPE_NONE, Value(), -1); }

void EvalResults::setValue(VarType type, std::int32_t reg) {
  setValue(type, VAR_SUB_TYPE_NONE, Value(), reg);
}

void EvalResults::setValue(VarType type, const std::string& text) {
  setValue(type, VAR_SUB_TYPE_NONE, Value(text), -1);
}

void EvalResults::setValue(double value) {
  setValue(VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, Value(value), -1);
}

void EvalResults::setValue(const Value& value) {
  setValue(VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, value, -1);
}

void EvalResults::setValue(VarType type, const Value& value) {
  setValue(type, VAR_SUB_TYPE_NONE, value, -1);
}

void EvalResults::setValue(VarType type, const Value& value, std::int32_t reg) {
  setValue(type, VAR_SUB_TYPE_NONE, value, reg);
}

void EvalResults::setValue(VarType type, VarSubType subType, const Value& value) {
  setValue(type, subType, value, -1);
}

void EvalResults::setValue(VarType type, VarSubType subType, const Value& value, std::int32_t reg) {
  // Leaves exactly one entry even if several were held; the instruction list and the node stay as
  // they are.
  values.assign(1, EvalResultValue{type, subType, value, reg});
}

// Only a single value has a type: an empty result and one with several values both give
// VAR_TYPE_NOTYPE.
VarType EvalResults::getVarType() const {
  return values.size() == 1 ? values.front().varType : VAR_TYPE_NOTYPE;
}

}  // namespace vornak
