#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <string>
#include <vector>

#include "modules/daq/signal_path.hpp"
#include "modules/daq/unbounded_channel.hpp"
#include "qvInterface/qvCore/grids/TriggerTime.hpp"
#include "utils/fft/fft_window.hpp"
#include "utils/statistics/statistics.hpp"

// The record of one accepted trigger as it travels from the module thread (resampling) through
// the FFT thread back to the module thread (output), and the queues between them.
namespace vornak::detail {

// One requested spectrum of a node and, once the FFT thread ran, its result.
class FFTMetaData {
public:
  FFTMetaData(double timeBase, std::uint64_t dt, std::uint64_t xBufferIndex, std::uint64_t yBufferIndex,
              SourceSel_enum sourceSel, FftWindowType fftWindow, double tc, std::uint64_t order,
              double centerFrequency)
      : timeBase_(timeBase), dt_(dt), xBufferIndex_(xBufferIndex), yBufferIndex_(yBufferIndex),
        sourceSel_(sourceSel), fftWindow_(fftWindow), tc_(tc), order_(order), centerFrequency_(centerFrequency) {}

  double getTimeBase() const noexcept { return timeBase_; }
  std::uint64_t getDt() const noexcept { return dt_; }
  std::uint64_t getXBufferIndex() const noexcept { return xBufferIndex_; }
  std::uint64_t getYBufferIndex() const noexcept { return yBufferIndex_; }
  SourceSel_enum getSourceSel() const noexcept { return sourceSel_; }
  bool isComplex() const noexcept { return sourceSel_ == SOURCE_SEL_COMPLEX; }
  bool isPhase() const noexcept { return sourceSel_ == SOURCE_SEL_PHASE || sourceSel_ == SOURCE_SEL_DELTA_FREQ; }
  bool isDeltaFreq() const noexcept { return sourceSel_ == SOURCE_SEL_DELTA_FREQ; }
  FftWindowType getFFTWindow() const noexcept { return fftWindow_; }
  double getTc() const noexcept { return tc_; }
  std::uint64_t getOrder() const noexcept { return order_; }
  double getCenterFrequency() const noexcept { return centerFrequency_; }

  std::uint64_t getResultSize() const noexcept { return resultSize_; }
  std::uint64_t getFFTSize() const noexcept { return fftSize_; }
  double getFFTFactor() const noexcept { return fftFactor_; }
  double getNENBW() const noexcept { return nenbw_; }
  std::uint64_t getSubSampling() const noexcept { return subSampling_; }
  std::vector<std::complex<double>>& getFFTResult() noexcept { return fftResult_; }
  const std::vector<std::complex<double>>& getFFTResult() const noexcept { return fftResult_; }

  void setResultSize(std::uint64_t size) noexcept { resultSize_ = size; }
  void setFFTSize(std::uint64_t size) noexcept { fftSize_ = size; }
  void setFFTFactor(double factor) noexcept { fftFactor_ = factor; }
  void setNENBW(double nenbw) noexcept { nenbw_ = nenbw; }
  void setSubSampling(std::uint64_t subSampling) noexcept { subSampling_ = subSampling; }

private:
  double timeBase_;
  std::uint64_t dt_;
  std::uint64_t xBufferIndex_;
  std::uint64_t yBufferIndex_;  // 0 unless the source is complex
  SourceSel_enum sourceSel_;
  FftWindowType fftWindow_;
  double tc_;              // NaN unless the node is a demodulator sample node
  std::uint64_t order_;    // 0 unless the node is a demodulator sample node
  double centerFrequency_;
  std::uint64_t fftSize_ = 0;
  std::uint64_t resultSize_ = 0;
  std::uint64_t subSampling_ = 1;
  double fftFactor_ = 1.0;
  double nenbw_ = 1.0;
  std::vector<std::complex<double>> fftResult_;
};

// One node's data on the trigger's grid: a time stamp per column and a row of values per
// subscribed signal, NaN where nothing was placed.
class NodeTrigMetaData {
public:
  NodeTrigMetaData(std::uint64_t signals, std::uint64_t points);

  std::vector<std::uint64_t>& getResampledTS() noexcept { return resampledTS_; }
  const std::vector<std::uint64_t>& getResampledTS() const noexcept { return resampledTS_; }
  std::vector<std::vector<double>>& getResampledBuffer() noexcept { return resampledBuffer_; }
  const std::vector<std::vector<double>>& getResampledBuffer() const noexcept { return resampledBuffer_; }
  std::map<std::string, FFTMetaData>& getFFTReqs() noexcept { return fftReqs_; }
  const std::map<std::string, FFTMetaData>& getFFTReqs() const noexcept { return fftReqs_; }

  // Once cleared the flag stays cleared: every signal of the node must lie on the grid.
  void setExactSampling(bool exact) noexcept { exactSampling_ = exactSampling_ && exact; }
  bool isExactSampling() const noexcept { return exactSampling_; }
  void setPreview(bool preview) noexcept { preview_ = preview; }
  bool isPreview() const noexcept { return preview_; }
  void setPreviewLength(std::uint64_t length) noexcept { previewLength_ = length; }
  std::uint64_t getPreviewLength() const noexcept { return previewLength_; }

