/*
 * Lets session tests run in one process: the session owns the fake connection while the test holds
 * a shared pointer to the same state, scripting answers there and reading back what the session
 * asked for. Requests go through need(), which notes the call and then throws unless connect() has
 * succeeded; plain queries read a flag or return a constant and leave no trace. sessionOverFake()
 * ties the two ends together and leaves the session unconnected, so a test has to connect it
 * before requests can succeed.
 */
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/api_error.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "io/protocol/session/client/ClientConnection.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::test {

// A connection without a server: it records every call as text ("getDoubleData /dev1/x"),
// answers reads from a table of values and polls from a queue of events. What a test does not
// set up fails like an unconnected connection would.
class FakeConnection final : public ClientConnection {
public:
  struct Shared {
    std::vector<std::string> calls;
    std::map<std::string, double> doubles;
    std::map<std::string, int64_t> integers;
    std::map<std::string, std::vector<uint8_t>> bytes;
    std::map<std::string, std::vector<std::string>> listings;
    // What an unsubscribe of the path reports as ended (nothing when absent).
    std::map<std::string, std::vector<std::string>> unsubscribed;
    std::deque<std::function<void(QVEvent&)>> events;  // one per poll; an empty queue times out
    // Runs inside connect() after the call is noted and before the connection counts as connected.
    // Throwing from it leaves the connection unconnected; if it returns, the connect goes through.
    std::function<void()> connectFailure;
    // What setIntegerData() returns, whatever the path, value or mode.
    std::optional<int64_t> appliedInteger;
    bool connected = false;
    bool kt5 = false;
    bool transactions = true;
    // This is just the return value of the two async calls. Setting it queues no reply: a test
    // that wants one pushes a matching event into events.
    bool asyncReplies = true;
    bool newGet = true;
    // Counts empty polls too; polls are not listed in calls.
    std::size_t polls = 0;
    // Kept for comparing addresses, to see whether the caller's buffer was handed through. The
    // buffer belongs to the caller and may be gone after setVector(), so read the contents from
    // lastVectorBytes.
    const void* lastVectorData = nullptr;
    std::vector<uint8_t> lastVectorBytes;
  };

  FakeConnection() : state_(std::make_shared<Shared>()) {}
  // The state must not be null, as the methods dereference it unchecked.
  explicit FakeConnection(std::shared_ptr<Shared> state) : state_(std::move(state)) {}

  // The state stays reachable after the session took the connection over.
  const std::shared_ptr<Shared>& state() const { return state_; }

