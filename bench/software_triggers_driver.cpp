// Times the software triggers over 10^7 demodulator samples per kind, filtered and not, next to
// a bare loop that reads the same records; for software_triggers.py, which times a numpy
// crossing detector on the same signal. Not a google-benchmark program:
//
//   bench_software_triggers_driver [samples]
//
// The signal: x = sin(2 pi i / 1000) + 0.01 * a ramp-like dither, one sample per 100 ticks of
// 1 us; dio and counter step with it. Prints one line per case: name, ns per sample, triggers.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "modules/triggers/software_triggers.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace {

using namespace vornak;

constexpr std::size_t perEvent = QV_EVENT_DATA_SIZE / sizeof(QVDemodSample);

double signal(std::size_t i) {
  return std::sin(2.0 * 3.141592653589793 * static_cast<double>(i) / 1000.0) +
         0.01 * static_cast<double>(i % 7) / 7.0;
}

// Events of demodulator samples (or counter samples) covering `samples` samples.
std::vector<std::unique_ptr<QVEvent>> makeEvents(std::size_t samples, bool counter) {
  std::vector<std::unique_ptr<QVEvent>> events;
  for (std::size_t first = 0; first < samples; first += perEvent) {
    auto event = std::make_unique<QVEvent>();
    resetEvent(*event);
    event->records.untyped = event->data;
    const std::size_t n = std::min(perEvent, samples - first);
    event->count = static_cast<std::uint32_t>(n);
    if (counter) {
      event->valueType = QV_VALUE_TYPE_CNT_SAMPLE;
      auto* records = event->records.cntSample;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = first + k;
        records[k] = QVCntSample{(i + 1) * 100, static_cast<std::int32_t>(i / 500), 0};
      }
    } else {
      event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
      auto* records = event->records.demodSample;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = first + k;
        QVDemodSample s{};
        s.timestamp = (i + 1) * 100;
        s.x = signal(i);
        s.dio = static_cast<std::uint32_t>(i / 250) % 4;
        s.trigger = static_cast<std::uint32_t>(i / 500) % 2;
        records[k] = s;
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

void report(const std::string& name, std::chrono::steady_clock::duration took, std::size_t samples,
            std::size_t found) {
  const double ns = std::chrono::duration<double, std::nano>(took).count() / static_cast<double>(samples);
  std::printf("%-28s %8.3f ns/sample %10zu triggers\n", name.c_str(), ns, found);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t samples = argc > 1 ? std::stoull(argv[1]) : 10000000;
  const auto demods = makeEvents(samples, false);
  const auto counters = makeEvents(samples, true);

  {
    double sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& event : demods) {
      const auto* records = event->records.demodSample;
      for (std::uint32_t k = 0; k < event->count; ++k) {
        sum += records[k].x + static_cast<double>(records[k].timestamp);
      }
    }
    report("bare loop", std::chrono::steady_clock::now() - start, samples, sum > 0 ? 0 : 1);
  }

  struct Case {
    const char* name;
    std::uint64_t type;
    double bandwidth;
    bool counter;
  };
  const std::vector<Case> cases = {
      {"edge", 1, 0.0, false},          {"edge, filtered", 1, 1000.0, false},
      {"pulse", 3, 0.0, false},         {"pulse, filtered", 3, 1000.0, false},
      {"tracking edge, filtered", 4, 1000.0, false},
      {"tracking pulse, filtered", 7, 1000.0, false},
      {"digital", 2, 0.0, false},       {"hardware", 6, 0.0, false},
      {"event count", 8, 0.0, true},
  };
  for (const Case& c : cases) {
    TriggerSetting setting(0);
    setting.type = c.type;
    setting.edge = 1;
    setting.level = 0.5;
    setting.source = 0;
    setting.delay = 0.0;
    setting.holdoffTime = 0.0;
    setting.bandwidth = c.bandwidth;
    setting.pulseMax = 1.0;
    setting.bits = 2;
    setting.bitmask = 3;
    setting.hwtrigsource = 1;
    setting.awgcontrol = true;  // no limit: every trigger is kept
    const auto valueType = c.counter ? QV_VALUE_TYPE_CNT_SAMPLE : QV_VALUE_TYPE_DEMOD_SAMPLE;
    auto trigger = makeSoftwareTrigger(valueType, c.type, 1e-6, setting);
    std::deque<TriggerTime> found;
    const auto& events = c.counter ? counters : demods;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& event : events) {
      trigger->search(*event, found, 0, 0);
    }
    report(c.name, std::chrono::steady_clock::now() - start, samples, found.size());
  }
  return 0;
}
