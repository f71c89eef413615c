#pragma once

// The containers of the wave and vector value types: the node template of CoreNode.hpp over
// the ten types, instantiated in CoreWaveNode.cpp and CoreVectorNode.cpp. Include this header
// wherever such a node is used.

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"
#include "qvInterface/qvCore/waves/CoreSpectrumWave.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace vornak {

#define VORNAK_FOR_EACH_WAVE_VALUE_TYPE(X) \
  X(CorePwaWave) X(CoreScopeWave) X(CoreSweeperWave) X(CoreSpectrumWave) X(CoreAdvisorWave)

#define VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(X)                                          \
  X(CoreVectorData) X(WqtWaveformVectorData) X(WqtResultLoggerVectorData)             \
  X(WqtScopeVectorData) X(WqtDemodulatorVectorData)

// One wave per event from the C wave records; module result waves never come from events.
template <> void qvData<CorePwaWave>::appendData(const QVEvent& event);
template <> void qvData<CoreScopeWave>::appendData(const QVEvent& event);
template <> void qvData<CoreSweeperWave>::appendData(const QVEvent& event);
template <> void qvData<CoreSpectrumWave>::appendData(const QVEvent& event);
template <> void qvData<CoreAdvisorWave>::appendData(const QVEvent& event);
// Vector events carry one transfer block each; a vector enters the newest chunk once its
// transfer has ended.
template <> void qvData<CoreVectorData>::appendData(const QVEvent& event);
template <> void qvData<WqtWaveformVectorData>::appendData(const QVEvent& event);
template <> void qvData<WqtResultLoggerVectorData>::appendData(const QVEvent& event);
template <> void qvData<WqtScopeVectorData>::appendData(const QVEvent& event);
template <> void qvData<WqtDemodulatorVectorData>::appendData(const QVEvent& event);

#define VORNAK_DECLARE_NODE_INSTANCE(T) \
  extern template class qvDataChunk<T>; \
  extern template class qvData<T>;
VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_DECLARE_NODE_INSTANCE)
VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(VORNAK_DECLARE_NODE_INSTANCE)
#undef VORNAK_DECLARE_NODE_INSTANCE

}  // namespace vornak
