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

#define VORNAK_DECLARE_APPEND_DATA(T) \
  template <>                         \
  void qvData<T>::appendData(const QVEvent& event);
// One wave per event from the C wave records; module result waves never come from events.
VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_DECLARE_APPEND_DATA)
// Vector events carry one transfer block each; a vector enters the newest chunk once its
// transfer has ended.
VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(VORNAK_DECLARE_APPEND_DATA)
#undef VORNAK_DECLARE_APPEND_DATA

#define VORNAK_DECLARE_NODE_INSTANCE(T) \
  extern template class qvDataChunk<T>; \
  extern template class qvData<T>;
VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_DECLARE_NODE_INSTANCE)
VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(VORNAK_DECLARE_NODE_INSTANCE)
#undef VORNAK_DECLARE_NODE_INSTANCE

}  // namespace vornak
