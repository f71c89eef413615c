#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

#include "qvInterface/qvCore/nodes/CoreNodeImpl.hpp"

namespace vornak {

template <class T>
void qvData<T>::appendVectorData(const QVEvent& event) {
  // Only vector value types take transfer blocks. An explicit instantiation of a node of another
  // type instantiates this member too when it is compiled in one unit with this definition.
  if constexpr (requires(T& value, const QVEvent& e) { value.updateFrom(e); }) {
    takeAppendOrigin(event);
    bool complete = false;
    try {
      complete = event.count != 0 && m_lastValue.updateFrom(event);
    } catch (...) {
      // A vector refused while it was taken over (an extra header of an unknown version) is not
      // the node's value: copying the node would refuse it again.
      m_lastValue = T();
      throw;
    }
    if (!complete) {
      return;
    }
    if constexpr (std::is_same_v<T, WqtWaveformVectorData>) {
      if (m_lastValue.receivedValidData()) {
        m_lastValue.convertForApi();
      }
    }
    if (m_chunks.empty()) {
      growBy(1);
    }
    Chunk& chunk = getLastDataChunk();
    updateLastTimestamp(chunk.continuousTime, m_lastValue.timestamp);
    chunk.emplace_back(m_lastValue);
    // The chunk's vector becomes the only owner of the buffers, and the assembler starts over.
    m_lastValue = T();
  }
}

#define VORNAK_APPEND_VECTOR(T) \
  template <>                   \
  void qvData<T>::appendData(const QVEvent& event) { appendVectorData(event); }
VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(VORNAK_APPEND_VECTOR)
#undef VORNAK_APPEND_VECTOR

#define VORNAK_INSTANTIATE_NODE(T) \
  template class qvDataChunk<T>;   \
  template class qvData<T>;
VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(VORNAK_INSTANTIATE_NODE)
#undef VORNAK_INSTANTIATE_NODE

}  // namespace vornak
