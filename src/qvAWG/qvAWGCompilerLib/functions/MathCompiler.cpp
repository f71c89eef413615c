/*
 * Evaluates mathematical functions by name, in double precision. The constructor fills two tables,
 * one for functions of a single number and one for functions of a list, and call looks in the
 * unary table first and then in the list table. functionExists answers from the same tables, so a
 * function added there becomes known to both. An unknown name, a wrong count for a unary function
 * or pow, and an argument outside a checked domain end in a MathCompilerException with a formatted
 * message.
 */
#include "qvAWG/qvAWGCompilerLib/functions/MathCompiler.hpp"

#include <cmath>

#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

[[noreturn]] void invalidArgument(const char* name) {
  throw MathCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(132), name));
}

}  // namespace

// The stored callables capture this, so they are valid only while the object that built them
// lives. A name must go into one table only, since the unary table hides the other.
MathCompiler::MathCompiler() {
  const auto unary = [this](const char* name, double (MathCompiler::*member)(double)) {
    unaryFunctions.emplace(name, [this, member](double x) { return (this->*member)(x); });
  };
  unary("abs", &MathCompiler::abs);
  unary("acos", &MathCompiler::acos);
  unary("acosh", &MathCompiler::acosh);
  unary("asin", &MathCompiler::asin);
  unary("asinh", &MathCompiler::asinh);
  unary("atan", &MathCompiler::atan);
  unary("atanh", &MathCompiler::atanh);
  unary("cos", &MathCompiler::cos);
  unary("cosh", &MathCompiler::cosh);
  unary("exp", &MathCompiler::exp);
  unary("ln", &MathCompiler::ln);
  unary("log", &MathCompiler::log);
  unary("log2", &MathCompiler::log2);
  unary("log10", &MathCompiler::log10);
  unary("sign", &MathCompiler::sign);
  unary("sin", &MathCompiler::sin);
  unary("sinh", &MathCompiler::sinh);
  unary("sqrt", &MathCompiler::sqrt);
  unary("tan", &MathCompiler::tan);
  unary("tanh", &MathCompiler::tanh);
  unary("ceil", &MathCompiler::ceil);
  unary("round", &MathCompiler::round);
  unary("floor", &MathCompiler::floor);
  const auto list = [this](const char* name,
                           double (MathCompiler::*member)(const std::vector<double>&)) {
    listFunctions.emplace(
        name, [this, member](const std::vector<double>& v) { return (this->*member)(v); });
  };
  list("avg", &MathCompiler::avg);
  list("max", &MathCompiler::max);
  list("min", &MathCompiler::min);
  list("pow", &MathCompiler::pow);
  list("sum", &MathCompiler::sum);
}

// A unary name needs a count of exactly 1 and a list name at least 1, unless anyCount is set. The
// count of pow is not settled here: three values pass, and pow itself then refuses them.
bool MathCompiler::functionExists(const std::string& name, std::uint64_t count,
                                  bool anyCount) const {
  if (unaryFunctions.count(name) != 0) {
    return count == 1 || anyCount;
  }
  if (listFunctions.count(name) != 0) {
    return count != 0 || anyCount;
  }
  return false;
}

double MathCompiler::call(const std::string& name, const std::vector<double>& values) const {
  if (const auto unary = unaryFunctions.find(name); unary != unaryFunctions.end()) {
    if (values.size() != 1) {
      throw MathCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(133), name));
    }
    return unary->second(values.front());
  }
  if (const auto list = listFunctions.find(name); list != listFunctions.end()) {
    // The list goes on unchecked, even when empty; sum, max and min then give 0, while pow throws.
    return list->second(values);
  }
  throw MathCompilerException(ErrorMessages::format(MSG_UNKNOWN_FUNCTION, name));
}

double MathCompiler::abs(double x) { return std::fabs(x); }

// NaN fails both comparisons, so it is not refused and comes back as NaN. The same holds for the
// other range checks here.
double MathCompiler::acos(double x) {
  if (x > 1 || x < -1) {
    invalidArgument("acos");
  }
  return std::acos(x);
}

double MathCompiler::acosh(double x) {
  if (x < 1) {
    invalidArgument("acosh");
  }
  return std::acosh(x);
}

double MathCompiler::asin(double x) {
  if (x > 1 || x < -1) {
    invalidArgument("asin");
  }
  return std::asin(x);
}

double MathCompiler::asinh(double x) { return std::asinh(x); }
double MathCompiler::atan(double x) { return std::atan(x); }

// The bounds themselves are refused too, unlike in asin, because atanh is infinite at 1 and -1.
double MathCompiler::atanh(double x) {
  if (x >= 1 || x <= -1) {
    invalidArgument("atanh");
  }
  return std::atanh(x);
}

double MathCompiler::cos(double x) { return std::cos(x); }
double MathCompiler::cosh(double x) { return std::cosh(x); }
double MathCompiler::exp(double x) { return std::exp(x); }

// Zero passes the check and gives minus infinity; only values below zero throw.
double MathCompiler::ln(double x) {
  if (x < 0) {
    invalidArgument("ln");
  }
  return std::log(x);
}

// Base 10, the same as log10: log(100) is 2. The natural logarithm is ln.
double MathCompiler::log(double x) {
  if (x < 0) {
    invalidArgument("log");
  }
  return std::log10(x);
}

double MathCompiler::log2(double x) {
  if (x < 0) {
    invalidArgument("log2");
  }
  // The quotient, not a base-2 routine: programs rely on its exact last digit.
  return std::log(x) / 0.6931471805599453;
}

double MathCompiler::log10(double x) {
  if (x < 0) {
    invalidArgument("log10");
  }
  return std::log10(x);
}

// Takes the sign bit alone, so the result is never 0: 0.0 gives 1 and -0.0 gives -1.
double MathCompiler::sign(double x) { return std::copysign(1.0, x); }
double MathCompiler::sin(double x) { return std::sin(x); }
double MathCompiler::sinh(double x) { return std::sinh(x); }
double MathCompiler::sqrt(double x) { return std::sqrt(x); }
double MathCompiler::tan(double x) { return std::tan(x); }
double MathCompiler::tanh(double x) { return std::tanh(x); }
double MathCompiler::ceil(double x) { return std::ceil(x); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double MathCompiler::round(double x) {
  // The largest double below one half: 0.49999999999999994 itself must round to 0.
  return std::trunc(x + std::copysign(0.49999999999999994, x));
}

double MathCompiler::floor(double x) { return std::floor(x); }

// An empty list divides 0 by 0 and gives NaN.
double MathCompiler::avg(const std::vector<double>& values) {
  return sum(values) / static_cast<double>(values.size());
}

// Comparisons with NaN are false, so a NaN in first place stays the result and a later one is
// skipped; min does the same.
double MathCompiler::max(const std::vector<double>& values) {
  double result = values.empty() ? 0.0 : values.front();
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] > result) {
      result = values[i];
    }
  }
  return result;
}

double MathCompiler::min(const std::vector<double>& values) {
  double result = values.empty() ? 0.0 : values.front();
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] < result) {
      result = values[i];
    }
  }
  return result;
}

double MathCompiler::pow(const std::vector<double>& values) {
  if (values.size() != 2) {
    throw MathCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(134), "pow"));
  }
  return std::pow(values[0], values[1]);
}

// Adds from left to right, so the order of the values can change the last digits.
double MathCompiler::sum(const std::vector<double>& values) {
  double total = 0.0;
  for (const double v : values) {
    total += v;
  }
  return total;
}

}  // namespace vornak
