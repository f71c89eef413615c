// Subscriptions, asynchronous requests, single events and multi-node gets of the client
// session.

#include <iostream>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/range/iterator_range.hpp>
#include <fmt/format.h>

#include "foundation/api_error.hpp"
#include "logging/exception_logging.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/session_command_log.hpp"
#include "qvInterface/qvCore/session/commands/ClientCommandProcessor.hpp"
#include "qvInterface/qvCore/session/commands/PollToNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/QvNodePostprocessor.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

// ---- Subscriptions and asynchronous requests -----------------------------------------------

bool ClientSession::readTimeBaseAhead(const NodePath& path) {
  try {
    getTimeBase(path.string());
    return true;
  } catch (const std::exception& e) {
    logging::debug() << "Time base of '" << path.string() << "' not read ahead: " << e.what();
    return false;
  }
}

void ClientSession::warnIfDeviceUnknown(const NodePath& path) {
  const std::string device = extractDeviceName(path.string());
  if (!isWellFormedDeviceSerial(device)) {
    return;
  }
  try {
    if (!connection_->listNodes(NodePaths("/" + device), 0).empty()) {
      return;
    }
  } catch (const ApiNotFoundException&) {
    // A server that refuses to list the device does not know it either.
  } catch (const std::exception& e) {
    logging::debug() << "Device of '" << path.string() << "' not looked up: " << e.what();
    return;
  }
  const std::string text = "The data server knows no device " + device + ": the subscription to " + path.string() +
                           " delivers nothing. Check the serial, or connect the device to the server first.";
  logging::warning() << text;
  // Nobody reads a log that was never started: the user still hears of it.
  if (!logging::isEnabled()) {
    std::cerr << "Warning: " << text << std::endl;
  }
}

void ClientSession::subscribe(const NodePath& path) {
  logCommand<SubscribeInfo>(path.string());
  connection_->subscribe(path);
  processor_->subscribed(path.string());
  // Every device the server knows has a time base, so only a failed read costs a look-up.
  if (!readTimeBaseAhead(path)) {
    warnIfDeviceUnknown(path);
  }
}

namespace {

// Bytes lower-cased between two questions to the stop check: a few milliseconds of work.
constexpr std::size_t lowerCaseSlice = std::size_t{1} << 16;

// Lower-cases `paths` in place. A server may name many long paths, which takes seconds on the
// caller's thread: the stop check is asked between slices, and a stop keeps only the paths done
// before it.
void lowerCaseStoppable(std::vector<std::string>& paths) {
  std::size_t sinceAsked = 0;
  for (std::size_t done = 0; done < paths.size(); ++done) {
    auto& p = paths[done];
    for (std::size_t at = 0; at < p.size();) {
      const std::size_t end = std::min(p.size(), at + (lowerCaseSlice - sinceAsked));
      auto slice = boost::make_iterator_range(p.begin() + static_cast<std::ptrdiff_t>(at),
                                              p.begin() + static_cast<std::ptrdiff_t>(end));
      boost::algorithm::to_lower(slice);
      sinceAsked += end - at;
      at = end;
      if (sinceAsked == lowerCaseSlice) {
        sinceAsked = 0;
        try {
          threading::checkStop();
        } catch (...) {
          // This path is lower-cased only in part: it stays out of the done ones.
          paths.resize(done);
          throw;
        }
      }
    }
  }
}

}  // namespace

std::vector<std::string> ClientSession::subscribedLeaves(const NodePath& path) {
  constexpr uint32_t subscribedOnly = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY |
                                      QV_LIST_NODES_SUBSCRIBEDONLY;
  try {
    return connection_->listNodes(NodePaths(path), subscribedOnly);
  } catch (const ApiNotFoundException&) {
    // A server that refuses to list a node it does not know holds nothing subscribed there; the
    // subscribe of that node gives its own answer.
    return {};
  }
}

void ClientSession::subscribe(const std::vector<NodePath>& paths) {
  if (paths.size() == 1) {
    // A subscribe of one path that fails has opened nothing: there is nothing to take note of.
    subscribe(paths.front());
    return;
  }
  std::vector<std::vector<std::string>> before;
  before.reserve(paths.size());
  for (const auto& path : paths) {
    try {
      before.push_back(subscribedLeaves(path));
      subscribe(path);
    } catch (...) {
      // A path whose subscribe failed has its listing in `before` and takes part in the end: a
      // server that opened some of its leaves before it refused one leaves them listed.
      const auto failure = std::current_exception();
      endListSubscribes(paths, before);
      std::rethrow_exception(failure);
    }
  }
}

