/*
 * Polls the session for vector events, keeps the newest raw value of each path in records_ and
 * builds a transformed history from it in results_. Each pass of run() takes at most one event;
 * updateResults follows when recordCount_ is ahead of processedCount_, which a newer value or a
 * changed transformation parameter causes. Saves and reads are served at the end of the pass, so
 * they see its results. CHUNK_FINISHED separates the history entries that handOverRecordings may
 * give away from the one still being filled.
 */
#include "modules/quantum-analyzer/quantum_analyzer_module.hpp"

#include <chrono>
#include <cmath>
#include <complex>
#include <ctime>
#include <limits>
#include <thread>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

constexpr std::uint32_t vectorEvent = QV_VALUE_TYPE_VECTOR_DATA;
constexpr std::uint32_t resultLoggerEvent = QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA;

// An empty chunk gives 0, which takeEvent can never take for a newer value.
std::uint64_t lastTimestampOf(const qvDataChunk<CoreVectorData>& chunk) {
  return chunk.data.empty() ? 0 : chunk.data.back().timestamp;
}

}  // namespace

QuantumAnalyzerModule::QuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& directory, const std::string& extra)
    : BasicCoreModule(moduleName, carrier, session, directory, extra), event_(std::make_unique<QVEvent>()) {
  moduleSave_ = std::make_unique<ModuleSave>(carrier, sessionDirectoryName_, *this, baseDirectory_,
                                             "quantumAnalyzerModule", "quantumAnalyzer");
  logging::status() << "New " << moduleName << ": " << session.host() << ":" << session.port() << " / "
                    << static_cast<int>(session.apiLevel());
  ModuleParamFactory factory(params_, paramMutex_);
  const ParamLimits<long long> anyInt{};
  const ParamLimits<double> anyDouble{};
  factory.makeParam(historyLengthParam_, "historylength",
                    refusedOutside(0LL, std::numeric_limits<long long>::max()), 10LL, &historyLength_, paramOrdinary);
  factory.makeParam(clearHistoryParam_, "clearhistory", anyInt, 0LL, &clearHistory_, *this,
                    &QuantumAnalyzerModule::onChangeClearHistory, paramOrdinary);
  factory.makeParam(shiftIParam_, "shifti", anyDouble, 0.0, &shiftI_, *this, &QuantumAnalyzerModule::onChangeTransform,
                    paramOrdinary);
  factory.makeParam(shiftQParam_, "shiftq", anyDouble, 0.0, &shiftQ_, *this, &QuantumAnalyzerModule::onChangeTransform,
                    paramOrdinary);
  factory.makeParam(rotationParam_, "rotation", anyDouble, 0.0, &rotation_, *this,
                    &QuantumAnalyzerModule::onChangeTransform, paramOrdinary);
  // Scalings of 1 with zero shifts and rotation leave the values as they are.
  factory.makeParam(scalingIParam_, "scalingi", anyDouble, 1.0, &scalingI_, *this,
                    &QuantumAnalyzerModule::onChangeTransform, paramOrdinary);
  factory.makeParam(scalingQParam_, "scalingq", anyDouble, 1.0, &scalingQ_, *this,
                    &QuantumAnalyzerModule::onChangeTransform, paramOrdinary);
}

// The thread has to end here, while the members and the run() override still exist. An exception
// leaving a destructor would terminate the program, so it is swallowed.
QuantumAnalyzerModule::~QuantumAnalyzerModule() {
  try {
    stop();
  } catch (const std::exception&) {
    // The thread's failure has no caller left to receive it.
  }
}

void QuantumAnalyzerModule::pre() { moduleSave_->addStart(*this); }

bool QuantumAnalyzerModule::doTimestamp(uint64_t& stamp) {
  const bool changed = getTimeStampImpl(stamp, latestTimestamp_.load());
  // The exchange stands first so that it always runs: with the operands swapped, a changed
  // timestamp would leave the flag set and the same data would be reported twice. A changed
  // transformation raises the flag without any newer timestamp.
  return newData_.exchange(false) || changed;
}

void QuantumAnalyzerModule::readSpecifics(CoreNodeTree& tree) {
  readRecordings(tree, std::chrono::seconds(5), "Timeout during read in " + name() + " module.");
}

std::optional<std::shared_ptr<ModuleSigInfo>> QuantumAnalyzerModule::subscribeDetail(const PathSignalPair& pair,
                                                                                      bool) {
  deviceType_ = deviceType(extractDeviceFromPath(pair.path));
  // Only queued here; run() requests the current value of each queued path once requestPending_ is
  // set.
  pendingPaths_.push_back(pair.path);
  return std::shared_ptr<ModuleSigInfo>();
}

