#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

#include "qvInterface/qvCore/nodes/CoreNodeImpl.hpp"

namespace vornak {

template <>
void qvData<CorePwaWave>::appendData(const QVEvent& event) {
  takeAppendOrigin(event);
  if (event.count == 0) {
    return;
  }
  Chunk& chunk = getLastDataChunk();
  // Only the first record is read; its bins follow its head.
  if (!eventHolds(event, sizeof(QVPWAWave)) ||
      !eventHolds(event, sizeof(QVPWAWave) + std::size_t{event.records.pwaWave->bincount} *
                                                 sizeof(QVPWASample))) {
    return;
  }
  const CorePwaWave& wave = chunk.emplace_back(*event.records.pwaWave);
  updateLastTimestamp(chunk.continuousTime, wave.timestamp);
  m_lastValue = wave;
}

template <>
void qvData<CoreScopeWave>::appendData(const QVEvent& event) {
  takeAppendOrigin(event);
  Chunk& chunk = getLastDataChunk();
  if (chunk.data.empty()) {
    chunk.data.reserve(100);
  }
  if (event.count == 0) {
    return;
  }
  const auto type = event.valueType;
  if (type != QV_VALUE_TYPE_SCOPE_WAVE_OLD && type != QV_VALUE_TYPE_SCOPE_WAVE &&
      type != QV_VALUE_TYPE_SCOPE_WAVE_EX) {
    QV_THROW(Exception("Attempt to append non-scope event to scope data"));
  }
  // The wave constructors cut the samples to what the whole data area holds behind the
  // record's head, so the record must start the data area.
  if (!eventHolds(event, QV_EVENT_DATA_SIZE)) {
    return;
  }
  constexpr bool copyData = true;
  if (type == QV_VALUE_TYPE_SCOPE_WAVE_OLD) {
    // The oldest record has no time stamp: the chunk's newest time stays.
    chunk.emplace_back(*event.records.scopeWaveOld, copyData);
    return;
  }
  const CoreScopeWave& wave =
      type == QV_VALUE_TYPE_SCOPE_WAVE_EX
          ? chunk.emplace_back(*event.records.scopeWaveEx, getTimeBase(), copyData)
          : chunk.emplace_back(*event.records.scopeWave, getTimeBase(), copyData);
  updateLastTimestamp(chunk.continuousTime, wave.timestamp);
}

template <> void qvData<CoreSweeperWave>::appendData(const QVEvent&) {}
template <> void qvData<CoreSpectrumWave>::appendData(const QVEvent&) {}
template <> void qvData<CoreAdvisorWave>::appendData(const QVEvent&) {}

#define VORNAK_INSTANTIATE_NODE(T) \
  template class qvDataChunk<T>;   \
  template class qvData<T>;
VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_INSTANTIATE_NODE)
#undef VORNAK_INSTANTIATE_NODE

}  // namespace vornak
