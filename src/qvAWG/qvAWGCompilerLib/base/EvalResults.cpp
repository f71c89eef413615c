#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

namespace {

// Takes memory from the compilation's result pool and holds that pool while any of it lives.
// The pool is not thread-safe: a compilation, and so every result it makes, stays on its thread.
template <typename T>
struct PooledResultAllocator {
  using value_type = T;
  std::shared_ptr<std::pmr::memory_resource> pool;

  explicit PooledResultAllocator(std::shared_ptr<std::pmr::memory_resource> from)
      : pool(std::move(from)) {}
  template <typename U>
  PooledResultAllocator(const PooledResultAllocator<U>& other) : pool(other.pool) {}

  T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) { pool->deallocate(p, n * sizeof(T), alignof(T)); }
  template <typename U>
  bool operator==(const PooledResultAllocator<U>& other) const {
    return pool == other.pool;
  }
  template <typename U>
  bool operator!=(const PooledResultAllocator<U>& other) const {
    return pool != other.pool;
  }
};

PooledResultAllocator<EvalResults> resultAllocator() {
  CompileThreadState& state = CompileThreadState::current();
  ++state.work;
  return PooledResultAllocator<EvalResults>(state.currentResultPool());
}

}  // namespace

std::shared_ptr<EvalResults> newEvalResults() {
  return std::allocate_shared<EvalResults>(resultAllocator());
}

std::shared_ptr<EvalResults> newEvalResults(VarType type) {
  return std::allocate_shared<EvalResults>(resultAllocator(), type);
}

EvalResults::EvalResults(VarType type) { setValue(type); }

EvalResults::~EvalResults() {
  if (values.size() > 4096) {
    clearQuietly(values);
  }
}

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
  values.assign(1, EvalResultValue{type, subType, value, reg});
}

VarType EvalResults::getVarType() const {
  return values.size() == 1 ? values.front().varType : VAR_TYPE_NOTYPE;
}

}  // namespace vornak