void QuantumAnalyzerModule::resetState() {
  if (clearHistory_ != 0) {
    // The nodes stay in the tree with no chunks, and updateResults starts a new entry when it
    // finds one empty. The raw values in records_ are kept.
    for (auto& [path, node] : results_) {
      node->resize(0);
    }
    clearHistory_ = 0;
  }
}

void QuantumAnalyzerModule::serveSaves() { moduleSave_->handleSaving(results_, LazyDeviceType(deviceType_)); }

void QuantumAnalyzerModule::saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                                           const FileFormatProperties& properties, const DeviceType& type) {
  moduleSave_->saveData(tree, fileName, properties, LazyDeviceType(type));
}

void QuantumAnalyzerModule::onChangeClearHistory() {
  // The check makes a call with the parameter already back at 0 do nothing.
  if (clearHistory_ != 0) {
    restart();
    clearHistoryParam_->set(0LL);
  }
}

// Counts as a new record although no data came, so the next pass of run() computes the newest
// values again with the new parameters.
void QuantumAnalyzerModule::onChangeTransform() { ++recordCount_; }

void QuantumAnalyzerModule::run() {
  handleExternalRequests();
  // Cleared before the poll, so that an event left from the last pass is not taken again when
  // nothing arrives.
  event_->valueType = 0;
  event_->count = 0;
  session().pollData(*event_, std::chrono::milliseconds(0));
  if (requestPending_ && !finished_) {
    requestPending_ = false;
    for (const auto& path : pendingPaths_) {
      session().asyncGetAsEvent(NodePath(path));
    }
    pendingPaths_.clear();
  }
  const bool isResult = event_->valueType == vectorEvent || event_->valueType == resultLoggerEvent;
  if (!isResult || event_->count == 0) {
    // The poll does not wait, so this pause keeps an idle loop from spinning. After a result there
    // is no pause, and queued events are fetched quickly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else if (!finished_) {
    takeEvent();
  }
  if (recordCount_ > processedCount_) {
    updateResults();
  }
  serveSaves();
  serveRead();
}

void QuantumAnalyzerModule::takeEvent() {
  const std::string path = getPathLower(*event_);
  auto node = getCreateNode(records_, path);
  // Null when the path is already held by a node of another kind.
  if (!node) {
    return;
  }
  node->appendData(*event_);
  if (!node->empty()) {
    const std::uint64_t stamp = lastTimestampOf(node->getLastDataChunk());
    if (stamp > latestTimestamp_) {
      latestTimestamp_ = stamp;
      // Later steps read only the newest value, so dropping the older ones keeps records_ from
      // growing with every event.
      shrinkToLast(*node);
      ++recordCount_;
    }
  }
}

void QuantumAnalyzerModule::updateResults() {
  // Set before the work, so that a parameter change arriving during the loop still leaves
  // recordCount_ ahead and causes another pass.
  processedCount_ = recordCount_;
  for (const auto& [path, base] : records_) {
    auto source = std::dynamic_pointer_cast<VectorNode>(base);
    if (!source || source->empty()) {
      continue;
    }
    auto result = getCreateNode(results_, path);
    if (!result) {
      continue;
    }
    const std::uint64_t sourceStamp = lastTimestampOf(source->getLastDataChunk());
    // Only a later source value opens a new history entry. After a mere change of the
    // transformation the timestamps match, and the recomputed value is appended to the current
    // entry.
    const bool newResult = result->empty() || result->getLastDataChunk().data.empty() ||
                           sourceStamp > result->getLastDataChunk().data.back().timestamp;
    if (newResult) {
      // The old entry must be marked before growBy, after which the last chunk is the new one.
      if (!result->empty()) {
        setFlags(*result->getLastDataChunk().header, CHUNK_FINISHED, true);
      }
      result->growBy(1);
      result->getLastDataChunk().header = makeChunkHeader();
      trimHistory(*result);
    }
    copyLastWithTransformations(*source, *result);
    // Holds the record count and not a time, so it also rises when the same value is transformed
    // anew.
    result->getLastDataChunk().continuousTime.lastTimestamp = recordCount_;
  }
  newData_ = true;
}

