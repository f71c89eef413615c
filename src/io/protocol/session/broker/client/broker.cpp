/*
 * Routes node and device calls to the data server connections, called kernels here, that the
 * connection manager finds for them, and joins the answers when several kernels take part. Calls
 * for a single target go through `connectionFor` or the manager's look-up by serial; listings and
 * `getNodes` go through `getServersForPaths`, which may first connect the known devices. Polling
 * draws on two sources: the shared fair queue, and kernels that must be polled directly. `poll`
 * checks the queue first and then races both sources against the loss of the main kernel, so
 * queued values are delivered before the loss is reported.
 */
#include "io/protocol/session/broker/client/broker.hpp"

#include <iterator>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/regex.hpp>
#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/poll/PathIndex.hpp"
#include "utils/kj/map_reduce.hpp"

namespace vornak {

using kj_asio::Hopefully;
using kj_asio::failed;
using utils::ts::ExceptionOr;

namespace {

// The lists of all kernels one after another, in kernel order, moved.
template <typename T>
std::vector<T> joinResults(kj::Array<std::vector<T>>&& lists) {
  std::vector<T> joined;
  for (auto& list : lists) {
    std::move(list.begin(), list.end(), std::back_inserter(joined));
  }
  return joined;
}

// A text merge breaks on objects without members and on kernels whose text has few closing
// braces, so the members are joined on parsed objects; a single answer passes as it came.
JsonString mergeJson(kj::Array<JsonString>&& answers) {
  if (answers.size() == 0) {
    return JsonString();
  }
  // Passing a lone answer through also means it is neither parsed nor checked for being an object.
  if (answers.size() == 1) {
    return std::move(answers[0]);
  }
  boost::json::object merged;
  for (const auto& answer : answers) {
    boost::json::value parsed = boost::json::parse(answer.str());
    if (!parsed.is_object()) {
      QV_THROW(ApiInternalException("A data server answered a JSON node listing that is not an "
                                    "object."));
    }
    for (auto& member : parsed.as_object()) {
      // Assignment replaces an existing member, so when two kernels list the same key, the answer
      // later in the array wins.
      merged[member.key()] = std::move(member.value());
    }
  }
  return JsonString(boost::json::serialize(merged));
}

// The loss of the main kernel, with the code of every lost connection, so that callers see it
// as the binary-message road shows its own.
QVIOConnectionResetException lostConnection() {
  return QVIOConnectionResetException(lostConnectionMessage, QV_ERROR_CONNECTION);
}

bool hasComponents(const NodePath& path) {
  const auto tokens = tokenizePath(path.string());
  return tokens.begin() != tokens.end();
}

bool firstComponentHasWildcard(const NodePath& path) {
  const auto tokens = tokenizePath(path.string());
  return tokens.begin() != tokens.end() && (*tokens.begin()).find('*') != std::string_view::npos;
}

}  // namespace

Broker::Broker(std::unique_ptr<FairQueue> fairQueue,
               std::unique_ptr<BrokerConnectionManager> manager)
    : fairQueue_(std::move(fairQueue)), manager_(std::move(manager)) {}

// Destroys the manager in the destructor's body, while the queue and the other members still
// exist, so the result does not depend on the order in which the members are declared.
Broker::~Broker() { manager_.reset(); }

// Finds the one kernel for a command that cannot be spread over several. Bad paths and exceptions
// thrown during the look-up come back as a failed promise, so callers handle a single error route.
// `apiName` serves only the error texts.
Hopefully<Broker::Connection> Broker::connectionFor(const NodePath& path,
                                                    const std::string& apiName) {
  try {
    if (!hasComponents(path)) {
      return failed<Connection>(QVAPIException(
          fmt::format("'{}' is not a valid path for command '{}'. '{}' does not accept a single "
                      "'/' or an empty path.",
                      path.string(), apiName, apiName),
          QV_ERROR_GENERAL));
    }
    if (firstComponentHasWildcard(path)) {
      return failed<Connection>(QVAPIException(
          fmt::format("'{}' is not a valid path for command '{}'. '{}' does not accept a path "
                      "with a wildcard in the first token.",
                      path.string(), apiName, apiName),
          QV_ERROR_GENERAL));
    }
    // The path's text is copied into the continuation, since `path` is a reference that may be
    // gone by the time the servers are known.
    return manager_->getServersForPath(path).then(
        [this, text = path.string()](ServerList&& servers) -> Connection {
          if (servers.empty()) {
            throwNoConnectionFor(text);
          }
          if (servers.size() > 1) {
            logging::debug() << "Multiple connections match " << text << ". This is unexpected.";
          }
          // With several matches the last one in the list is used, and the others are left alone.
          return servers.back();
        });
  } catch (...) {
    return Hopefully<Connection>(utils::ts::wrapCurrentException());
  }
}

// A path that could match a device not yet connected makes all known devices connect before the
// look-up. For `/dev*` this happens whatever the flag says; for an empty path or `/` it happens
// only when empty paths are not skipped. One such path is enough for the whole list.
Hopefully<Broker::ServerList> Broker::getServersForPaths(const NodePaths& paths,
                                                         SkipEmptyPaths skipEmptyPaths) {
  bool connectAll = false;
  for (const NodePath& path : paths) {
    if ((!hasComponents(path) && !skipEmptyPaths.get()) || firstComponentHasWildcard(path)) {
      connectAll = true;
      break;
    }
  }
  // Everything is captured by value, because the look-up may run only after the devices have been
  // connected, when the caller's references may no longer hold.
  auto ask = [this, paths, skipEmptyPaths]() {
    return manager_->getServersForPaths(paths, skipEmptyPaths);
  };
  if (!connectAll) {
    return ask();
  }
  return makeConnectionsForAllDevices().then(std::move(ask));
}

// Reads the list of connected devices from the server and asks the manager for a connection to
// each serial found in it. The read goes through `connectionFor` and not `getServersForPaths`, so
// it cannot lead back into this method.
Hopefully<void> Broker::makeConnectionsForAllDevices() {
  return getBinaryData(NodePath("/qv/devices/connected"))
      .then([this](std::vector<uint8_t>&& bytes) {
        static const auto& word = neverDestroyed<boost::regex>("\\w+");
        const std::string text(bytes.begin(), bytes.end());
        std::vector<DeviceSerial> serials;
        // The text is cut into runs of letters, digits and underscores, so separators and quotes
        // fall away. A word that does not convert to a serial is logged and skipped, and the
        // remaining words are still tried.
        for (boost::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
          const std::string candidate = it->str();
          try {
            serials.emplace_back(candidate);
          } catch (const Exception& e) {
            logging::debug() << "Failed to convert " << candidate
                             << " to device serial: " << e.what();
          }
        }
        // The connection attempts are all started before they are joined, so one slow device does
        // not hold back the start of the next.
        kj::Vector<kj::Promise<ExceptionOr<void>>> connecting;
        for (const auto& serial : serials) {
          connecting.add(
              manager_->getServerFor(serial, DeviceInterface::unknown).ignoreResult().takePromise());
        }
        return kj_asio::joinPromises(connecting.releaseAsArray());
      });
}

Hopefully<void> Broker::onDisconnect() { return manager_->onDisconnect(); }

// Combines the silence of the kernels that report one, and stays empty when none does.
std::optional<kj_asio::Silence> Broker::silence() const {
  std::optional<kj_asio::Silence> all;
  for (const AsyncClientConnection& kernel : manager_->getAllServers()) {
    if (const auto one = kernel.silence()) {
      all = all ? together(*all, *one) : *one;
    }
  }
  return all;
}

// Ends in an exception on either branch, so callers need no return after it. A path under the
// server's own root reports the lost connection if the main kernel is gone; other paths get the
// general error.
void Broker::throwNoConnectionFor(const std::string& path) const {
  // The server's own nodes have no kernel but the main one, and no look-up finds it again.
  const auto tokens = tokenizePath(path);
  if (tokens.begin() != tokens.end() &&
      boost::algorithm::iequals(*tokens.begin(), serverNodesRoot) && manager_->mainKernelLost()) {
    QV_THROW(lostConnection());
  }
  QV_THROW(Exception("No ClientConnection found for path " + path, QV_ERROR_GENERAL));
}

Hopefully<void> Broker::subscribe(const NodePath& path) {
  return connectionFor(path, "subscribe").then([path](Connection connection) {
    return connection.get().subscribe(path);
  });
}

// Takes the manager's matches directly and not through `connectionFor`, so a wildcard in the first
// component is accepted here although `subscribe` refuses it. All matching kernels are asked and
// their lists joined.
Hopefully<std::vector<std::string>> Broker::unsubscribe(const NodePath& path) {
  return manager_->getServersForPath(path).then([this, path](ServerList&& servers) {
    if (servers.empty()) {
      throwNoConnectionFor(path.string());
    }
    return kj_asio::mapReduce(
        servers, [&path](AsyncClientConnection& kernel) { return kernel.unsubscribe(path); },
        joinResults<std::string>);
  });
}

Hopefully<std::vector<uint8_t>> Broker::getBinaryData(const NodePath& path) {
  return connectionFor(path, "getBinaryData").then([path](Connection connection) {
    return connection.get().getBinaryData(path);
  });
}

Hopefully<void> Broker::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                      const std::string& parameters) {
  return manager_->getServerFor(serial, interface)
      .then([serial, interface, parameters](Connection connection) {
        return connection.get().connectDevice(serial, interface, parameters);
      });
}