  // The first request under a key wins; later ones are ignored.
  void addFFTReq(const std::string& key, double timeBase, std::uint64_t dt, std::uint64_t xBufferIndex,
                 std::uint64_t yBufferIndex, SourceSel_enum sourceSel, FftWindowType fftWindow, double tc,
                 std::uint64_t order, double centerFrequency);

private:
  std::vector<std::uint64_t> resampledTS_;
  std::vector<std::vector<double>> resampledBuffer_;
  std::map<std::string, FFTMetaData> fftReqs_;
  bool exactSampling_ = true;
  bool preview_ = false;
  std::uint64_t previewLength_ = 0;
};

class TriggerMetaData {
public:
  using Nodes = std::map<std::string, std::shared_ptr<NodeTrigMetaData>>;

  TriggerMetaData(const TriggerTime& triggerTime, std::uint64_t delta, double shiftSamples)
      : triggerTime_(triggerTime), delta_(delta), shiftSamples_(shiftSamples) {}

  // The path's entry, made with `signals` rows of `points` columns when absent; an existing
  // entry is returned as it is.
  NodeTrigMetaData& getByPath(const std::string& path, std::uint64_t signals, std::uint64_t points);
  Nodes& getNodesMap() noexcept { return nodes_; }
  const Nodes& getNodesMap() const noexcept { return nodes_; }
  const TriggerTime& triggerTime() const noexcept { return triggerTime_; }
  std::uint64_t delta() const noexcept { return delta_; }
  double shiftSamples() const noexcept { return shiftSamples_; }

private:
  TriggerTime triggerTime_;
  std::uint64_t delta_;  // grid spacing in ticks
  double shiftSamples_;  // the trigger delay in grid points
  Nodes nodes_;
};

// The bookkeeping of one result grid: a time stamp and an accumulator per cell, row-major.
class TargetChunkMetaData {
public:
  TargetChunkMetaData(std::uint64_t rows, std::uint64_t cols);

  std::uint64_t getRows() const noexcept { return rows_; }
  std::uint64_t getCols() const noexcept { return cols_; }
  std::vector<std::uint64_t>& timestamps() noexcept { return timestamps_; }
  std::vector<Statistics>& statistics() noexcept { return statistics_; }
  // Every cell back to time stamp 0 and an empty accumulator.
  void clear();

private:
  std::uint64_t rows_;
  std::uint64_t cols_;
  std::uint64_t cells_;
  std::vector<std::uint64_t> timestamps_;
  std::vector<Statistics> statistics_;
};

class TargetChunkMetaDataMap {
public:
  // The entry of the key, made with (rows, cols) when absent; `reset` clears it. An existing
  // entry keeps its own size.
  TargetChunkMetaData& getByPathSignal(const std::string& key, std::uint64_t rows, std::uint64_t cols, bool reset);
  void clear() { entries_.clear(); }
  std::size_t size() const noexcept { return entries_.size(); }

private:
  std::map<std::string, TargetChunkMetaData> entries_;
};

using TriggerMetaDataPtr = std::shared_ptr<TriggerMetaData>;

// From the module thread to the FFT thread. When the FFT thread falls behind, the oldest
// records are dropped so that the module thread never waits for it.
class MetaDataProcessingQueue {
public:
  // Keeps at most `limit` records (at least 1), the newest, the new one included; a push onto
  // a closed queue drops the record.
  void push(const TriggerMetaDataPtr& record, std::size_t limit);
  // Drops the oldest records until fewer than `limit` remain; true when it had to.
  bool dropOldTriggers(std::size_t limit);
  threading::ChannelStatus pop(TriggerMetaDataPtr& record) { return channel_.pop(record); }
  threading::ChannelStatus tryPopFor(TriggerMetaDataPtr& record, std::chrono::microseconds timeout) {
    return channel_.tryPopFor(record, timeout);
  }
  std::size_t size() const { return channel_.size(); }
  void clear() { channel_.clear(); }
  // For good: every waiting and later pop returns `closed`.
  void close() { channel_.close(); }

private:
  threading::UnboundedChannel<TriggerMetaDataPtr> channel_;
};

// From the FFT thread back to the module thread, which polls it once per pass.
class MetaDataReadyQueue {
public:
  void push(const TriggerMetaDataPtr& record);
  // The oldest record, or null when the queue is empty; never waits.
  TriggerMetaDataPtr pop();
  std::size_t size() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::deque<TriggerMetaDataPtr> queue_;
};

// Copies share the same two queues.
struct MetaDataQueuePair {
  std::shared_ptr<MetaDataProcessingQueue> processing = std::make_shared<MetaDataProcessingQueue>();
  std::shared_ptr<MetaDataReadyQueue> ready = std::make_shared<MetaDataReadyQueue>();
};

// Discards every queued record, the processing queue first.
void clear(const MetaDataQueuePair& queues);

}  // namespace vornak::detail
