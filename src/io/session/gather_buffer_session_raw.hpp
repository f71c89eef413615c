#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "io/session/message_type.hpp"
#include "io/session/transfer_buffers.hpp"

namespace vornak {

// A send buffer: block headers and payloads queued as separate pieces and sent with one
// gathering write. Pieces keep their storage from one use to the next.
class GatherBufferSessionRaw {
public:
  static constexpr std::size_t maxPieces = 64;
  static constexpr uint64_t capacity = 131072;

  GatherBufferSessionRaw(std::shared_ptr<ethernet::HandleTcp> handle, ethernet::TransferTimeouts timeouts);

  // Queues a header and the payload; the payload's storage moves into the buffer and the
  // caller gets recycled, empty storage back.
  void transfer(MessageType type, uint16_t reference, std::vector<uint8_t>& payload);
  void transfer(const uint8_t* bytes, std::size_t count);
  void writeAsync();
  void waitAsync() { writeBuffer_.waitAsync(); }
  void clear() noexcept;

  std::size_t pieceCount() const noexcept { return pieceCount_; }
  uint64_t queuedBytes() const noexcept { return queuedBytes_; }
  bool inProgress() const noexcept { return inProgress_; }
  const ethernet::WriteBuffer& writeBuffer() const noexcept { return writeBuffer_; }

private:
  std::vector<uint8_t>& nextPiece();

  bool inProgress_ = false;
  std::size_t pieceCount_ = 0;
  ethernet::WriteBuffer writeBuffer_;
  std::vector<std::vector<uint8_t>> pieces_;
  std::vector<boost::asio::const_buffer> sequence_;
  uint64_t queuedBytes_ = 0;
};

}  // namespace vornak
