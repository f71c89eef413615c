#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <boost/align/aligned_allocator.hpp>

#include "modules/scope/scope_processor.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "utils/typed_value.hpp"

namespace vornak::detail {

struct RealTimeScopeShotTag {};
struct RealFftScopeShotTag {};
struct ComplexTimeScopeShotTag {};
struct ComplexFftScopeShotTag {};

using ShotValues = std::vector<float, boost::alignment::aligned_allocator<float, 16>>;
// The processed data of one scope vector, tagged with what it holds.
using ScopeShotData = std::variant<utils::TypedValue<ShotValues, RealTimeScopeShotTag>,
                                   utils::TypedValue<ShotValues, RealFftScopeShotTag>,
                                   utils::TypedValue<ShotValues, ComplexTimeScopeShotTag>,
                                   utils::TypedValue<ShotValues, ComplexFftScopeShotTag>>;

// Time data or spectra of complex scope vectors, averaged across vectors.
class ComplexScopeDataProcessor {
public:
  virtual ~ComplexScopeDataProcessor() = default;
  // The FFT form in mode 3, the time form otherwise.
  static std::unique_ptr<ComplexScopeDataProcessor> make(const ScopeSettings& settings);
  ScopeShotData process(const std::vector<std::span<const std::complex<double>>>& segments, double dt) {
    return doProcess(segments, dt);
  }

private:
  virtual ScopeShotData doProcess(const std::vector<std::span<const std::complex<double>>>& segments,
                                  double dt) = 0;
};

// The same for real scope vectors.
class WqtRealScopeDataProcessor {
public:
  virtual ~WqtRealScopeDataProcessor() = default;
  static std::unique_ptr<WqtRealScopeDataProcessor> make(const ScopeSettings& settings);
  ScopeShotData process(const std::vector<std::span<const double>>& segments, double dt) {
    return doProcess(segments, dt);
  }

private:
  virtual ScopeShotData doProcess(const std::vector<std::span<const double>>& segments, double dt) = 0;
};

// The record of one processed scope vector.
CoreScopeWave toScopeWave(ScopeShotData shot, const WqtScopeVectorExtraHeader& header, double timeBase);

// Scope vectors of the newest instrument family: each vector is split into its segments,
// processed (time data or spectrum, averaged) and stored as one finished record.
class WqtDataProcessor {
public:
  WqtDataProcessor(std::shared_ptr<ScopeNode> target, const ScopeSettings& settings,
                   std::shared_ptr<utils::TimeTracker> timeTracker,
                   std::shared_ptr<ChunkNameGenerator> chunkNameGenerator);

  // Stores the vector's record; Exception "Unsupported data element type in
  // WqtDataProcessor." for an element type other than double and complex double.
  bool process(const WqtScopeVectorData& vector, double timeBase);
  double progress() const { return currentProgress_; }
  std::uint64_t numRecords() const { return recordCount_; }

private:
  ScopeShotData processData(const WqtScopeVectorData& vector, double dt);
  ScopeShotData processRealData(const WqtScopeVectorData& vector, double dt);
  ScopeShotData processComplexData(const WqtScopeVectorData& vector, double dt);
  void saveScopeWave(CoreScopeWave wave);

  std::variant<std::monostate, std::unique_ptr<ComplexScopeDataProcessor>, std::unique_ptr<WqtRealScopeDataProcessor>>
      processor_;
  double currentProgress_ = 0.0;
  std::uint64_t recordCount_ = 0;
  std::shared_ptr<ScopeNode> target_;
  const ScopeSettings& settings_;
  std::shared_ptr<utils::TimeTracker> timeTracker_;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator_;
};

}  // namespace vornak::detail
