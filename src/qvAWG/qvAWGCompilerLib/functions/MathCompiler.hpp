#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vornak {

class MathCompilerException : public std::exception {
public:
  MathCompilerException() = default;
  explicit MathCompilerException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "MathCompiler Exception" : message_.c_str();
  }

private:
  std::string message_;
};

// The mathematical functions a program evaluates while it is compiled, on constant
// arguments. All arithmetic is in double precision; domain errors throw.
class MathCompiler {
public:
  using UnaryFunction = std::function<double(double)>;
  using ListFunction = std::function<double(const std::vector<double>&)>;

  MathCompiler();

  // With `anyCount` the question is only whether the name is a maths function at all.
  bool functionExists(const std::string& name, std::uint64_t count, bool anyCount) const;
  double call(const std::string& name, const std::vector<double>& values) const;

  double abs(double x);
  double acos(double x);
  double acosh(double x);
  double asin(double x);
  double asinh(double x);
  double atan(double x);
  double atanh(double x);
  double cos(double x);
  double cosh(double x);
  double exp(double x);
  double ln(double x);
  double log(double x);
  double log2(double x);
  double log10(double x);
  double sign(double x);
  double sin(double x);
  double sinh(double x);
  double sqrt(double x);
  double tan(double x);
  double tanh(double x);
  double ceil(double x);
  double round(double x);
  double floor(double x);
  double avg(const std::vector<double>& values);
  double max(const std::vector<double>& values);
  double min(const std::vector<double>& values);
  double pow(const std::vector<double>& values);
  double sum(const std::vector<double>& values);

  std::map<std::string, UnaryFunction> unaryFunctions;
  std::map<std::string, ListFunction> listFunctions;
};

}  // namespace vornak
