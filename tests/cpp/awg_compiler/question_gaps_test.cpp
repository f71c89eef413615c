// The longest stretch of a compilation's work between two questions to its cancel callback,
// measured without a clock: the work the compiler counts where it does it (tokens read, syntax
// nodes made and let go of, results and records made, the steps of each stage's long loops:
// `CompileThreadState::work`) and the compiling thread's heap operations (allocations and
// frees, counted by the replacement of the global allocation functions below). A stage that
// walks millions of tokens, statements, values or records without asking shows as a stretch of
// millions, whether it allocates or not.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "awg_compiler/mivo_compile_fixture.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace {

thread_local std::uint64_t heapOperations = 0;

void* allocate(std::size_t size) {
  ++heapOperations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  ++heapOperations;
  void* block = nullptr;
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return block;
}

void release(void* block) noexcept {
  if (block != nullptr) {
    ++heapOperations;
    std::free(block);
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return operator new(size, alignment, std::nothrow);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}

namespace vornak::test {
namespace {

// The work and heap operations counted on this thread so far.
std::uint64_t workDone() { return CompileThreadState::current().work + heapOperations; }

// Never cancels; keeps the longest stretch of work between two questions.
class GapFinder : public CancelCallback {
public:
  GapFinder() : last_(workDone()) {}
  bool cancel() const override {
    note();
    return false;
  }
  // The stretch from the last question to now counts too.
  void note() const {
    const std::uint64_t now = workDone();
    longest = std::max(longest, now - last_);
    last_ = now;
  }
  mutable std::uint64_t longest = 0;

private:
  mutable std::uint64_t last_;
};

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

struct Shape {
  std::string name;
  std::string text;
};

// Texts of every statement kind that make little or nothing each, many of them: what the
// compiler does per statement is small, so only a stage that never asks makes a long stretch.
std::vector<Shape> shapes() {
  constexpr std::size_t n = 100000;
  std::string values = "1";
  for (std::size_t i = 1; i < n; ++i) {
    values += ",1";
  }
  return {
      {"empty statements", repeated(";", n)},
      {"empty statements on lines", repeated(";\n", n)},
      {"empty blocks", repeated("{}", n)},
      {"nested empty blocks", repeated("{", 400) + repeated("}", 400)},
      {"vect values", "wave w = vect(" + values + ");\n"},
      {"duplicate case labels",
       "var x = getUserReg(0);\nswitch (x) {\n" + repeated("case 1:\n", n) + "  wait(1);\n}\n"},
      {"distinct case labels", [] {
         std::string text = "var x = getUserReg(0);\nswitch (x) {\n";
         for (std::size_t i = 0; i < n / 4; ++i) {
           text += "case " + std::to_string(i) + ": setUserReg(1, 1);\n";
         }
         return text + "}\n";
       }()},
      {"info", repeated("info(\"a message\");\n", n / 4)},
      {"long string", "string s = \"" + std::string(4u << 20, 'a') + "\";\nstring t = \"x\" + s;\n"},
      {"string growing", "string s = \"\";\ncvar i;\nfor (i = 0; i < 20000; i++) {\n  s = s + \"ab\";\n}\n"},
      {"waves", repeated("wave w = sine(1000, 1, 0, 1);\n", n / 8)},
      {"plain statements", repeated("setUserReg(0, 1);\n", n / 4)},
      // Statements that make nothing and values that allocate nothing: the tree of one long
      // list let go of, a long list of arguments copied.
      {"empty statements in a switch", "var x = getUserReg(0);\nswitch (x) {\ncase 1:\n" +
                                           repeated(";", n) + "\n}\n"},
      {"vect values of a wave function", "wave w = vect(" + values + ");\nplayWave(w);\n"},
  };
}

// No stretch of any of them goes more than this many heap operations without a question: a
// few thousand statements' worth, well under a millisecond of work.
constexpr std::uint64_t LONGEST_STRETCH = 20000;

TEST(QuestionGaps, every_stage_asks_about_cancel_however_many_statements_of_a_kind_it_walks) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    auto gaps = std::make_shared<GapFinder>();
    {
      // Held while the compiler is let go of too, as the front doors hold it.
      const CancelScope asked{std::weak_ptr<CancelCallback>(gaps)};
      MivoCompile c;
      c.compiler->setCancelCallback(gaps);
      (void)c.run(shape.text);
      gaps->note();
    }
    gaps->note();
    EXPECT_LE(gaps->longest, LONGEST_STRETCH);
  }
}

}  // namespace
}  // namespace vornak::test