  // Matches at the start of the text: "subscribe /dev1" does not count "unsubscribe /dev1", but
  // "getDoubleData /dev1/a" also counts "getDoubleData /dev1/ab". An empty prefix counts all
  // calls.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& call : state_->calls) {
      n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
  }

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum level) override {
    call("connect " + host + ":" + std::to_string(port) + " level " + std::to_string(static_cast<int>(level)));
    if (state_->connectFailure) {
      state_->connectFailure();
    }
    state_->connected = true;
  }
  bool isConnected() const override { return state_->connected; }
  // Uses call() rather than need(), so disconnecting an unconnected fake is noted and does not
  // throw. Scripted values and queued events survive it.
  void disconnect() override {
    call("disconnect");
    state_->connected = false;
  }
  bool isKt5Server() const override { return state_->kt5; }
  void setCancelCallback(std::weak_ptr<CancelCallback>) override {}
  void setProgressCallback(std::weak_ptr<ProgressCallback>) override {}
  QVAPIVersion_enum connectionApiLevel() const override { return QV_API_LEVEL6; }
  void updateDevices() override { need("updateDevices"); }
  void disconnectDevice(const DeviceSerial&) override { need("disconnectDevice"); }
  void sync() override { need("sync"); }
  void echoDevice(const DeviceSerial&) override { need("echoDevice"); }
  void connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string& parameters) override {
    need("connectDevice " + parameters);
  }
  // An unknown path list gives an empty result, unlike the value reads, which throw through
  // find().
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override {
    need("listNodes " + paths.asString() + " " + std::to_string(flags));
    auto found = state_->listings.find(paths.asString());
    return found == state_->listings.end() ? std::vector<std::string>{} : found->second;
  }
  JsonString listNodesJson(const NodePaths& paths, uint32_t) override {
    need("listNodesJson " + paths.asString());
    return {};
  }
  bool hasNewGetSupport() const override { return state_->newGet; }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t) override {
    need("getNodes " + paths.asString());
    return {};
  }
  // Leaves the caller's buffer untouched; the size and type show up in the recorded text.
  void getSample(const NodePath& path, void*, std::size_t size, uint16_t type) override {
    need("getSample " + path.string() + " " + std::to_string(size) + " " + std::to_string(type));
  }
  int64_t getIntegerData(const NodePath& path) override {
    need("getIntegerData " + path.string());
    return find(state_->integers, path);
  }
  double getDoubleData(const NodePath& path) override {
    need("getDoubleData " + path.string());
    return find(state_->doubles, path);
  }
  std::complex<double> getComplexData(const NodePath& path) override {
    need("getComplexData " + path.string());
    return {};
  }
  std::vector<uint8_t> getBinaryData(const NodePath& path) override {
    need("getBinaryData " + path.string());
    return find(state_->bytes, path);
  }
  // The value is not part of the recorded text, here and in the complex, integer and string
  // setters, so tests can check the path and mode but not what was written.
  std::optional<double> setDoubleData(const NodePath& path, double, SetValueMode mode) override {
    need("setDoubleData " + path.string() + " mode " + modeText(mode));
    return std::nullopt;
  }
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>&,
                                                     SetValueMode mode) override {
    need("setComplexData " + path.string() + " mode " + modeText(mode));
    return std::nullopt;
  }
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t, SetValueMode mode) override {
    need("setIntegerData " + path.string() + " mode " + modeText(mode));
    return state_->appliedInteger;
  }
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override {
    need("setBinaryData " + path.string() + " " + std::to_string(value.size()) + " mode " + modeText(mode));
  }
  void setStringData(const NodePath& path, const std::string&, SetValueMode mode) override {
    need("setStringData " + path.string() + " mode " + modeText(mode));
  }
  bool hasTransactionSupport() const override { return state_->transactions; }
  void beginTransaction() override { need("beginTransaction"); }
  void endTransaction() override { need("endTransaction"); }
  // Bypasses need(), so it works unconnected, and returns at once whatever the timeout. With an
  // empty queue the caller gets the event as resetEvent() leaves it.
  void poll(QVEvent& event, std::chrono::milliseconds) override {
    ++state_->polls;
    resetEvent(event);
    if (!state_->events.empty()) {
      // The queued functions write through the typed members of records, so it has to point at the
      // event's own buffer before they run.
      event.records.untyped = event.data;
      state_->events.front()(event);
      // Removed after the function has returned: one that throws stays at the front and runs again
      // in the next poll.
      state_->events.pop_front();
    }
  }
  void pollWithYield(QVEvent& event, std::chrono::milliseconds timeout, const ExecutionFlow&) override {
    poll(event, timeout);
  }
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type, std::size_t count,
                 SetValueMode mode) override {
    need("setVector " + path.string() + " type " + std::to_string(type) + " count " + std::to_string(count) +
         " mode " + modeText(mode));
    state_->lastVectorData = data;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The count is in elements, the copy in bytes: 3 elements of 8 bytes each copy 24 bytes.
    state_->lastVectorBytes.assign(bytes, bytes + count * vectorElementSizeInBytes(type));
  }
  void subscribe(const NodePath& path) override { need("subscribe " + path.string()); }
  std::vector<std::string> unsubscribe(const NodePath& path) override {
    need("unsubscribe " + path.string());
    const auto found = state_->unsubscribed.find(path.string());
    return found == state_->unsubscribed.end() ? std::vector<std::string>{} : found->second;
  }
  // The direction is folded into the recorded name, so both kinds can be told apart by prefix.
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override {
    need(std::string(subscribe ? "asyncSubscribe " : "asyncUnsubscribe ") + path.string() + " tag " +
         std::to_string(tag));
    return state_->asyncReplies;
  }
  void getValueAsPollData(const NodePath& path) override { need("getValueAsPollData " + path.string()); }
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override {
    need("asyncGetValueAsPollData " + path.string() + " tag " + std::to_string(tag));
    return state_->asyncReplies;
  }
  bool isServerRevisionAvailable() const override { return true; }

private:
  // A clone starts with a fresh state: unconnected, without the scripted answers, and its calls do
  // not appear in the state the test holds.
  std::unique_ptr<ClientConnection> doClone() const override { return std::make_unique<FakeConnection>(); }

  static std::string modeText(SetValueMode mode) { return std::to_string(static_cast<int>(mode)); }
  void call(const std::string& text) { state_->calls.push_back(text); }
  // Notes the call before checking the connection, so a refused request still shows up in calls.
  void need(const std::string& text) {
    call(text);
    if (!state_->connected) {
      throw ApiConnectionException();
    }
  }
  // A path without an entry throws, so a test notices a read it did not provide for instead of
  // getting a zero.
  template <typename Map>
  typename Map::mapped_type find(const Map& values, const NodePath& path) {
    auto found = values.find(path.string());
    if (found == values.end()) {
      throw ApiNotFoundException(path.string());
    }
    return found->second;
  }

  std::shared_ptr<Shared> state_;
};

// An unconnected session to localhost:8004 at API level 6 over a fake connection; `state` is set
// to the connection's state.
inline std::unique_ptr<ClientSession> sessionOverFake(std::shared_ptr<FakeConnection::Shared>& state) {
  auto connection = std::make_unique<FakeConnection>();
  // Has to come before the move below, which leaves connection null.
  state = connection->state();
  return std::make_unique<ClientSession>("localhost", 8004, std::move(connection), QV_API_LEVEL6);
}

}  // namespace vornak::test
