#pragma once

// A module whose results are whatever tree the test gives it, reached through the C exports of
// a handle whose session makes only such modules.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "api/c/connection_holder.hpp"
#include "api/c/session_barrier.hpp"
#include "api/common/module_map.hpp"
#include "modules/common/basic_core_module.hpp"
#include "qvAPI.h"
#include "api/common/ApiSession.hpp"
#include "session/fake_connection.hpp"

namespace vornak::test {

struct TreeProbe {
  std::mutex mutex;
  CoreNodeTree tree;     // written into every read
  CoreVectorData vector; // what vector parameters read
};

class TreeModule final : public BasicCoreModule {
public:
  TreeModule(threading::ExceptionCarrier& carrier, ClientSession& session, std::shared_ptr<TreeProbe> probe)
      : BasicCoreModule("tree module", carrier, session, "/tmp", ""), probe_(std::move(probe)) {}

  void run() override {
    handleExternalRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

protected:
  double doProgress() override { return 1.0; }
  CoreVectorData doGetVector(const std::string&) override {
    std::lock_guard lock(probe_->mutex);
    return probe_->vector;
  }
  void readSpecifics(CoreNodeTree& tree) override {
    std::lock_guard lock(probe_->mutex);
    for (const auto& [path, node] : probe_->tree) {
      tree[path] = node;
    }
  }

private:
  std::shared_ptr<TreeProbe> probe_;
};

// The main session gets the test's connection state, module sessions fresh ones.
class TreeFactory final : public ClientConnectionFactory {
public:
  explicit TreeFactory(std::shared_ptr<FakeConnection::Shared> main) : main_(std::move(main)) {}

  std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind) override {
    if (auto main = std::exchange(main_, nullptr)) {
      return std::make_unique<FakeConnection>(main);
    }
    return std::make_unique<FakeConnection>();
  }
  std::unique_ptr<ClientConnection> makeClientConnection(ClientWireProtocol) override {
    return makeClientConnection(DataServerKind::unknown);
  }

private:
  std::unique_ptr<ClientConnectionFactory> doClone() const override { return std::make_unique<TreeFactory>(main_); }

  std::shared_ptr<FakeConnection::Shared> main_;
};

// A connected C handle whose modules are tree modules sharing one probe.
class TreeModuleHandle : public ::testing::Test {
protected:
  void SetUp() override {
    ApiSession::setApiType(ApiType{0});
    ASSERT_EQ(qvAPIInit(&handle), QV_INFO_SUCCESS);
    server->integers["/qv/about/revision"] = 15729;
    detail::ModuleMakers makers;
    makers.module = [probe = probe](CoreModuleType, threading::ExceptionCarrier& carrier, ClientSession& session,
                                    const std::string&, const std::string&) -> std::shared_ptr<CoreModule> {
      auto module = std::make_shared<TreeModule>(carrier, session, probe);
      module->start();
      return module;
    };
    getInstance<ApiSession>(*HandleLease(handle))
        ->init("127.0.0.1", 8004, QV_API_LEVEL6, "", std::make_unique<TreeFactory>(server), makers);
    ASSERT_EQ(qvAPIModCreate(handle, &module, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  }

  void TearDown() override {
    if (handle != nullptr) {
      qvAPIDestroy(handle);
    }
  }

  void add(const std::string& path, std::shared_ptr<QvNode> node) {
    std::lock_guard lock(probe->mutex);
    probe->tree[path] = std::move(node);
  }

  // Reads and walks to the node of `path`; its value type and chunk count.
  std::pair<QVValueType_enum, uint64_t> select(const std::string& path) {
    EXPECT_EQ(qvAPIModRead(handle, module, ""), QV_INFO_SUCCESS);
    char found[512];
    QVValueType_enum type = QV_VALUE_TYPE_NONE;
    uint64_t chunks = 0;
    while (qvAPIModNextNode(handle, module, found, sizeof found, &type, &chunks) == QV_INFO_SUCCESS) {
      if (path == found) {
        return {type, chunks};
      }
    }
    ADD_FAILURE() << "no node " << path;
    return {QV_VALUE_TYPE_NONE, 0};
  }

  QVResult_enum chunk(uint64_t index) { return qvAPIModGetChunk(handle, module, index, &event); }

  std::string lastError() {
    char text[1024] = {};
    qvAPIGetLastError(handle, text, sizeof text);
    return text;
  }

  // A value of type T at a byte offset of the event block, read without the C records.
  template <class T>
  T at(std::size_t offset) const {
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(event) + offset, sizeof value);
    return value;
  }
  std::string textAt(std::size_t offset, std::size_t length) const {
    return std::string(reinterpret_cast<const char*>(event) + offset, length);
  }

  std::shared_ptr<FakeConnection::Shared> server = std::make_shared<FakeConnection::Shared>();
  std::shared_ptr<TreeProbe> probe = std::make_shared<TreeProbe>();
  QVConnectionProxy* handle = nullptr;
  uint64_t module = 0;
  QVModuleEvent* event = nullptr;
};

// A node of one chunk per list of values.
template <class T>
std::shared_ptr<qvData<T>> nodeOf(bool timestamped, std::initializer_list<std::vector<T>> chunks) {
  auto node = std::make_shared<qvData<T>>(timestamped);
  for (const auto& values : chunks) {
    auto chunk = std::make_shared<qvDataChunk<T>>();
    chunk->data = values;
    node->pushBackChunk(chunk);
  }
  return node;
}

}  // namespace vornak::test
