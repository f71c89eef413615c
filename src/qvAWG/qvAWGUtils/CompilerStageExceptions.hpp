#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace vornak {

// Failures of the compiler's inner stages. They carry only their text and stay outside the
// library's exception family: the stage that calls them decides whether the text becomes a
// compile error, a warning or the compiler facade's exception. An empty text still reads as
// something a user can report.
#define VORNAK_COMPILER_STAGE_EXCEPTION(Name, EmptyText)                 \
  class Name : public std::exception {                                   \
  public:                                                                \
    Name() = default;                                                    \
    explicit Name(std::string message) : message_(std::move(message)) {} \
    const char* what() const noexcept override {                         \
      return message_.empty() ? EmptyText : message_.c_str();            \
    }                                                                    \
    const std::string& message() const noexcept { return message_; }     \
                                                                         \
  private:                                                               \
    std::string message_;                                                \
  }

// A builder, scope or symbol table refuses an operation.
VORNAK_COMPILER_STAGE_EXCEPTION(ResourcesException, "Resource Exception");
// Two value kinds cannot be combined.
VORNAK_COMPILER_STAGE_EXCEPTION(VarTypeException, "VarType Exception");
// A compile-time value cannot be converted or compared.
VORNAK_COMPILER_STAGE_EXCEPTION(ValueException, "Value Exception");
// The evaluator gives up on a program.
VORNAK_COMPILER_STAGE_EXCEPTION(CompilerException, "Compiler Exception");

#undef VORNAK_COMPILER_STAGE_EXCEPTION

// The optimiser cannot place the program onto the device; `line` is the source line of the
// record at fault, negative when unknown.
class OptimizeException : public std::exception {
public:
  OptimizeException() = default;
  OptimizeException(std::string message, std::int32_t line)
      : message_(std::move(message)), line_(line) {}
  const char* what() const noexcept override {
    return message_.empty() ? "Optimize Exception" : message_.c_str();
  }
  const std::string& message() const noexcept { return message_; }
  std::int32_t line() const noexcept { return line_; }

private:
  std::string message_;
  std::int32_t line_ = -1;
};

// Thrown by any stage of a compilation once its cancel callback has answered true. It is no
// std::exception on purpose: the stages turn the failures they catch into compile errors, and
// a cancel must pass all of them untouched up to the compiler's entry, where it becomes
// "Compilation cancelled".
struct CompilationCancelled {};

}  // namespace vornak