// Only the serial is known here, so the interface is passed as unknown; `echoDevice` does the
// same.
Hopefully<void> Broker::disconnectDevice(const DeviceSerial& serial) {
  return manager_->getServerFor(serial, DeviceInterface::unknown)
      .then([serial](Connection connection) { return connection.get().disconnectDevice(serial); });
}

// Uses a sync of the device's kernel as the echo and drops the time stamps. Unlike `sync`, it
// leaves the queued poll data unfiltered.
Hopefully<void> Broker::echoDevice(const DeviceSerial& serial) {
  return manager_->getServerFor(serial, DeviceInterface::unknown)
      .then([](Connection connection) { return connection.get().sync().ignoreResult(); });
}

// The kernels must agree: answers of true and false together raise an exception. Without any
// kernel the answer is false.
Hopefully<bool> Broker::isKt5Server() const {
  return kj_asio::mapReduce(
      manager_->getAllServers(), [](AsyncClientConnection& kernel) { return kernel.isKt5Server(); },
      [](kj::Array<bool>&& answers) {
        if (answers.size() == 0) {
          return false;
        }
        for (const bool answer : answers) {
          if (answer != answers[0]) {
            QV_THROW(Exception("The Broker is connected to a mix of KT5 and newer data servers. "
                               "This is not supported",
                               QV_ERROR_GENERAL));
          }
        }
        return answers[0];
      });
}

