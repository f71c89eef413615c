#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/scope/scope_processor.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/interval_timer.hpp"

namespace vornak::test {

// The shared parts every scope processor works on: settings, history node, names and clock.
struct ScopeBench {
  ScopeSettings settings;
  std::shared_ptr<detail::ScopeNode> target = std::make_shared<detail::ScopeNode>(true);
  std::shared_ptr<ChunkNameGenerator> names = std::make_shared<ChunkNameGenerator>();
  std::shared_ptr<utils::TimeTracker> tracker = utils::TimeTracker::makeShared();

  template <class Processor>
  detail::ScopeAssembler assembler() {
    return detail::ScopeAssembler(std::make_shared<Processor>(settings, target, names, tracker));
  }
  const CoreScopeWave& newestRecord() const { return target->getLastDataChunk().data.back(); }
  const ChunkHeader& newestHeader() const { return *target->getLastChunkHeader(); }
};

// One block of a scope shot as a record of the binary protocol would give it: the samples of
// each enabled channel (one vector per channel, the first channels enabled), stored in the
// element type and layout of `format`. A time base of 0.1 s per tick and dt of 1 s make 10 ticks
// per sample.
struct BlockPlan {
  std::uint8_t format = 0;
  std::vector<std::vector<double>> channels;
  std::uint64_t total = 0;
  std::uint32_t blockNumber = 0;
  bool last = true;
  std::uint32_t segment = 0;
  std::uint32_t segments = 1;
  std::uint32_t sequence = 1;
  double dt = 1.0;
  std::uint64_t firstTimestamp = 1000;
  std::int64_t triggerOffset = 0;  // ticks from the first sample
  float scaling = 1.0f;
};

inline CoreScopeWave makeBlock(const BlockPlan& plan) {
  CoreScopeWave block(0.1);
  const std::size_t channels = plan.channels.size();
  const std::size_t n = channels == 0 ? 0 : plan.channels[0].size();
  block.dt = plan.dt;
  block.channelCount = static_cast<std::uint32_t>(channels);
  for (std::size_t c = 0; c < 4; ++c) {
    block.channelenable[c] = c < channels ? 1 : 0;
    block.channelscaling[c] = plan.scaling;
    block.channeloffset[c] = 0.0;
  }
  block.sampleformat = plan.format;
  block.samplecount = static_cast<std::uint32_t>(n);
  block.totalsamples = plan.total;
  block.blocknumber = plan.blockNumber;
  block.blockmarker = plan.last ? 1 : 0;
  block.segmentnumber = plan.segment;
  block.totalsegments = plan.segments;
  block.sequencenumber = plan.sequence;
  block.blockStartTimestamp = plan.firstTimestamp;
  block.timestamp = plan.firstTimestamp + n * 10;
  block.triggertimestamp = plan.firstTimestamp + static_cast<std::uint64_t>(plan.triggerOffset);
  const bool interleaved = (plan.format & 4) != 0;
  auto put = [&](auto& data) {
    data.resize(channels * n);
    for (std::size_t j = 0; j < channels; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = interleaved ? j + channels * k : j * n + k;
        data[at] = static_cast<typename std::decay_t<decltype(data)>::value_type>(plan.channels[j][k]);
      }
    }
  };
  switch (plan.format & 3) {
    case 0: put(block.int16Data); break;
    case 1: put(block.int32Data); break;
    default: put(block.floatData); break;
  }
  return block;
}

inline std::vector<double> iota(std::size_t n, double first, double step = 1.0) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = first + step * static_cast<double>(i);
  }
  return values;
}

}  // namespace vornak::test
