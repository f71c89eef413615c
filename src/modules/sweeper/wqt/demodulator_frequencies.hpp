#pragma once

#include <vector>

#include "device/common/device_serial.hpp"
#include "device/types/device_type.hpp"
#include "modules/sweeper/wqt/relative_path.hpp"
#include "modules/sweeper/wqt/sweep_grids.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// What one demodulator sees at one grid point.
struct DemodulatorFrequencies {
  double oscillatorFrequency;    // Hz
  double demodulationFrequency;  // harmonic x oscillator + input's synthesizer centre, Hz
};

// One entry per step of the sequence: the demodulator's configuration and oscillator (and, on a
// WQT lock-in reading input 0 or 1, its synthesizer centre) read from the device, then carried
// through the steps' oscillator and centre-frequency settings.
std::vector<DemodulatorFrequencies> getDemodulatorFrequencies(const DeviceSerial& device, DemodulatorIndex demodulator,
                                                              const SweeperGridSequence& sequence,
                                                              const DeviceType& type, ClientSession& session);

// Per entry, the widest bandwidth (Hz) whose band does not overlap those of its neighbours in
// demodulation frequency: the two bandwidths at the ends of each gap add up to at most the gap.
// Points without a neighbour on one side are unlimited there (the largest finite double).
std::vector<double> getMaxNonOverlappingBandwidths(const std::vector<DemodulatorFrequencies>& frequencies);

}  // namespace detail
}  // namespace vornak
