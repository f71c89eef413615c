#pragma once

// The value types T of the node classes qvData<T>. With QvNodeNone, the node without data, they
// are every kind of node there is.
//
// Each list is an X-macro: given the name of a macro of one type, it expands that macro once per
// type, as in
//
//   #define VORNAK_DECLARE_VISIT(T) void visit(const qvData<T>& node) override;
//   VORNAK_FOR_EACH_NODE_VALUE_TYPE(VORNAK_DECLARE_VISIT)
//   #undef VORNAK_DECLARE_VISIT
//
// A new value type is declared below and goes into the group whose source file instantiates its
// node class: scalars in CoreNode.cpp, waves in CoreWaveNode.cpp, vectors in CoreVectorNode.cpp.
// Every visitor that expands a list holding it then handles the type, or does not build until it
// does.

#include <cstdint>
#include <string>

namespace vornak {

struct CoreString;
struct CoreInteger;
struct CoreDemodSample;
struct CoreAuxInSample;
struct CoreDioSample;
struct CoreDouble;
struct CoreComplex;
struct CoreTreeChange;
struct CoreAsyncReply;
struct CoreImpedanceSample;
struct CoreCounterSample;
struct CoreTriggerSample;
struct CorePwaWave;
class CoreScopeWave;
class CoreSweeperWave;
class CoreSpectrumWave;
class CoreAdvisorWave;
class CoreVectorData;
class WqtWaveformVectorData;
class WqtResultLoggerVectorData;
class WqtScopeVectorData;
class WqtDemodulatorVectorData;

}  // namespace vornak

// Scalar values that carry a device time stamp each.
#define VORNAK_FOR_EACH_STAMPED_SCALAR_VALUE_TYPE(X)                                      \
  X(CoreDouble) X(CoreInteger) X(CoreComplex) X(CoreDemodSample) X(CoreAuxInSample)      \
  X(CoreDioSample) X(CoreString) X(CoreTreeChange) X(CoreAsyncReply)                      \
  X(CoreImpedanceSample) X(CoreCounterSample) X(CoreTriggerSample)

// The scalars: the stamped ones, and text and unsigned integers without a time stamp.
#define VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(X) \
  VORNAK_FOR_EACH_STAMPED_SCALAR_VALUE_TYPE(X) X(std::string) X(std::uint64_t)

#define VORNAK_FOR_EACH_WAVE_VALUE_TYPE(X) \
  X(CorePwaWave) X(CoreScopeWave) X(CoreSweeperWave) X(CoreSpectrumWave) X(CoreAdvisorWave)

#define VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(X)                              \
  X(CoreVectorData) X(WqtWaveformVectorData) X(WqtResultLoggerVectorData) \
  X(WqtScopeVectorData) X(WqtDemodulatorVectorData)

#define VORNAK_FOR_EACH_NODE_VALUE_TYPE(X)                                 \
  VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(X) VORNAK_FOR_EACH_WAVE_VALUE_TYPE(X) \
  VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(X)
