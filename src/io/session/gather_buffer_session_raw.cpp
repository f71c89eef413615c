/*
 * Collects outgoing pieces, then sends them with one gathering write. The write refers to the
 * pieces' own storage, so they must stay untouched until it has ended; only then may the buffer be
 * cleared and filled again.
 */
#include "io/session/gather_buffer_session_raw.hpp"

#include "foundation/Exception.hpp"
#include "io/session/block_header.hpp"

namespace vornak {

GatherBufferSessionRaw::GatherBufferSessionRaw(std::shared_ptr<ethernet::HandleTcp> handle,
                                               ethernet::TransferTimeouts timeouts)
    : writeBuffer_(std::move(handle), timeouts) {}

std::vector<uint8_t>& GatherBufferSessionRaw::nextPiece() {
  if (pieceCount_ == pieces_.size()) {
    pieces_.emplace_back();
  }
  auto& piece = pieces_[pieceCount_++];
  piece.clear();
  return piece;
}

void GatherBufferSessionRaw::transfer(MessageType type, uint16_t reference, std::vector<uint8_t>& payload) {
  // Room for two pieces is asked for, header and payload: 62 queued pieces pass, 63 throw, even
  // when the payload is empty.
  if (pieceCount_ > maxPieces - 1) {
    QV_THROW(QVIOException("Transfer buffer is full. Check capacity before transferring data."));
  }
  // Must come before the swap below, since the header takes its length from the payload: 100 bytes
  // give 112.
  session_protocol::BlockHeader(type, reference, payload).serialize(nextPiece());
  queuedBytes_ += session_protocol::BlockHeader::sizeBytes();
  if (payload.empty()) {
    return;
  }
  queuedBytes_ += payload.size();
  nextPiece().swap(payload);
}

void GatherBufferSessionRaw::transfer(const uint8_t* bytes, std::size_t count) {
  if (pieceCount_ >= maxPieces) {
    QV_THROW(QVIOException("Transfer buffer is full. Check capacity before transferring data."));
  }
  nextPiece().assign(bytes, bytes + count);
  queuedBytes_ += count;
}

void GatherBufferSessionRaw::writeAsync() {
  inProgress_ = true;
  sequence_.clear();
  for (std::size_t i = 0; i < pieceCount_; ++i) {
    sequence_.emplace_back(pieces_[i].data(), pieces_[i].size());
  }
  writeBuffer_.writeAsync(sequence_);
}

void GatherBufferSessionRaw::clear() noexcept {
  // Only the counters are reset; the pieces stay allocated for nextPiece() to reuse.
  inProgress_ = false;
  pieceCount_ = 0;
  queuedBytes_ = 0;
  sequence_.clear();
}

}  // namespace vornak