// One kernel without support makes the answer false. With no kernel at all it is true, the
// opposite of `isKt5Server`.
Hopefully<bool> Broker::hasTransactionSupport() const {
  return kj_asio::mapReduce(
      manager_->getAllServers(),
      [](AsyncClientConnection& kernel) { return kernel.hasTransactionSupport(); },
      [](kj::Array<bool>&& answers) {
        for (const bool answer : answers) {
          if (!answer) {
            return false;
          }
        }
        return true;
      });
}

namespace {

// Every kernel at once; success when all succeeded.
template <typename F>
Hopefully<void> onEveryKernel(const ConnectionsIndex::Connections& kernels, F&& call) {
  // `call` runs for all the kernels before this function returns; only the waiting is left to the
  // joined promise. Callers may therefore let `call` capture their parameters by reference.
  kj::Vector<kj::Promise<ExceptionOr<void>>> calls;
  for (AsyncClientConnection& kernel : kernels) {
    calls.add(call(kernel).takePromise());
  }
  return kj_asio::joinPromises(calls.releaseAsArray());
}

}  // namespace

// Reaches the kernels connected at the time of the call. They get a weak pointer, so the caller
// must keep the callback alive for as long as it should be used.
Hopefully<void> Broker::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return onEveryKernel(manager_->getAllServers(), [&callback](AsyncClientConnection& kernel) {
    return kernel.setCancelCallback(callback);
  });
}

Hopefully<void> Broker::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  return onEveryKernel(manager_->getAllServers(), [&callback](AsyncClientConnection& kernel) {
    return kernel.setProgressCallback(callback);
  });
}