void ClientSession::endListSubscribes(const std::vector<NodePath>& paths,
                                      const std::vector<std::vector<std::string>>& before) noexcept {
  // Last path first: the later paths of the list have then ended what they opened, so what a
  // path lists now beyond its `before` is exactly what its own subscribe opened, even where the
  // paths of the list overlap.
  for (std::size_t i = before.size(); i-- > 0;) {
    try {
      const auto now = subscribedLeaves(paths[i]);
      if (now.empty()) {
        continue;
      }
      if (before[i].empty()) {
        unsubscribe(paths[i]);
        continue;
      }
      // Servers name nodes in either case; node paths are compared without it.
      auto earlier = before[i];
      lowerCaseStoppable(earlier);
      const std::set<std::string> held(std::make_move_iterator(earlier.begin()),
                                       std::make_move_iterator(earlier.end()));
      auto named = now;
      lowerCaseStoppable(named);
      for (std::size_t leaf = 0; leaf < now.size(); ++leaf) {
        if (!held.contains(named[leaf])) {
          unsubscribe(NodePath(now[leaf]));
        }
      }
    } catch (...) {
      logException(logging::Severity::warning, std::current_exception(),
                   "Ending the subscriptions of a subscribe that failed");
      return;
    }
  }
}

void ClientSession::unsubscribe(const NodePath& path) {
  logCommand<UnsubscribeInfo>(path.string());
  auto unsubscribed = connection_->unsubscribe(path);
  try {
    lowerCaseStoppable(unsubscribed);
  } catch (...) {
    // The subscriptions have ended: the poll buffers of the paths done so far go with them.
    processor_->releasePollBuffers(unsubscribed);
    throw;
  }
  processor_->releasePollBuffers(unsubscribed);
}

void ClientSession::asyncSubscribe(const NodePath& path) {
  const uint32_t tag = nextTag();
  logCommand<SubscribeInfo>(path.string());
  if (connection_->asyncSubscribe(path, true, tag)) {
    asyncRequests_.addRequest(timeTracker_, ApiAsyncCommand::subscribe, path.string(), tag);
  }
  processor_->subscribed(path.string());
}

void ClientSession::asyncSubscribe(const NodePath& path, uint32_t tag) {
  logCommand<SubscribeInfo>(path.string());
  connection_->asyncSubscribe(path, true, tag);
  processor_->subscribed(path.string());
}

void ClientSession::asyncUnsubscribe(const NodePath& path) {
  const uint32_t tag = nextTag();
  logCommand<UnsubscribeInfo>(path.string());
  if (connection_->asyncSubscribe(path, false, tag)) {
    asyncRequests_.addRequest(timeTracker_, ApiAsyncCommand::unsubscribe, path.string(), tag);
  }
}

void ClientSession::asyncUnsubscribe(const NodePath& path, uint32_t tag) {
  logCommand<UnsubscribeInfo>(path.string());
  connection_->asyncSubscribe(path, false, tag);
}

void ClientSession::getAsEvent(const NodePath& path) {
  logCommand<GetAsEventInfo>(path.string());
  connection_->getValueAsPollData(path);
}

void ClientSession::asyncGetAsEvent(const NodePath& path) {
  const uint32_t tag = nextTag();
  logCommand<GetAsEventInfo>(path.string());
  if (connection_->asyncGetValueAsPollData(path, tag)) {
    asyncRequests_.addRequest(timeTracker_, ApiAsyncCommand::getAsEvent, path.string(), tag);
  }
}

void ClientSession::asyncGetAsEvent(const NodePath& path, uint32_t tag) {
  logCommand<GetAsEventInfo>(path.string());
  connection_->asyncGetValueAsPollData(path, tag);
}

// ---- Single events -------------------------------------------------------------------------

namespace {

// Strict UTF-8 as a Python text must be: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - at) < length || at[1] < low || at[1] > high) {
      return false;
    }
    for (std::size_t i = 2; i < length; ++i) {
      if (at[i] < 0x80 || at[i] > 0xBF) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && boost::algorithm::iequals(text.substr(0, prefix.size()), prefix);
}

// Whether the path names what its values belong to, as the time base read takes it: a device
// ("/dev" and digits), the server ("/qv") or the session, at the start of the path.
bool namesDeviceOrServer(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) {
    path.remove_prefix(1);
  }
  std::size_t root = 0;
  if (startsWithIgnoreCase(path, "qv")) {
    root = 2;
  } else if (startsWithIgnoreCase(path, "session")) {
    root = 7;
  } else if (startsWithIgnoreCase(path, "dev") && path.size() > 3 && isDigit(path[3])) {
    root = 4;
    while (root < path.size() && isDigit(path[root])) {
      ++root;
    }
  } else {
    return false;
  }
  return absolute || root == path.size();
}

}  // namespace

