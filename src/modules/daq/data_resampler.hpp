#pragma once

#include <cstdint>
#include <vector>

#include "modules/daq/trigger_meta_data.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

// The kinds a resampler places onto a grid: every kind whose values carry time stamps, but the
// WQT vectors. A node of another kind leaves the trigger record as it is.
#define VORNAK_FOR_EACH_RESAMPLED_VALUE_TYPE(X)                                   \
  VORNAK_FOR_EACH_STAMPED_SCALAR_VALUE_TYPE(X) VORNAK_FOR_EACH_WAVE_VALUE_TYPE(X) \
  X(CoreVectorData)

namespace vornak {

// Places one node's samples onto a trigger's time grid of `cols` columns t0 + c·step and
// writes one time stamp per column and one value per signal into the node's trigger record.
// Samples that lie exactly on the grid are copied; otherwise each column is averaged
// (oversampled data, modes 2 and 4), interpolated (mode 2 and 4) or taken from the nearer
// neighbour (any other mode). Columns without data keep time stamp 0 and NaN.
//
// Made for one visit; the record and the signal list must outlive it.
class DataResampler final : public CoreNodeVisitor {
public:
  // `frequency` receives the demodulator frequency seen in the data (demodulator and
  // impedance samples only); `preview` marks a frame that is still being recorded.
  DataResampler(detail::NodeTrigMetaData& meta, const std::vector<std::uint64_t>& signals, std::uint64_t t0,
                std::uint64_t step, std::uint64_t cols, std::uint32_t mode, double& frequency, bool preview)
      : meta_(meta), signals_(signals), t0_(t0), step_(step), cols_(cols), mode_(mode), frequency_(frequency),
        preview_(preview) {}

#define VORNAK_DECLARE_VISIT(T) void visit(const qvData<T>& node) override;
  VORNAK_FOR_EACH_RESAMPLED_VALUE_TYPE(VORNAK_DECLARE_VISIT)
#undef VORNAK_DECLARE_VISIT

  template <class T>
  void resample(const qvData<T>& node);

private:
  template <class T>
  bool onGrid(const qvData<T>& node) const;
  template <class T>
  void placeExactly(const qvData<T>& node);
  template <class T>
  void resampleOntoGrid(const qvData<T>& node);

  detail::NodeTrigMetaData& meta_;
  const std::vector<std::uint64_t>& signals_;
  std::uint64_t t0_;
  std::uint64_t step_;
  std::uint64_t cols_;
  std::uint32_t mode_;
  double& frequency_;
  bool preview_;
};

}  // namespace vornak