Hopefully<void> Broker::updateDevices() {
  return onEveryKernel(manager_->getAllServers(),
                       [](AsyncClientConnection& kernel) { return kernel.updateDevices(); });
}

Hopefully<void> Broker::beginTransaction() {
  return onEveryKernel(manager_->getAllServers(),
                       [](AsyncClientConnection& kernel) { return kernel.beginTransaction(); });
}

Hopefully<void> Broker::endTransaction() {
  return onEveryKernel(manager_->getAllServers(),
                       [](AsyncClientConnection& kernel) { return kernel.endTransaction(); });
}

// Empty paths are not skipped, so listing `/` first connects the known devices and then asks the
// kernels found.
Hopefully<std::vector<std::string>> Broker::listNodes(const NodePaths& paths, uint32_t flags) {
  return getServersForPaths(paths, SkipEmptyPaths(false))
      .then([paths, flags](ServerList&& servers) {
        return kj_asio::mapReduce(
            servers,
            [&paths, flags](AsyncClientConnection& kernel) { return kernel.listNodes(paths, flags); },
            joinResults<std::string>);
      });
}

Hopefully<JsonString> Broker::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return getServersForPaths(paths, SkipEmptyPaths(false))
      .then([paths, flags](ServerList&& servers) {
        return kj_asio::mapReduce(
            servers,
            [&paths, flags](AsyncClientConnection& kernel) {
              return kernel.listNodesJson(paths, flags);
            },
            mergeJson);
      });
}

// Empty paths are skipped here, so unlike in the listings they do not cause all devices to be
// connected.
Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> Broker::getNodes(const NodePaths& paths,
                                                                        uint32_t flags) {
  return getServersForPaths(paths, SkipEmptyPaths(true))
      .then([paths, flags](ServerList&& servers) {
        return kj_asio::mapReduce(
            servers,
            [&paths, flags](AsyncClientConnection& kernel) { return kernel.getNodes(paths, flags); },
            joinResults<std::unique_ptr<LazyNodeEvent>>);
      });
}

// The wildcard in `/dev*` makes `getServersForPaths` connect all known devices first, so those
// connected on the way take part in the sync too.
Hopefully<std::vector<SyncTimestamp>> Broker::sync() {
  return getServersForPaths(NodePaths("/dev*"), SkipEmptyPaths(false))
      .then([this](ServerList&& servers) {
        return kj_asio::mapReduce(
            servers,
            [this](AsyncClientConnection& kernel) {
              // Each kernel's answer filters the queue as soon as it arrives.
              return kernel.sync().then([this](std::vector<SyncTimestamp>&& stamps) {
                for (const auto& stamp : stamps) {
                  // Data queued for the device from before its sync stamp is filtered out, so that
                  // later polls do not return values older than the sync.
                  filterPollDataOlderThan(stamp.device, stamp.timestamp);
                }
                return std::move(stamps);
              });
            },
            joinResults<SyncTimestamp>);
      });
}

void Broker::filterPollDataOlderThan(const DeviceSerial& serial, uint64_t timestamp) {
  fairQueue_->filterDataOlderThan(serial.toStringLowerCase(), timestamp);
}

std::vector<Broker::Connection> Broker::connectionsWithDirectPoll() const {
  std::vector<Connection> direct;
  for (AsyncClientConnection& kernel : manager_->getAllServers()) {
    if (kernel.needsDirectPolling()) {
      direct.emplace_back(kernel);
    }
  }
  return direct;
}

// Lends the scratch event for the directly polled kernel at `index`, emptied. The pool grows on
// demand and is reused by later polls: index 2 on an empty pool creates three events. Holding them
// by pointer keeps their addresses fixed while the vector grows, which matters because running
// polls hold references to earlier ones.
QVEvent& Broker::scratchEvent(std::size_t index) {
  while (scratch_.size() <= index) {
    scratch_.push_back(std::make_unique<QVEvent>());
  }
  resetEvent(*scratch_[index]);
  return *scratch_[index];
}

