/*
 * Builds calibration data with known numbers and moves values in and out of byte blobs for the
 * tests that need either. One helper fills a single trace, another wraps such a trace in a header
 * that agrees with it on the number of points, and the remaining ones convert whole blobs or
 * address them by byte offset.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/impedance/calibration_data.hpp"

namespace vornak::test {

// A trace with every list measured, values that differ per list and point.
inline CalibTraces::CalibTrace measuredTrace(std::size_t points, std::vector<float> voltageRanges = {3.0f},
                                            std::vector<float> currentRanges = {0.01f}) {
  CalibTraces::CalibTrace trace("", points);
  trace.voltageRanges = std::move(voltageRanges);
  trace.currentRanges = std::move(currentRanges);
  trace.voltageChannel = 0;
  trace.currentChannel = 0;
  trace.shortRL = {0.01, 1e-9};
  trace.openRC = {1e9, 1e-13};
  trace.loadRC = {1000.0, 0.0};
  trace.short2TRL = {0.02, 2e-9};
  trace.open2TRC = {2e9, 2e-13};
  trace.load2TRC = {2000.0, 0.0};
  trace.voltageOffset = 1e-3;
  trace.currentOffset = -2e-6;
  // The lists are written by index, so the constructor must already have given them `points`
  // elements. Point 1, for example, gets 200 Hz, a short of 1.1 - 1.5i and a load of 1001 - 0.25i.
  for (std::size_t i = 0; i < points; ++i) {
    const double k = static_cast<double>(i);
    trace.frequency[i] = 100.0 * (k + 1.0);
    trace.shortData[i] = {0.1 + k, -0.5 - k};
    trace.openData[i] = {1e6 + k, -1e7 + k};
    trace.loadData[i] = {1000.0 + k, -0.25 * k};
    trace.commonModeData[i] = {1e-3 * k, 2e-3};
    trace.short2TData[i] = {0.2 + k, 0.5};
    trace.load2TData[i] = {2000.0 - k, 0.125};
  }
  return trace;
}

inline CalibTraces oneTraceData(std::size_t points = 2) {
  CalibTraces data;
  data.header.mode = ImpedanceCalibMode::sol;
  data.header.device = "dev1";
  data.header.points = static_cast<std::int64_t>(points);
  data.writeDefaultFreqLimitsMinimumCurrentRange();
  data.traces.push_back(measuredTrace(points));
  return data;
}

inline std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::vector<std::uint8_t> asBytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

template <typename T>
T readAt(const std::vector<std::uint8_t>& blob, std::size_t offset) {
  // Copying bytes lets offset be unaligned for T. T must be trivially copyable, and offset +
  // sizeof(T) must stay within the blob.
  T value;
  std::memcpy(&value, blob.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void writeAt(std::vector<std::uint8_t>& blob, std::size_t offset, T value) {
  // T is deduced from the argument, and with it the number of bytes overwritten: a double replaces
  // eight, a float four. The blob does not grow.
  std::memcpy(blob.data() + offset, &value, sizeof(T));
}

}  // namespace vornak::test
