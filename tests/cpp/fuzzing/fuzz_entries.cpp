#include "fuzzing/fuzz_entries.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <boost/json/parse.hpp>

#include "nodes/paths_and_props/json_string.hpp"
#include "nodes/paths_and_props/node_help.hpp"
#include "device/discovery/discovery_json.hpp"
#include "device/discovery/discovery_message.hpp"
#include "foundation/Exception.hpp"
#include "io/protocol/session/binmsg/scope_frames_tracker.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "logging/logger.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "nodes/paths_and_props/node_props_context.hpp"
#include "qvInterface/qvCore/poll/QvEventVectorAssembler.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtDeserializer.hpp"
#include "qvInterface/qvCore/waves/VectorAssembler.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "binmsg/binmsg_fuzz_entry.hpp"
#include "utils/mem_file/read_mem_file.hpp"

namespace vornak::test {
namespace {

QVEvent& sharedEvent() {
  static auto event = std::make_unique<QVEvent>();
  return *event;
}

// Fills the event from the records of a value payload of `valueType`; false when rejected.
bool eventFromRecords(const std::vector<uint8_t>& records, uint32_t valueType, QVEvent& event) {
  event.valueType = valueType;
  event.count = 1;
  const uint8_t* cursor = records.data();
  try {
    setEventData(cursor, records.data() + records.size(), event);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

void quietFuzzLogging() {
  logging::initLogs("fuzz", "", false);
  logging::setLogLevel(logging::Severity::fatal);
}

std::vector<std::vector<uint8_t>> splitChunks(const uint8_t* data, std::size_t size) {
  std::vector<std::vector<uint8_t>> chunks;
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 2) {
      chunks.emplace_back(data + at, data + size);
      break;
    }
    std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
    at += 2;
    length = std::min(length, size - at);
    chunks.emplace_back(data + at, data + at + length);
    at += length;
  }
  return chunks;
}

std::vector<uint8_t> joinChunks(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> bytes;
  for (const auto& chunk : chunks) {
    bytes.push_back(static_cast<uint8_t>(chunk.size()));
    bytes.push_back(static_cast<uint8_t>(chunk.size() >> 8));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  return bytes;
}

void fuzz_binmsg(const uint8_t* data, std::size_t size) { fuzzBinmsgDecoders(data, size); }

// The first byte chooses the API level; every chunk is the value payload of one scope packet
// of the tracker's path. Polls as the connection does until nothing more comes; a tracker that
// keeps returning events from a finite input is a fault.
void fuzz_scope(const uint8_t* data, std::size_t size) {
  if (size < 1) {
    return;
  }
  static const QVAPIVersion_enum levels[] = {QV_API_LEVEL1, QV_API_LEVEL4, QV_API_LEVEL6};
  const auto level = levels[data[0] % 3];
  auto chunks = splitChunks(data + 1, size - 1);
  SessionRawSequences queue;
  auto time = std::make_shared<utils::TimeTracker>();
  ScopeFramesTracker tracker(queue, time, "/dev1/scopes/0/wave", level, std::chrono::milliseconds(0));
  SessionRawSequenceQueueIndex index;
  auto& event = sharedEvent();
  uint64_t serial = 0;
  std::size_t events = 0;
  auto pollRound = [&] {
    index.adjust(queue);
    while (index < queue.size()) {
      auto& sequence = queue[index()];
      ++index;
      if (!isReadyForUse(sequence)) {
        continue;
      }
      if (tracker.process(event, index)) {
        return true;
      }
    }
    time->updateTime();
    return tracker.hasTimeoutExpired(event);
  };
  for (auto& chunk : chunks) {
    queue.emplace_back(MessageType::value, static_cast<uint32_t>(chunk.size()), 0, chunk.data(), "", 0, 0, serial++);
    while (pollRound()) {
      if (++events > 64 + 64 * chunks.size()) {
        std::abort();  // events without end
      }
    }
  }
}

// Every chunk is the record part of a generic vector value (type 67) as the stream carries it;
// the frames go through both reassemblers.
void fuzz_vector(const uint8_t* data, std::size_t size) {
  auto& event = sharedEvent();
  detail::QvEventVectorAssembler events;
  VectorAssembler blocks;
  constexpr std::size_t room = QV_EVENT_DATA_SIZE - offsetof(QVVectorData, data);
  for (const auto& chunk : splitChunks(data, size)) {
    if (!eventFromRecords(chunk, QV_VALUE_TYPE_VECTOR_DATA, event)) {
      continue;
    }
    try {
      events.appendEvent(event);
    } catch (const Exception&) {
    }
    const auto& block = *event.records.vectorData;
    if (blocks.isValid(block, room)) {
      blocks.update(block, room);
    } else {
      blocks.abandon();
    }
    if (blocks.isReady()) {
      std::vector<uint8_t> vector, extraHeader;
      blocks.swapVectorDataTo(vector, extraHeader);
      blocks.acknowledgeEnd();
    }
  }
}

// The first byte chooses the WQT vector type; the chunks are its frames. Each completed vector
// is converted as the poll path converts it.
void fuzz_wqt(const uint8_t* data, std::size_t size) {
  if (size < 1) {
    return;
  }
  const uint32_t valueType = QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA + data[0] % 4;
  const bool wqtli = (data[0] & 0x10) != 0;
  auto& event = sharedEvent();
  detail::QvEventVectorAssembler assembler;
  for (const auto& chunk : splitChunks(data + 1, size - 1)) {
    if (!eventFromRecords(chunk, valueType, event)) {
      continue;
    }
    try {
      std::optional<CoreVectorData> vector = assembler.appendEvent(event);
      if (!vector) {
        continue;
      }
      switch (valueType) {
        case QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA: {
          WqtWaveformVectorData value;
          value.updateFrom(*vector);
          value.convertForApi();
          break;
        }
        case QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA: {
          WqtResultLoggerVectorData value;
          value.updateFrom(*vector);
          break;
        }
        case QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA: {
          WqtScopeVectorData value;
          value.updateFrom(*vector);
          value.convertForApi(std::function<bool()>([wqtli] { return wqtli; }));
          break;
        }
        default: {
          std::vector<WqtDemodulatorVectorData> values(1);
          values.front().updateFrom(*vector);
          values.front().convertTicks(1 + data[0] / 32);
          toSamples(values);
          break;
        }
      }
    } catch (const Exception&) {
    }
  }
}

// The first chunk is a listing reply; every further one is merged into it, as replies of a
// comma-separated listing are; the result becomes node help.
void fuzz_listing(const uint8_t* data, std::size_t size) {
  auto chunks = splitChunks(data, size);
  if (chunks.empty()) {
    return;
  }
  JsonString json(std::string(chunks[0].begin(), chunks[0].end()));
  for (std::size_t k = 1; k < chunks.size(); ++k) {
    json += JsonString(std::string(chunks[k].begin(), chunks[k].end()));
  }
  try {
    detail::nodeHelpFromJson(json);
  } catch (const std::exception&) {
  }
}

// One datagram, read as a discovery pass reads an answer.
void fuzz_discovery(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const boost::json::value json = boost::json::parse(fixJsonFormat(text));
    const auto* object = json.if_object();
    if (!object) {
      return;
    }
    DiscoveryHeader header(*object);
    isPlainHostName(header.origin());
    if (header.messageType() == DiscoveryMessageType::answer) {
      const DiscoveryAnswer answer(std::move(header), *object);
      for (const auto& server : answer.servers()) {
        for (const auto& device : server.devices()) {
          isPlainHostName(device.address());
        }
      }
      answer.toJson();
    } else if (header.messageType() == DiscoveryMessageType::request) {
      DiscoveryRequest(*object).toJson();
    }
  } catch (const std::exception&) {
  }
}

// The bytes as a MEM file, read into a buffer whose size the first byte chooses.
void fuzz_memfile(const uint8_t* data, std::size_t size) {
  if (size < 1) {
    return;
  }
  const unsigned int bufferSize = 1u << (data[0] % 16);
  const int fd = ::memfd_create("fuzz.mem", 0);
  if (fd < 0) {
    return;
  }
  if (size > 1 && ::write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    ::close(fd);
    return;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(bufferSize);
  int used = 0;
  readMEMFile(path.c_str(), buffer.data(), bufferSize, &used);
  ::close(fd);
}

// The bytes as the node-property document, looked up as connecting and help do.
void fuzz_nodeprops(const uint8_t* data, std::size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  try {
    auto context = std::make_shared<GenericNodePropsContext>("/nonexistent/fuzz_node_props.xml",
                                                             NodePropsDataSpan(document), nullptr, nullptr);
    NodeProps props(context);
    for (const char* path : {"/dev1/demods/0/sample", "/dev1/sigouts/0/on", "/qv/about/version"}) {
      props.existingNode(path);
      props.getUnit(path, "VRXLI");
      props.getProp(path, "Description");
    }
  } catch (const std::exception&) {
  }
}

}  // namespace vornak::test
