#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

bool isDefined(VarType type) { return type >= VAR_TYPE_NOTYPE && type <= VAR_TYPE_CVAR; }

}  // namespace

std::string str(VarType type) {
  switch (type) {
    case VAR_TYPE_VOID:
      return "void";
    case VAR_TYPE_VAR:
      return "var";
    case VAR_TYPE_STRING:
      return "string";
    case VAR_TYPE_CONST:
      return "const";
    case VAR_TYPE_WAVE:
      return "wave";
    case VAR_TYPE_CVAR:
      return "cvar";
    default:
      return "notype";
  }
}

std::string str(VarSubType type) {
  switch (type) {
    case VAR_SUB_TYPE_BOOL:
      return "bool";
    case VAR_SUB_TYPE_ARG:
      return "arg";
    case VAR_SUB_TYPE_VECT:
      return "vect";
    default:
      return "none";
  }
}

VarType combine(VarType left, VarType right) {
  constexpr VarType V = VAR_TYPE_VOID, R = VAR_TYPE_VAR, S = VAR_TYPE_STRING, C = VAR_TYPE_CONST,
                    W = VAR_TYPE_WAVE, CV = VAR_TYPE_CVAR;
  // Rows: left operand void..cvar; columns: right operand notype..cvar.
  static constexpr VarType table[6][7] = {
      {V, V, R, S, R, W, R},     // void
      {R, V, R, S, R, W, R},     // var
      {S, V, R, S, S, W, S},     // string
      {C, V, R, W, C, W, CV},    // const
      {W, V, R, W, W, W, W},     // wave
      {CV, V, R, W, CV, W, CV},  // cvar
  };
  if (!isDefined(left) || !isDefined(right)) {
    QV_THROW(VarTypeException(ErrorMessages::format(MSG_CAN_NOT_COMBINE, str(left), str(right))));
  }
  if (left == VAR_TYPE_NOTYPE) {
    return right;
  }
  return table[left - 1][right];
}

VarSubType combine(VarSubType a, VarSubType b) {
  if (a == VAR_SUB_TYPE_NONE) {
    return b;
  }
  if (b == VAR_SUB_TYPE_NONE) {
    return a;
  }
  if (a == VAR_SUB_TYPE_ARG || b == VAR_SUB_TYPE_ARG) {
    return VAR_SUB_TYPE_ARG;
  }
  if (a == VAR_SUB_TYPE_BOOL || b == VAR_SUB_TYPE_BOOL) {
    return VAR_SUB_TYPE_BOOL;
  }
  return VAR_SUB_TYPE_NONE;
}

}  // namespace vornak