bool ClientSession::dropUndeliverable(QVEvent& event) {
  if (!isValid(event)) {
    return false;
  }
  const std::string_view path(event.path, strnlen(event.path, sizeof event.path));
  if (!lastDeliverablePath_.empty() && path == lastDeliverablePath_) {
    return false;
  }
  const bool text = isUtf8(path);
  // A reply to an asynchronous request names the path the request named, whatever it was.
  if (text && (event.valueType == QV_VALUE_TYPE_ASYNC_REPLY || namesDeviceOrServer(path))) {
    lastDeliverablePath_.assign(path);
    return false;
  }
  std::string shown;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += fmt::format("\\x{:02x}", byte);
    }
  }
  logging::DropCounts& drops = text ? blocksWithoutDevice_ : blocksWithoutText_;
  drops.add(shown);
  drops.report(logging::Severity::error,
               text ? "Dropped malformed blocks from the data server whose path names no device"
                    : "Dropped malformed blocks from the data server whose path is not UTF-8 text");
  event.valueType = 0;
  event.count = 0;
  return true;
}

// A block that cannot become a node of the poll's result (its path is no text, or names no
// device) is dropped here, for every kind of connection, before any per-path state is made
// for it: one such block must not cost the poll the other paths' values.
void ClientSession::pollData(QVEvent& event, std::chrono::milliseconds timeout) {
  connection_->poll(event, timeout);
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  dropUndeliverable(event);
}

void ClientSession::pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                                 Lending lending) {
  connection_->pollReceived(event, records, timeout, lending);
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  if (dropUndeliverable(event)) {
    records = {};
  }
}

uint64_t ClientSession::takeDroppedValues(std::string_view path) { return connection_->takeDroppedValues(path); }

std::shared_ptr<QvNode> ClientSession::pollEvent(std::chrono::milliseconds timeout) {
  logCommand<PollEventInfo>(timeout.count());
  const bool retry = keptEvent_ != nullptr;
  if (retry) {
    copyEvent(*keptEvent_, *event_);
    keptEvent_.reset();
  } else {
    pollData(*event_, timeout);
  }
  if (!isValid(*event_)) {
    return std::make_shared<QvNodeNone>();
  }
  try {
    auto made = makeNodeFromEvent(*event_, PollFlags::DEFAULT, 1);
    made.second->appendData(*event_);
    if (takeDroppedValues(made.first) != 0) {
      markSampleLoss(*made.second);
    }
    stealTimestamp(made);
    postprocessor_->postprocess(*made.second);
    return made.second;
  } catch (...) {
    // The event has left the connection: it waits here for the next call instead of being
    // lost. It gets one more try, so that a lasting failure cannot hold up the stream.
    if (retry) {
      unmadeEvents_.add(getPath(*event_));
      unmadeEvents_.report(logging::Severity::error, "Dropped events whose node could not be made");
    } else {
      keptEvent_ = std::make_unique<QVEvent>();
      copyEvent(*event_, *keptEvent_);
    }
    throw;
  }
}

ClientSession::NodePair ClientSession::makeNodeFromEvent(const QVEvent& event, PollFlags flags, std::size_t count) {
  std::string path = getPathLower(event);
  std::shared_ptr<QvNode> node = CoreNodeFactory::makeNode(event, apiLevel_);
  detail::prepareStreamNode(*node, path, *this, flags, count);
  return {std::move(path), std::move(node)};
}

void ClientSession::stealTimestamp(const NodePair& node) {
  const auto& [path, data] = node;
  if (!data->isTimestamped()) {
    timestampManager_->stampUntimed(*data, path);
  } else if (dynamic_cast<const qvData<CoreDemodSample>*>(data.get()) != nullptr) {
    timestampManager_->storeCurrentTimestamp(path, data->getLatestTimeStamp());
  }
}

// ---- Multi-node gets -----------------------------------------------------------------------

std::vector<std::unique_ptr<QvNode>> ClientSession::getNodes(const NodePaths& paths, uint32_t flags) {
  logCommand<GetInfo>(paths.asString(), flags);
  if (connection_->hasNewGetSupport()) {
    return getNodesDefault(paths, flags);
  }
  // The oldest server family lists only with the settings-only bit.
  const uint32_t listFlags = connection_->isKt5Server() ? flags & QV_LIST_NODES_SETTINGSONLY : flags;
  return getNodesOverPoll(paths, std::chrono::milliseconds(60000), std::chrono::milliseconds(10000), listFlags);
}

std::vector<std::unique_ptr<QvNode>> ClientSession::getNodesDefault(const NodePaths& paths, uint32_t flags) {
  std::vector<std::unique_ptr<QvNode>> nodes;
  std::string lastPath;
  for (auto& lazy : connection_->getNodes(paths, flags)) {
    do {
      lazy->populate(*event_);
      std::string path = getPathLower(*event_);
      // The portions of one node follow each other and fill one node.
      if (nodes.empty() || path != lastPath) {
        auto node = CoreNodeFactory::makeNode(*event_, apiLevel_);
        node->setName(path);
        node->setTimeBase(getTimeBase(path));
        nodes.push_back(std::move(node));
        lastPath = std::move(path);
      }
      nodes.back()->appendData(*event_);
    } while (lazy->hasMoreData());
  }
  for (auto& node : nodes) {
    timestampManager_->stampUntimed(*node, node->getName());
    postprocessor_->postprocess(*node);
  }
  return nodes;
}

}  // namespace vornak
