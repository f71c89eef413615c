#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "qvInterface/qvCore/grids/CoreTrigger.hpp"

namespace vornak {

namespace detail {

// Where a sample kind keeps its time stamp and its trigger word in an event.
template <class T>
struct HwTriggerRecord;
template <>
struct HwTriggerRecord<CoreTriggerSample> {
  using Record = QVTrigSample;
};
template <>
struct HwTriggerRecord<CoreDemodSample> {
  using Record = QVDemodSample;
};
template <>
struct HwTriggerRecord<CoreCounterSample> {
  using Record = QVCntSample;
};
template <>
struct HwTriggerRecord<CoreImpedanceSample> {
  using Record = QVImpedanceSample;
};

}  // namespace detail

// Triggers on edges of the hardware trigger lines reported in the samples' trigger words: the
// lines of the setting's mask (`hwtrigsource`) are active when all of them are set. An edge
// between the last sample of one event and the first of the next is found too.
template <class T>
class qvHWTrigger final : public qvTrigger {
public:
  using qvTrigger::qvTrigger;

  // Appends one trigger per accepted edge; stops once `triggers` holds `maxTriggers` entries
  // unless the setting's searches are unlimited. The last argument is not used.
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& triggers, std::size_t maxTriggers,
                     std::uint64_t) override;
  // The edge test of one sample; the first sample seen only sets the state.
  bool search(std::uint64_t timestamp, std::uint32_t triggerWord);

private:
  bool hasPrevious_ = false;
  std::uint32_t previousBits_ = 0;
  std::uint64_t previousTimestamp_ = 0;
};

extern template class qvHWTrigger<CoreTriggerSample>;
extern template class qvHWTrigger<CoreDemodSample>;
extern template class qvHWTrigger<CoreCounterSample>;
extern template class qvHWTrigger<CoreImpedanceSample>;

}  // namespace vornak