// Completes when a value arrives, the time-out ends the wait or a source fails. The caller must
// keep `event` alive until the promise is settled, because the continuations write into it by
// reference. A time-out of zero takes the road without waiting.
Hopefully<void> Broker::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  try {
    resetEvent(event);
    if (timeout.count() == 0) {
      return immediatePoll(event);
    }
    // What is queued already goes out first, also once the main kernel is lost: the race
    // below would let the loss win over values that arrived before it.
    auto queued = fairQueue_->tryPopulate(event);
    // Both a failure and a filled event end the poll here; only an empty queue leads on to the
    // race.
    if (queued.hasException() || queued.unwrap()) {
      return Hopefully<void>(std::move(queued).ignoreResult());
    }
    // The queue fills the caller's event only when its branch wins: kj runs no continuation of
    // a cancelled branch. A directly polled kernel writes into its event while it reads, so
    // each one gets a scratch event and only the winner's is copied over.
    kj::Promise<ExceptionOr<void>> race = fairQueue_->populate(event, timeout).takePromise();
    const auto direct = connectionsWithDirectPoll();
    for (std::size_t i = 0; i < direct.size(); ++i) {
      QVEvent& scratch = scratchEvent(i);
      // Each join wraps the race so far, and the first branch to settle cancels the rest. With two
      // directly polled kernels the queue, both kernels and the loss of the main kernel compete.
      race = race.exclusiveJoin(
          direct[i].get().poll(scratch, timeout).then([&scratch, &event]() {
            copyEvent(scratch, event);
          }).takePromise());
    }
    // The loss is raised once the queue is empty: values that came in the same turn as the
    // loss are delivered before it.
    auto lost = manager_->onDisconnect().takePromise().then(
        [this, &event](ExceptionOr<void>&& ended) -> ExceptionOr<void> {
          auto last = fairQueue_->tryPopulate(event);
          if (last.hasException() || last.unwrap()) {
            return std::move(last).ignoreResult();
          }
          // If the disconnect promise carries an error, that error is passed on. If it ended
          // normally, the loss still has to fail the poll, so the exception is made here.
          if (ended.hasException()) {
            return std::move(ended);
          }
          return utils::ts::wrapException(lostConnection());
        });
    return Hopefully<void>(race.exclusiveJoin(std::move(lost)));
  } catch (...) {
    return Hopefully<void>(utils::ts::wrapCurrentException());
  }
}

// Tries the queue, then the directly polled kernels, and then checks for a lost main kernel. When
// nothing is available the promise still succeeds and the event stays invalid, which is how the
// caller recognises an empty poll.
Hopefully<void> Broker::immediatePoll(QVEvent& event) {
  auto queued = fairQueue_->tryPopulate(event);
  if (queued.hasException()) {
    return Hopefully<void>(queued.ignoreResult());
  }
  if (queued.unwrap()) {
    return Hopefully<void>(utils::ts::ok());
  }
  // Nothing queued and nothing polled: the loss of the main kernel is raised here too.
  return immediateDirectPoll(event, connectionsWithDirectPoll(), 0).then([this, &event] {
    // The loss counts only if no kernel delivered, so a value just read is not thrown away.
    if (!isValid(event) && manager_->mainKernelLost()) {
      QV_THROW(lostConnection());
    }
  });
}

// Nothing races here, so each kernel polls straight into the caller's event, one after
// another, until one of them delivers.
Hopefully<void> Broker::immediateDirectPoll(QVEvent& event, std::vector<Connection> direct,
                                            std::size_t next) {
  // At the end of the list no kernel has delivered; the event stays as the last poll left it, not
  // valid.
  if (next >= direct.size()) {
    return Hopefully<void>(utils::ts::ok());
  }
  // Emptied before each kernel's turn, so that the validity check afterwards speaks for this
  // kernel's answer alone.
  resetEvent(event);
  auto polled = direct[next].get().poll(event, std::chrono::milliseconds(0));
  // The poll was started in the statement before, so `direct` is read before this capture moves it
  // away. The list then travels from step to step: with three kernels, if the first is empty and
  // the second delivers, the third is not asked.
  return std::move(polled).then([this, &event, direct = std::move(direct), next]() mutable {
    if (isValid(event)) {
      return Hopefully<void>(utils::ts::ok());
    }
    return immediateDirectPoll(event, std::move(direct), next + 1);
  });
}

}  // namespace vornak
