#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "modules/scope/averager.hpp"
#include "modules/scope/scope_processor.hpp"

namespace vornak::detail {

// Scales each segment to float, aligns it to its trigger by resampling (linear or PCHIP) and
// averages it with the same segment of earlier records.
class MovingAverageScopeProcessor final : public InPlaceScopeProcessor {
public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;

  // False for an unknown mode or sample format; nothing is written then.
  bool selectAndAverage(ResamplingMode mode, const CoreScopeWave& segment, std::uint64_t channel, float shift,
                        CoreScopeWave& record);

private:
  void prepareChannel(std::size_t channel, std::uint64_t size, CoreScopeWave& record);

  std::array<Averager<float>, 4> averagers;
  bool restartPending = true;
};

}  // namespace vornak::detail