// The history keeps "historylength" entries per path, dropping the oldest; the entry being
// filled always stays.
void QuantumAnalyzerModule::trimHistory(VectorNode& node) {
  // A length of 0 is accepted by the parameter but acts as 1. With 12 entries and a length of 10,
  // the two oldest move into a temporary node and vanish with it.
  const std::size_t keep = static_cast<std::size_t>(std::max<long long>(historyLength_, 1));
  if (node.size() > keep) {
    auto dropped = node.copyEmpty();
    node.transfer(dropped, node.size() - keep);
  }
}

void QuantumAnalyzerModule::handOverRecordings(CoreNodeTree& tree) {
  const bool running = onModuleThread();
  if (running) {
    moduleSave_->handleSaveOnRead(results_, LazyDeviceType(deviceType_));
  }
  tree.clear();
  // With nothing left to add to the history, the whole tree is handed over and results_ is left
  // empty.
  if (finished_ || !running) {
    tree.swap(results_);
    return;
  }
  for (const auto& [path, node] : results_) {
    if (node->empty()) {
      continue;
    }
    // An unfinished last entry is copied and stays here to be filled further; the finished ones
    // are moved out. Of four entries with the last unfinished, three are transferred and one is
    // copied, and that one appears again in the next read.
    const std::size_t current = isFinished(*node->getLastChunkHeader()) ? 0 : 1;
    auto copy = node->copyEmpty();
    tree.insert(path, copy);
    if (node->size() > current) {
      node->transfer(copy, node->size() - current);
    }
    node->copyTo(copy, current);
  }
}

std::shared_ptr<QuantumAnalyzerModule::VectorNode> QuantumAnalyzerModule::getCreateNode(CoreNodeTree& tree,
                                                                                        const std::string& path) {
  auto found = tree.find(path);
  if (found == tree.end()) {
    auto node = std::make_shared<VectorNode>(true);
    node->setTimeBase(deviceTimeBase(path));
    node->setChunked(true);
    tree.insert(path, node);
    return node;
  }
  return std::dynamic_pointer_cast<VectorNode>(found->second);
}

void QuantumAnalyzerModule::shrinkToLast(VectorNode& node) {
  auto& chunk = node.getLastDataChunk();
  if (chunk.data.size() < 2) {
    return;
  }
  // Copied before the clear, which would otherwise destroy the value being kept.
  CoreVectorData newest(chunk.data.back());
  chunk.clear();
  chunk.header = std::make_shared<ChunkHeader>();
  chunk.data.push_back(newest);
}

std::shared_ptr<ChunkHeader> QuantumAnalyzerModule::makeChunkHeader() {
  ChunkHeader header(latestTimestamp_, "");
  // Headers made close together share the cached contents and name. With a cached systemtime of
  // 5000000, one of 5400000 reuses the cache and one of 6000001 renews it.
  if (header.systemtime - cachedHeader_.systemtime > 1000000) {
    cachedHeader_ = header;
    cachedHeader_.name = chunkNameGenerator_->get(latestTimestamp_);
  }
  // Each chunk gets its own copy, so marking one as finished does not touch the others.
  return std::make_shared<ChunkHeader>(cachedHeader_);
}

void QuantumAnalyzerModule::copyLastWithTransformations(const VectorNode& source, VectorNode& result) const {
  if (source.empty() || result.empty() || source.getLastDataChunk().data.empty()) {
    return;
  }
  auto& chunk = result.getLastDataChunk();
  CoreVectorData& copy = chunk.emplace_back();
  copy.updateFrom(source.getLastDataChunk().data.back());
  // Values of other element types stay in the result untransformed.
  if (copy.elementType() != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    return;
  }
  const double theta = rotation_ * 3.141592653589793 / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // Each value is shifted, then rotated, then scaled, with the factors combined once outside the
  // loop. With a shift of 1 on I, a rotation of 90 degrees and scalings of 2 and 3, the value 1 +
  // 0i becomes 2 + 0i, then 0 + 2i and finally 0 + 6i, up to rounding.
  const double iFromQ = -s * scalingI_;
  const double iFromI = c * scalingI_;
  const double qFromQ = c * scalingQ_;
  const double qFromI = s * scalingQ_;
  auto values = copy.getVectorData<std::complex<double>>();
  for (auto& z : values) {
    const double re = z.real() + shiftI_;
    const double im = z.imag() + shiftQ_;
    z = {im * iFromQ + re * iFromI, im * qFromQ + re * qFromI};
  }
  // Only the copy is changed; the raw source remains available for a later transformation.
  copy.setVectorData(values);
}

}  // namespace vornak
