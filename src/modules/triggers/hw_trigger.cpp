#include "modules/triggers/hw_trigger.hpp"

#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak {

template <class T>
std::size_t qvHWTrigger<T>::search(const QVEvent& event, std::deque<TriggerTime>& triggers, std::size_t maxTriggers,
                                   std::uint64_t) {
  using Record = typename detail::HwTriggerRecord<T>::Record;
  if (event.count == 0 || !eventHolds(event, event.count * sizeof(Record))) {
    return 0;
  }
  const auto* records = static_cast<const Record*>(event.records.untyped);
  std::size_t found = 0;
  for (std::uint32_t i = 0; i < event.count; ++i) {
    if (setting->findlevel) {
      // A hardware trigger has no level to find; the module is told at once that it is done.
      levelsFound = true;
      continue;
    }
    if (search(records[i].timestamp, records[i].trigger)) {
      triggers.push_back(TriggerTime{records[i].timestamp, records[i].trigger});
      ++found;
      if (!setting->awgcontrol && triggers.size() >= maxTriggers) {
        break;
      }
    }
  }
  return found;
}

template <class T>
bool qvHWTrigger<T>::search(std::uint64_t timestamp, std::uint32_t triggerWord) {
  if (isInitialGating(timestamp)) {
    return false;
  }
  const auto mask = static_cast<std::uint32_t>(setting->hwtrigsource);
  const std::uint32_t masked = triggerWord & mask;
  bool result = false;
  if (hasPrevious_) {
    const bool active = masked == mask;
    const bool wasActive = previousBits_ == mask;
    const bool rising = active && !wasActive && (setting->edge & 0x1) != 0;
    const bool falling = !active && wasActive && (setting->edge & 0x2) != 0;
    if (rising || falling) {
      result = takeCrossing(timestamp);
    }
  }
  hasPrevious_ = true;
  previousBits_ = masked;
  previousTimestamp_ = timestamp;
  return result;
}

template class qvHWTrigger<CoreTriggerSample>;
template class qvHWTrigger<CoreDemodSample>;
template class qvHWTrigger<CoreCounterSample>;
template class qvHWTrigger<CoreImpedanceSample>;

}  // namespace vornak
