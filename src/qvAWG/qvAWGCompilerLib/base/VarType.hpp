#pragma once

#include <cstdint>
#include <string>

namespace vornak {

// Kind of every compile-time value.
enum VarType : std::int32_t {
  VAR_TYPE_NOTYPE = 0,
  VAR_TYPE_VOID = 1,
  VAR_TYPE_VAR = 2,  // run time, held in a register
  VAR_TYPE_STRING = 3,
  VAR_TYPE_CONST = 4,
  VAR_TYPE_WAVE = 5,
  VAR_TYPE_CVAR = 6,  // compile time, may be assigned again
};

// Refinement of a kind.
enum VarSubType : std::int32_t {
  VAR_SUB_TYPE_NONE = 0,
  VAR_SUB_TYPE_BOOL = 1,
  VAR_SUB_TYPE_ARG = 2,
  VAR_SUB_TYPE_VECT = 3,
};

// Printed names; a value outside the enumeration prints as "notype" / "none".
std::string str(VarType type);
std::string str(VarSubType type);

// Kind of a two-operand result, left operand first; the table is not symmetric. Throws
// VarTypeException for an operand outside the enumeration.
VarType combine(VarType left, VarType right);
// Sub-kind of a two-operand result; never fails.
VarSubType combine(VarSubType a, VarSubType b);

}  // namespace vornak
