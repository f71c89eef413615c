#include "modules/pid-advisor/tuner.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

#include "nodes/paths_and_props/node_path.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

namespace {

using namespace std::chrono_literals;

constexpr const char* kErrorStream = "/$device$/pids/$pid$/stream/error";
constexpr const char* kStreamRate = "/$device$/pids/$pid$/stream/rate";
constexpr double kStreamRateHz = 220000.0;
constexpr const char* kCoefficientNodes[kCoefficientCount] = {
    "/$device$/pids/$pid$/p", "/$device$/pids/$pid$/i", "/$device$/pids/$pid$/d",
    "/$device$/pids/$pid$/dlimittimeconstant"};
constexpr const char* kLabels[kCoefficientCount] = {" P = ", " I = ", " D = ", " D Limit TC = "};
// More samples than any averaging time of an hour at any stream rate could ask for.
constexpr double kMaxSamples = 1e15;

std::string lowerCase(const char* text) {
  std::string out(text, strnlen(text, QV_EVENT_PATH_SIZE));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Tuner::Tuner(ClientSession& s, const std::string& dev, unsigned long index, const DeviceParams& deviceParameters,
             const PidAdvisorParams& parameters, const std::atomic<bool>& stop)
    : session(s),
      device(dev),
      pidIndex(index),
      pather("device", dev),
      deviceParams(deviceParameters),
      params(parameters),
      stopFlag(&stop),
      event(std::make_shared<QVEvent>()),
      shared_(std::make_shared<Shared>()) {
  pather.arg("pid", std::to_string(pidIndex));
  session.subscribe(NodePath(path(kErrorStream)));
  session.setDouble(NodePath(path(kStreamRate)), kStreamRateHz);
}

Tuner::Tuner(const Tuner& other) = default;

Tuner::~Tuner() {
  try {
    session.unsubscribe(NodePath(path(kErrorStream)));
  } catch (const Exception&) {
    logging::warning() << "Could not unsubscribe PID stream.";
  } catch (const std::exception&) {
    logging::warning() << "Could not unsubscribe PID stream.";
  }
}

// Expanded and normalised, so that the device id is compared in lower case as the events carry it.
std::string Tuner::path(const std::string& pattern) const { return NodePath(pather.str(pattern)).string(); }

std::vector<double> Tuner::getInitVector() const {
  std::vector<double> x;
  for (int bit = 0; bit < kCoefficientCount; ++bit) {
    if (params.tunerMode & (1LL << bit)) {
      x.push_back(session.getDouble(NodePath(path(kCoefficientNodes[bit]))));
    }
  }
  return x;
}

void Tuner::apply(const std::vector<double>& x) {
  std::size_t k = 0;
  for (int bit = 0; bit < kCoefficientCount; ++bit) {
    if (params.tunerMode & (1LL << bit)) {
      session.setDouble(NodePath(path(kCoefficientNodes[bit])), x.at(k++));
    }
  }
  session.sync();
}

std::uint64_t Tuner::sampleCount() {
  const double product = params.tunerAverageTime * session.getDouble(NodePath(path(kStreamRate)));
  if (!(product > 0.0)) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::min(product, kMaxSamples));
}

double Tuner::operator()(const std::vector<double>& x) {
  std::ostringstream text;
  std::size_t k = 0;
  for (int bit = 0; bit < kCoefficientCount; ++bit) {
    if (params.tunerMode & (1LL << bit)) {
      const double value = x.at(k++);
      session.setDouble(NodePath(path(kCoefficientNodes[bit])), value);
      text << kLabels[bit] << value;
    }
  }
  logging::debug() << text.str();
  session.sync();

  const std::uint64_t M = sampleCount();
  if (M == 0) {
    QV_THROW(Exception("PID Advisor: no samples to average for tuning."));
  }
  const std::string errorPath = path(kErrorStream);
  std::uint64_t n = 0;
  double mean = 0.0;
  double squares = 0.0;
  QVEvent& e = *event;
  while (n < M) {
    if (stopFlag->load()) {
      QV_THROW(QVInterruptException());
    }
    session.pollData(e, 200ms);
    if (!isValid(e) || lowerCase(e.path) != errorPath) {
      continue;
    }
    const bool plain = e.valueType == QV_VALUE_TYPE_DOUBLE_DATA;
    if (!plain && e.valueType != QV_VALUE_TYPE_DOUBLE_DATA_TS) {
      const auto now = std::chrono::steady_clock::now();
      if (now - shared_->lastSkipWarning > 10s) {
        shared_->lastSkipWarning = now;
        logging::warning() << "PID Advisor: skipping samples of value type " << e.valueType
                           << " on the PID error stream.";
      }
      continue;
    }
    // Never past the values the event holds, whatever its count claims.
    const std::size_t stride = plain ? sizeof(double) : sizeof(QVDoubleDataTS);
    const auto* first = static_cast<const std::uint8_t*>(e.records.untyped);
    const std::uint8_t* end = e.data + QV_EVENT_DATA_SIZE;
    if (first < e.data || first > end) {
      continue;
    }
    const std::uint64_t available =
        std::min<std::uint64_t>(e.count, static_cast<std::uint64_t>(end - first) / stride);
    const std::uint64_t take = std::min<std::uint64_t>(available, M - n);
    for (std::uint64_t j = 0; j < take; ++j) {
      const double v = plain ? e.records.doubleData[j] : e.records.doubleDataTS[j].value;
      const double count = static_cast<double>(n + j + 1);
      const double next = mean + (v - mean) / count;
      squares += (v - next) * (v - mean);
      mean = next;
    }
    n += take;
  }
  const double variance = squares / static_cast<double>(n);
  const double cost = variance * variance + mean * mean;
  if (cost < shared_->bestCost) {
    shared_->bestCost = cost;
    shared_->best = x;
  }
  return cost;
}

}  // namespace vornak::detail
