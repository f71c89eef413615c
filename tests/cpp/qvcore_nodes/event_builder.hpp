#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvTypes.h"

namespace vornak::test {

// A zeroed event block of full size whose record pointer points at its data area. The path is
// stored as given (no case conversion), as the connection layers hand it over.
inline std::unique_ptr<QVEvent> makeEvent(std::uint32_t valueType, const std::string& path) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = valueType;
  std::memcpy(event->path, path.data(), std::min(path.size(), sizeof(event->path) - 1));
  event->records.untyped = event->data;
  return event;
}

template <class Record>
std::unique_ptr<QVEvent> makeEvent(std::uint32_t valueType, const std::string& path,
                                   const std::vector<Record>& records) {
  auto event = makeEvent(valueType, path);
  if (!records.empty()) {
    std::memcpy(event->data, records.data(), records.size() * sizeof(Record));
  }
  event->count = static_cast<std::uint32_t>(records.size());
  return event;
}

inline QVDemodSample demod(std::uint64_t timestamp, double x = 1.0) {
  QVDemodSample s{};
  s.timestamp = timestamp;
  s.x = x;
  s.y = 2.0;
  s.frequency = 3.0;
  s.phase = 4.0;
  s.dio = 5;
  s.trigger = 6;
  s.auxin0 = 7.0;
  s.auxin1 = 8.0;
  return s;
}

inline std::vector<QVDemodSample> demods(const std::vector<std::uint64_t>& timestamps) {
  std::vector<QVDemodSample> result;
  for (auto t : timestamps) {
    result.push_back(demod(t));
  }
  return result;
}

// Runs `action`, expects it to throw E, and returns the message.
template <class E, class F>
std::string messageOf(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// The time stamps of a node chunk's values, oldest first.
template <class Chunk>
std::vector<std::uint64_t> timestampsOf(const Chunk& chunk) {
  std::vector<std::uint64_t> result;
  for (const auto& value : chunk.data) {
    result.push_back(value.timestamp);
  }
  return result;
}

}  // namespace vornak::test
