// The data acquisition module's grid output: rows resampled onto the grid, spectra, and the
// chunks handed to readers.
#include "modules/daq/data_acquisition_module.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/daq/data_acquisition_helpers.hpp"
#include "modules/daq/data_resampler.hpp"
#include "modules/daq/grid_store.hpp"
#include "modules/triggers/hw_trigger.hpp"
#include "modules/triggers/software_triggers.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "logging/exception_logging.hpp"
#include "utils/statistics/statistics.hpp"

namespace vornak {

using namespace daq;

void DataAcquisitionModule::outputData() {
  while (auto record = queues_.ready->pop()) {
    const std::uint64_t chunkTimestamp =
        record->triggerTime().timestamp + static_cast<std::uint64_t>(toSignedTicks(setting_.delay, timeBase_));
    const std::uint64_t rows = setting_.gridRows;
    if (awgControl_) {
      currentRow_ = record->triggerTime().trigger >> 18;
    }
    if (rows != 0 && currentRow_ >= rows) {
      currentRow_ %= rows;
    }
    bool newGrid = false;
    if (currentRow_ != 0) {
      rowComplete_ = false;
    } else if (rowComplete_) {
      rowsDone_ = 0;
      newGrid = !(endless_ && overwrite_);
      rowComplete_ = false;
    }
    const std::size_t chunkCount = getChunkCount(resultNodes_);
    bool previewSeen = false;
    bool anyPreview = false;
    bool anyValue = false;
    for (const auto& [path, nodeMeta] : record->getNodesMap()) {
      const auto entry = subscriptions_.find(path);
      if (entry == subscriptions_.end()) {
        return;
      }
      anyPreview = anyPreview || nodeMeta->isPreview();
      for (const auto& [key, signal] : entry->second.signalTable) {
        if ((signal.state & 1) == 0) {
          continue;
        }
        const auto* info = DataAcquisitionModuleSigInfo::get(signal.info);
        if (!info) {
          continue;
        }
        const std::string outputName = signal.signal.empty() ? path : path + "." + signal.signal;
        // Every signal of a record starts the grid the record starts; a signal met for the first
        // time begins with the grids the others hold, its own being the newest.
        bool startsGrid = newGrid;
        auto found = resultNodes_.find(outputName);
        if (found == resultNodes_.end()) {
          auto node = std::make_shared<qvData<CoreDouble>>(true);
          if (chunkCount != 0) {
            node->resize(chunkCount - 1);
          }
          node->setChunked(true);
          node->setEquiSampled(true);
          node->setTimeBase(timeBase_);
          found = resultNodes_.insert(outputName, node).first;
          startsGrid = true;
        }
        auto& node = static_cast<qvData<CoreDouble>&>(*found->second);
        std::uint64_t cols = setting_.gridCols;
        const detail::FFTMetaData* request = nullptr;
        if (info->fft) {
          const auto req = nodeMeta->getFFTReqs().find(signal.signal);
          if (req == nodeMeta->getFFTReqs().end()) {
            logging::error() << "No fft result found for frequency domain signal";
          } else {
            request = &req->second;
            cols = request->getResultSize();
          }
        }
        auto& target = targets_.getByPathSignal(outputName, rows, cols, startsGrid);
        bool appended = false;
        if (startsGrid || node.empty()) {
          const std::uint64_t limit = historyLimit(target.getRows() * target.getCols(), outputName);
          if (node.size() >= limit) {
            node.resize(limit - 1);
          }
          node.growBy(1);
          appended = true;
        }
        auto& chunk = node.getLastDataChunk();
        const std::uint64_t cells = target.getRows() * target.getCols();
        if (chunk.data.size() != cells) {
          chunk.data.resize(cells, CoreDouble(0, std::numeric_limits<double>::quiet_NaN()));
        }
        const bool writeThrough =
            !setting_.reservedFlag || (currentRow_ == 0 && !isFinished(*node.getLastChunkHeader()));
        if (info->fft) {
          anyValue = anyValue || request != nullptr;
          if (request && writeSpectrumRow(*request, 0, chunk, target, *nodeMeta, *info, writeThrough)) {
            rowComplete_ = true;
          }
        } else {
          bool indexFound = false;
          const std::uint64_t bufferIndex = positionOf(entry->second.signals, info->signalIndex, indexFound);
          if (!indexFound) {
            logging::error() << "Unknown signal index, using first registered signal.";
          }
          if (currentRow_ < target.getRows()) {
            const std::uint64_t outputRow = handleWaterfall(waterfall_, writeThrough, currentRow_, target.getRows(),
                                                            target.getCols(), setting_.gridRepetitions, chunk, target,
                                                            *nodeMeta);
            const auto& buffers = nodeMeta->getResampledBuffer();
            for (std::uint64_t c = 0; c < target.getCols(); ++c) {
              double value = std::numeric_limits<double>::quiet_NaN();
              if (bufferIndex < buffers.size() && c < buffers[bufferIndex].size()) {
                value = buffers[bufferIndex][c];
              }
              anyValue = anyValue || !std::isnan(value);
              if (storeSample(outputRow, target.getCols(), static_cast<GridDirection>(setting_.gridDirection), c, chunk,
                              target, *nodeMeta, *info, setting_.gridRepetitions, currentRow_, writeThrough, value)) {
                rowComplete_ = true;
              }
            }
          }
        }
        if (rows * cols != cells) {
          logging::error() << "Illegal size in data acquisition (" << rows << " * " << cols << " != " << cells << ").";
        }
        if (startsGrid || appended) {
          auto header = std::make_shared<ChunkHeader>(chunkTimestamp, chunkNameGenerator_->get(chunkTimestamp));
          header->triggernumber = gridsDone_;
          setFlags(*header, CHUNK_FINISHED, false);
          setFlags(*header, CHUNK_FREQ_DOMAIN, info->fft);
          setFlags(*header, CHUNK_SPECTRUM, spectrumEnabled_);
          setFlags(*header, CHUNK_OVERLAPPED, overlapped_);
          setFlags(*header, CHUNK_ROW_REPETITION, setting_.reservedFlag);
          setModuleFlags(*header, 3, request ? static_cast<std::uint32_t>(request->getFFTWindow()) : 0);
          header->gridrows = static_cast<std::uint32_t>(rows);
          header->gridcols = static_cast<std::uint32_t>(cols);
          header->gridmode = static_cast<std::uint32_t>(setting_.gridMode);
          header->gridoperation = 1;
          header->griddirection = static_cast<std::uint32_t>(setting_.gridDirection);
          header->gridrepetitions = setting_.gridRepetitions;
          header->gridrowdelta = 1.0;
          header->gridrowoffset = 0.0;
          node.setLastChunkHeader(header);
        }
        auto header = node.getLastChunkHeader();
        header->changedtimestamp = latestTimestamp_;
        previewSeen = previewSeen || nodeMeta->isPreview();
        if (info->fft) {
          header->bandwidth = std::numeric_limits<double>::quiet_NaN();
          header->nenbw = std::numeric_limits<double>::quiet_NaN();
          header->center = 0.0;
          header->gridcoldelta = 0.0;
          header->gridcoloffset = 0.0;
          if (request) {
            const double df = 1.0 / (static_cast<double>(request->getDt()) * request->getTimeBase() *
                                     static_cast<double>(request->getFFTSize()));
            const double subSampling = static_cast<double>(request->getSubSampling());
            header->gridcoldelta = df / subSampling;
            if (request->isComplex()) {
              const auto n = request->getFFTResult().size();
              header->gridcoloffset =
                  (1.0 - std::trunc(static_cast<double>(n) * subSampling / 2.0)) * header->gridcoldelta;
            }
            if (fftAbsolute_) {
              header->gridcoloffset += request->getCenterFrequency();
            }
            const double tc = request->getTc();
            if (!std::isnan(tc) && request->getOrder() >= 1 && request->getOrder() <= 8) {
              header->bandwidth = DemodulatorFilter(static_cast<int>(request->getOrder())).tc2nebw(tc);
            }
            header->center = request->getCenterFrequency();
            header->nenbw = request->getNENBW();
          }
        } else {
          header->gridcoldelta = static_cast<double>(record->delta()) * timeBase_;
          header->gridcoloffset = static_cast<double>(record->delta()) * record->shiftSamples() * timeBase_;
          header->bandwidth = std::numeric_limits<double>::quiet_NaN();
          header->center = 0.0;
          header->nenbw = std::numeric_limits<double>::quiet_NaN();
        }
        if (waterfall_) {
          header->activerow = 0;
        } else if (writeThrough || rowComplete_) {
          header->activerow = static_cast<std::uint32_t>(currentRow_);
        } else {
          header->activerow = static_cast<std::uint32_t>(currentRow_ == 0 ? rows - 1 : currentRow_ - 1);
        }
        setFlags(*header, CHUNK_ROW_FINISHED, rowComplete_);
        setFlags(*header, chunkExactSampling, nodeMeta->isExactSampling());
        setFlags(*header, chunkPreview, previewSeen);
        if (!node.empty()) {
          node.setNodeLastTimeStamp(latestTimestamp_);
        }
        previewFraction_ =
            nodeMeta->isPreview() && header->gridcols != 0
                ? static_cast<double>(nodeMeta->getPreviewLength()) / static_cast<double>(header->gridcols)
                : 0.0;
      }
    }
    moduleTimestamp_ = latestTimestamp_;
    const bool normal = !anyPreview;
    if (normal && !anyValue && !rowComplete_) {
      // The window is over but held no sample (it lay where the module holds no data, as
      // before its first sample): no later record can fill it, so the row is done as it is,
      // empty and marked. Otherwise a finite acquisition would wait for it for ever.
      rowComplete_ = true;
      for (const auto& [name, node] : resultNodes_) {
        if (!node->empty() && !isFinished(*node->getLastChunkHeader())) {
          setFlags(*node->getLastChunkHeader(), chunkEmptyRow, true);
        }
      }
    }
    if (normal) {
      ++rowsDone_;
    }
    bool finalize = false;
    if (!setting_.reservedFlag) {
      if (normal) {
        ++currentRow_;
      }
      if (currentRow_ >= rows) {
        currentRow_ = 0;
        finalize = rowComplete_;
      }
    } else if (rowComplete_) {
      ++currentRow_;
      if (currentRow_ < rows) {
        rowComplete_ = false;
      } else {
        currentRow_ = 0;
        finalize = true;
      }
    }
    if (finalize && finalizeLastChunk(chunkTimestamp, true)) {
      finished_ = true;
      return;
    }
  }
}

bool DataAcquisitionModule::writeSpectrumRow(const detail::FFTMetaData& request, std::uint64_t,
                                             qvDataChunk<CoreDouble>& chunk, detail::TargetChunkMetaData& target,
                                             const detail::NodeTrigMetaData& nodeMeta,
                                             const DataAcquisitionModuleSigInfo& sigInfo, bool writeThrough) {
  const auto& result = request.getFFTResult();
  const std::uint64_t total = result.size();
  const double tc = request.getTc();
  const std::uint64_t subSampling = request.getSubSampling();
  const double df = 1.0 / (static_cast<double>(request.getDt()) * request.getTimeBase() *
                           static_cast<double>(request.getFFTSize()));
  const bool complex = request.isComplex();
  const std::uint64_t n = complex ? total / 2 : total;
  const std::vector<double>* filter = nullptr;
  if (sigInfo.complexSel == COMPLEX_SEL_FILTER && !std::isnan(tc)) {
    if (df != transferFunctions_.spacing) {
      transferFunctions_.functions.clear();
      transferFunctions_.spacing = df;
    }
    const auto order = static_cast<std::int64_t>(request.getOrder());
    auto& values = transferFunctions_.functions[{tc, order, n}];
    if (values.empty()) {
      values.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::complex<double> h = std::pow(std::complex<double>(1.0, 2.0 * M_PI * df * static_cast<double>(i) * tc),
                                                -static_cast<double>(order));
        values[i] = std::abs(h);
      }
    }
    filter = &values;
  }
  if (currentRow_ >= target.getRows()) {
    return false;
  }
  const std::uint64_t cols = target.getCols();
  const std::uint64_t outputRow = handleWaterfall(waterfall_, writeThrough, currentRow_, target.getRows(), cols,
                                                  setting_.gridRepetitions, chunk, target, nodeMeta);
  const auto select = [&](std::complex<double> v, double filterValue) {
    switch (sigInfo.complexSel) {
      case COMPLEX_SEL_REAL: return v.real();
      case COMPLEX_SEL_IMAG: return v.imag();
      case COMPLEX_SEL_ABS: return std::abs(v);
      case COMPLEX_SEL_PHASE: return std::arg(v);
      case COMPLEX_SEL_FILTER: return filterValue;
      default: return std::numeric_limits<double>::quiet_NaN();
    }
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  bool complete = false;
  std::uint64_t column = complex ? subSampling - 1 : 0;
  const auto store = [&](double value) {
    if (column < cols &&
        storeSample(outputRow, cols, GridDirection::forward, column, chunk, target, nodeMeta, sigInfo,
                    setting_.gridRepetitions, currentRow_, writeThrough, value)) {
      complete = true;
    }
    column += subSampling;
  };
  if (complex) {
    for (std::uint64_t i = n + 1, k = 0; i < total; ++i, ++k) {
      const std::complex<double> v = result[i] * request.getFFTFactor();
      store(select(v, filter && n >= 1 + k ? (*filter)[n - 1 - k] : nan));
    }
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    double scale = 1.0;
    if (request.isDeltaFreq()) {
      scale = static_cast<double>(i) * df * (!complex && i > 0 ? 2.0 : 1.0);
    } else if (!complex) {
      scale = i == 0 ? 1.0 : 2.0;
    }
    const std::complex<double> v = result[i] * request.getFFTFactor() * scale;
    store(select(v, filter ? (*filter)[i] : nan));
  }
  return complete;
}

bool DataAcquisitionModule::finalizeLastChunk(std::uint64_t timestamp, bool finished) {
  bool all = !resultNodes_.empty();
  for (const auto& [name, node] : resultNodes_) {
    if (node->empty() || isFinished(*node->getLastChunkHeader())) {
      all = false;
      break;
    }
    auto header = node->getLastChunkHeader();
    setFlags(*header, CHUNK_FINISHED, finished);
    header->changedtimestamp = timestamp;
  }
  if (all) {
    rowsDone_ = 0;
    ++gridsDone_;
    if (gridsForProgress_ < gridsDone_) {
      ++gridsForProgress_;
    }
  }
  return !endless_ && gridsForProgress_ >= setting_.count;
}

void DataAcquisitionModule::updateColSize() {
  if (!hasFrequencyDomainSignal()) {
    return;
  }
  std::uint32_t cols = 4;
  while (cols * 2 <= setting_.gridCols && cols < (1u << 23)) {
    cols *= 2;
  }
  if (cols != setting_.gridCols) {
    setting_.gridCols = cols;
    gridCols_->setWithoutCallback(static_cast<long long>(cols));
    logging::status() << "Found frequency domain signal. Will change column size to " << cols << ".";
  }
}

void DataAcquisitionModule::forceSpectrumSettings() {
  if (!spectrumEnabled_) {
    return;
  }
  try {
    for (auto& [device, list] : demodInfos_) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].used || list[i].usedOther) {
          session().setDouble(NodePath(expand(ratePattern, device, i)), frequencySpan_);
        }
      }
    }
  } catch (const QVAPIException&) {
    logging::warning() << "Failed to force device nodes for spectrum operation.";
  }
}

void DataAcquisitionModule::autoBandwidth() {
  if (!spectrumEnabled_ || !autoBandwidthRequest_) {
    return;
  }
  try {
    for (auto& [device, list] : demodInfos_) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& info = list[i];
        if (!(info.used || info.usedOther) || info.order == 0) {
          continue;
        }
        const double x = std::pow(2.0, 40.0 / (6.0 * static_cast<double>(info.order)));
        const double tc = DemodulatorFilter(static_cast<int>(info.order)).bw3dB2tc(frequencySpan_ / (4.0 * x));
        session().setDouble(NodePath(expand(timeConstantPattern, device, i)), tc);
        logging::status() << "Forcing tc " << tc << "s, order " << info.order << ", rate " << frequencySpan_ << "Hz.";
      }
    }
  } catch (const QVAPIException&) {
    logging::warning() << "Failed to force device nodes for spectrum operation.";
  }
}

}  // namespace vornak
