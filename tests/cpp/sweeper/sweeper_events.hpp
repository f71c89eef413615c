#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvTypes.h"

namespace vornak::test {

// A polled event as the session hands it over: `records` back to back in the data area.
template <class Record>
std::unique_ptr<QVEvent> makeEvent(std::uint32_t valueType, const std::vector<Record>& records,
                                   const std::string& path = "/dev1/demods/0/sample") {
  auto event = std::make_unique<QVEvent>();
  event->valueType = valueType;
  event->count = static_cast<std::uint32_t>(records.size());
  std::strncpy(event->path, path.c_str(), QV_EVENT_PATH_SIZE - 1);
  std::memcpy(event->data, records.data(), records.size() * sizeof(Record));
  event->records.untyped = event->data;
  return event;
}

inline QVDemodSample demodSample(std::uint64_t timestamp, double x, double y) {
  QVDemodSample sample{};
  sample.timestamp = timestamp;
  sample.x = x;
  sample.y = y;
  sample.frequency = 1e3;
  return sample;
}

}  // namespace vornak::test
