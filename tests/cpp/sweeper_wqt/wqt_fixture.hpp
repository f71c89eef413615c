#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "binmsg/emulator_process.hpp"
#include "utils/version/sem_ver.hpp"
#include "support/eventually.hpp"
#include "support/message_of.hpp"

namespace vornak::test {

// The demodulator sample node that the sweeps record.
inline const std::string demod0 = "/dev1/demods/0/sample";

// How long a sweep may take to get somewhere: the tests share their machine with sanitized
// builds.
inline constexpr std::chrono::seconds generously{90};

// One demodulator block: samples `step` ticks apart from `start`, raw x = base + k, y = -base - k.
struct Block {
  std::uint64_t start;
  std::size_t count;
  std::int64_t base = 1000;
  std::uint32_t step = 4;
};

inline WqtDemodulatorVectorData makeBlock(const Block& b, double scale = 1e-6) {
  std::vector<std::uint8_t> header(52, 0);
  std::memcpy(header.data(), &b.start, sizeof b.start);
  std::memcpy(header.data() + 8, &b.step, sizeof b.step);
  std::memcpy(header.data() + 32, &scale, sizeof scale);
  std::vector<std::uint8_t> payload(b.count * sizeof(WqtXyPair));
  for (std::size_t k = 0; k < b.count; ++k) {
    const WqtXyPair pair{b.base + static_cast<std::int64_t>(k), -b.base - static_cast<std::int64_t>(k)};
    std::memcpy(payload.data() + k * sizeof pair, &pair, sizeof pair);
  }
  WqtDemodulatorVectorData block;
  block.assign(b.start, 0, QV_VECTOR_ELEMENT_TYPE_UINT32, std::move(payload), std::move(header), SemVer{0, 2, 0});
  return block;
}

// A list of demodulator blocks of one node, as the poll delivers it.
inline std::unique_ptr<NodeData> blocks(const std::string& path, const std::vector<Block>& list) {
  std::vector<WqtDemodulatorVectorData> values;
  for (const Block& b : list) {
    values.push_back(makeBlock(b));
  }
  return std::make_unique<NodeDataHolder<WqtDemodulatorVectorData>>(path, std::move(values));
}

// The emulator's WQT-family lock-ins (dev1 WQTLI, dev2 YTGLI, dev3 WQTQA2, time base 1/1024 s) and
// a session on them.
class WqtEmulator : public ::testing::Test {
protected:
  WqtEmulator() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
  }

  // The device times that "raw/stats/sync" answered, oldest first.
  std::vector<std::uint64_t> syncTicks() {
    std::vector<std::uint64_t> ticks;
    const auto generator = emulator.command({{"cmd", "daq_generator"}});
    for (const auto& sync : generator.at("syncs").as_array()) {
      ticks.push_back(sync.as_array().at(1).to_number<std::uint64_t>());
    }
    return ticks;
  }

  EmulatorProcess emulator{{"--scenario", "wqtsweeper"}};
  std::unique_ptr<ClientSession> session;
};

}  // namespace vornak::test
