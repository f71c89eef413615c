/*
 * Keeps the advisor in step with the instrument and loads the selected AWG waveform from it. The
 * change callbacks move the subscriptions for the sample clock and the waveform descriptors to the
 * chosen device and core. checkAWGWaveChanges picks the descriptor of the selected wave out of
 * incoming data and passes its layout to updateAWGWave, which fetches the samples, decodes one
 * channel into awgWave and refreshes the published signals. The paths are built from the current
 * parameters each time, so data of another device or core does not match.
 */
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "logging/log_record.hpp"
#include "modules/precompensation-advisor/precomp_advisor.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace {

using VectorNode = qvData<CoreVectorData>;

constexpr std::uint64_t kMaxWaveLength = 10000000;
// More interleaved channels than any AWG core has: the descriptor is not believed.
constexpr std::uint64_t kMaxChannels = 64;
// A raw sample of 32767 becomes 1.0 and one of -32768 becomes about -1.00003.
constexpr double kFullScale = 32767.0;

// An unsigned decimal number, as a JSON number or a string of digits; nothing otherwise.
bool parseCount(const std::string& text, std::uint64_t& value) {
  // std::stoull would also accept leading blanks and a sign, turning "-1" into a huge count, hence
  // the digit check. Twenty digits are the length of the largest 64-bit value; larger numbers of
  // that length throw and are refused below.
  if (text.empty() || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  try {
    value = std::stoull(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The newest value of a vector node, or null when the node is of another kind or holds none.
const CoreVectorData* newestVector(const QvNode* node) {
  // A null node also yields null here and takes the warning branch. The returned pointer points
  // into the node, so the caller must keep the node alive while using it.
  const auto* vectors = dynamic_cast<const VectorNode*>(node);
  if (vectors == nullptr) {
    logging::warning() << "precompensationAdvisor: ignoring node " << (node ? node->getName() : std::string())
                       << " that holds no vector data.";
    return nullptr;
  }
  if (vectors->empty() || vectors->getLastDataChunk().data.empty()) {
    return nullptr;
  }
  return &vectors->getLastDataChunk().data.back();
}

}  // namespace

// Paths are normalised (lower case) so that they match the paths of polled data.
std::string PrecompAdvisor::sampleClockPath() const {
  const Pather pather("device", device_->getString());
  return NodePath(pather.str("/$device$/system/clocks/sampleclock/freq")).string();
}

// Two consecutive output indices share one core: index 5 belongs to core 2, as its second output.
std::string PrecompAdvisor::descriptorPath() const {
  Pather pather("device", device_->getString());
  pather.arg("index", std::to_string(awgIndex_->getInt() / 2));
  return NodePath(pather.str("/$device$/awgs/$index$/waveform/descriptors")).string();
}

std::string PrecompAdvisor::wavePath() const {
  Pather pather("device", device_->getString());
  pather.arg("AWGindex", std::to_string(awgIndex_->getInt() / 2));
  pather.arg("waveIndex", std::to_string(waveIndex_->getInt()));
  return NodePath(pather.str("/$device$/awgs/$AWGindex$/waveform/waves/$waveIndex$")).string();
}

void PrecompAdvisor::onChangeDevice() {
  // The wildcard covers the former device, whose name the parameter no longer holds.
  session().unsubscribe(NodePath("/*/system/clocks/sampleclock/freq"));
  if (!device_->getString().empty()) {
    const NodePath clock(sampleClockPath());
    session().subscribe(clock);
    session().getAsEvent(clock);
  }
  onChangeAWGIndex();
}

void PrecompAdvisor::onChangeAWGIndex() {
  const std::string device = device_->getString();
  if (device.empty()) {
    return;
  }
  const Pather pather("device", device);
  session().unsubscribe(NodePath(pather.str("/$device$/awgs/*/waveform/descriptors")));
  session().subscribe(NodePath(descriptorPath()));
}

// Asks for the descriptors and not for the samples, because updateAWGWave needs the channel count
// and the marker flag that checkAWGWaveChanges reads from them.
void PrecompAdvisor::onChangeWaveIndex() { forceAWGDescUpdate(); }

void PrecompAdvisor::forceAWGDescUpdate() { session().getAsEvent(NodePath(descriptorPath())); }

void PrecompAdvisor::checkAWGWaveChanges(const CoreNodeTree& tree) {
  const auto found = tree.find(descriptorPath());
  if (found == tree.end()) {
    return;
  }
  const CoreVectorData* value = newestVector(found->second.get());
  if (value == nullptr) {
    return;
  }
  const auto& bytes = value->vectorData();
  std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  // Text vectors may carry their terminating NUL.
  while (!text.empty() && text.back() == '\0') {
    text.pop_back();
  }
  xmlEscapeCritical(text);
  boost::property_tree::ptree descriptors;
  try {
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, descriptors);
  } catch (const boost::property_tree::json_parser_error& e) {
    logging::error() << "Error parsing JSON: (" << text << ") in precompensationAdvisor. Message: " << e.what();
    return;
  }
  const auto waves = descriptors.get_child_optional("waveforms");
  if (!waves) {
    logging::warning() << "precompensationAdvisor: the AWG waveform descriptors hold no \"waveforms\".";
    return;
  }
  const std::size_t count = waves->size();
  if (count == 0) {
    logging::warning() << "No AWG waves on the device.";
    return;
  }
  // An index past the end moves to the last wave: with three waves, 5 becomes 2. A negative index
  // turns huge in the cast and ends up there as well, so the advance below stays inside the list.
  if (static_cast<std::size_t>(waveIndex_->getInt()) >= count) {
    waveIndex_->set(static_cast<long long>(count - 1));
  }
  auto element = waves->begin();
  std::advance(element, static_cast<std::ptrdiff_t>(waveIndex_->getInt()));
  const auto& e = element->second;
  const auto channelsText = e.get_optional<std::string>("channels");
  const auto lengthText = e.get_optional<std::string>("length");
  const auto markerBits = e.get_optional<std::string>("marker_bits");
  std::uint64_t channels = 0;
  std::uint64_t length = 0;
  if (!channelsText || !lengthText || !markerBits || !parseCount(*channelsText, channels) ||
      !parseCount(*lengthText, length)) {
    logging::warning() << "precompensationAdvisor: ignoring an AWG waveform descriptor without decimal "
                          "\"channels\", \"length\" and \"marker_bits\".";
    return;
  }
  // The length serves only for this check; the number of frames decoded later follows from the
  // bytes received.
  if (length > kMaxWaveLength) {
    logging::warning() << "AWG wave is too long to be loaded into Precompensation Advisor. Length: " << length
                       << ". Maximum allowed: " << kMaxWaveLength;
    return;
  }
  if (channels > kMaxChannels) {
    logging::warning() << "precompensationAdvisor: ignoring an AWG waveform of " << channels << " channels.";
    return;
  }
  // Any other value means that one marker word follows the channel samples of each frame.
  const bool markers = *markerBits != "0;0" && *markerBits != "0";
  // Zero channels without markers would make the stride 0, by which updateAWGWave divides.
  if (channels != 0) {
    updateAWGWave(static_cast<std::size_t>(channels), markers);
  }
}

void PrecompAdvisor::updateAWGWave(std::size_t channels, bool markers) {
  const auto output = static_cast<std::size_t>(awgIndex_->getInt() % 2);
  // A wave with a single channel serves both outputs of the core: index 3 asks for channel 1 but
  // gets channel 0 when there is only one.
  const std::size_t c = output < channels ? output : 0;
  const auto nodes = session().getNodes(NodePaths(wavePath()), 1);
  if (!nodes.empty()) {
    const CoreVectorData* value = newestVector(nodes.front().get());
    if (value != nullptr && value->vectorData()) {
      const auto& bytes = *value->vectorData();
      const std::size_t samples = bytes.size() / 2;
      const std::size_t stride = channels + (markers ? 1 : 0);
      // The division drops an incomplete last frame, which keeps every access below within the
      // bytes. With two channels and markers the stride is 3, so channel 1 of frame 4 is sample
      // 13, at bytes 26 and 27.
      const std::size_t frames = std::min<std::size_t>(samples / stride, kMaxWaveLength);
      const auto sample = [&](std::size_t i) {
        const std::size_t at = 2 * (c + stride * i);
        // The low byte comes first, and the cast to a signed type restores negative values: 0x00,
        // 0x80 gives -32768.
        const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at]) |
                                                   static_cast<std::uint16_t>(bytes[at + 1]) << 8);
        return static_cast<double>(raw) / kFullScale;
      };
      // Decoding goes to a separate vector, so a stop part-way leaves the previous awgWave whole.
      auto decoded = detail::generateInStretches(frames, sample, stopping);
      if (!decoded) {
        return;
      }
      awgWave = std::move(*decoded);
      length_->set(static_cast<long long>(frames >= 201 ? frames : 200));
    }
  }
  // Reached also when no usable wave came back; the samples decoded last are then used again.
  createAWGSignal();
  calcLatency();
  applyFilters();
}

void PrecompAdvisor::createAWGSignal() {
  if (awgWave.empty()) {
    return;
  }
  const double rate = fs();
  const auto time = [rate](std::size_t i) { return static_cast<double>(i) / rate; };
  auto grid = detail::generateInStretches(awgWave.size(), time, stopping);
  // Copied and not moved, as awgWave is needed again for the next rebuild. A stop during either
  // step yields no wave.
  auto x = grid ? detail::copyInStretches(awgWave, stopping) : std::nullopt;
  setWave(*initialWave_, x ? timeWave(std::move(*grid), std::move(*x)) : std::nullopt);
}

}  // namespace vornak
