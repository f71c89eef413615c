#include "io/session/state_engine.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "foundation/Exception.hpp"
#include "io/session/prefetch.hpp"
#include "logging/log_record.hpp"

namespace vornak::session_protocol {

namespace {

// The vector's own range insert copies byte by byte, as it constructs each element through an
// allocator of its own; sized first (the allocator leaves what is grown into unset), the bytes go
// over in one copy.
void appendBytes(utils::PageBytes& bytes, const uint8_t* from, std::size_t count) {
  const std::size_t held = bytes.size();
  bytes.resize(held + count);
  std::memcpy(bytes.data() + held, from, count);
}

}  // namespace

StateEngine::StateEngine(uint32_t firstTemporary) : temporary_(firstTemporary) {
  // A header cut by a read's end is kept without allocating then.
  partialHeader_.reserve(BlockHeader::sizeBytes());
}

bool StateEngine::blockHasPath() const noexcept {
  return header_.length() != BlockHeader::sizeBytes() && isPathType(header_.type());
}

uint32_t StateEngine::dataSize() const noexcept {
  uint32_t size = header_.length() - BlockHeader::sizeBytes();
  if (blockHasPath()) {
    size -= uint32_t{pathSize_} + 2;
  }
  return size;
}

void StateEngine::switchState(MessageState next) noexcept {
  previousState_ = state_;
  state_ = next;
}

void StateEngine::breakStream(const std::string& logText) {
  logging::error() << logText;
  brokenReason_ = "The data stream from the data server is corrupted (" + logText +
                  "). The connection cannot be used any more.";
  QV_THROW(QVIOInternalException(*brokenReason_));
}

bool StateEngine::emit(uint32_t length, const uint8_t* start, uint32_t bufferId) {
  if (!dropping_) {
    try {
      queue_->emplace_back(header_.type(), length, header_.reference(), length == 0 ? nullptr : start,
                           path_, bufferId, 0, serial_++);
      ++statistics_.sequences;
      return true;
    } catch (const std::bad_alloc&) {
      noteUnheld(start, length);
    }
  }
  dropUnheld();
  return false;
}

void StateEngine::dropUnheld() noexcept {
  // Only this block is lost: the stream goes on behind it, as its length is known.
  dropping_ = false;
  ++statistics_.unheldBlocks;
  try {
    unheld_.add("type " + std::to_string(static_cast<int>(header_.type())));
  } catch (const std::bad_alloc&) {
    // Counted in the statistics all the same.
  }
}

template <typename F>
void StateEngine::holding(F&& allocate, const uint8_t* piece, std::size_t count) noexcept {
  if (dropping_) {
    return;
  }
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    dropping_ = true;
    if (assembly_.empty()) {
      noteUnheld(piece, count);
    } else {
      noteUnheld(assembly_.data(), assembly_.size());
    }
    utils::PageBytes().swap(assembly_);
    path_.clear();
  }
}

void StateEngine::noteUnheld(const uint8_t* data, std::size_t count) noexcept {
  try {
    auto& replies = unheldBlocks_.replies;
    if (header_.reference() != 0 && replies.size() < keptUnheld) {
      replies.push_back(header_.reference());
    }
    auto& heads = unheldBlocks_.valueHeads;
    if (header_.type() == MessageType::value && data != nullptr && heads.size() < keptUnheld) {
      heads.emplace_back(data, data + std::min(count, valueHeadBytes));
    }
  } catch (const std::bad_alloc&) {
    // The block is counted all the same.
  }
}

bool StateEngine::process(const uint8_t* bytes, std::size_t count, SessionRawSequences& queue,
                          uint32_t bufferId) {
  if (brokenReason_) {
    QV_THROW(QVIOInternalException(*brokenReason_));
  }
  currentBufferId_ = bufferId;
  queue_ = &queue;
  Cursor in{bytes, bytes + count};
  while (in.unread() > 0) {
    switch (state_) {
      case expectHeader: decodeBlockHeader(in); break;
      case partialHeader: decodePartialBlockHeader(in); break;
      case pathLengthLow:
        pathLength_ = *in.at++;
        switchState(pathLengthHigh);
        break;
      case pathLengthHigh: decodePathLength2(in); break;
      case pathBytes: decodePath(in); break;
      case dataBytes: decodeDataState(in, queue); break;
      default: QV_THROW(Exception("Illegal state of RD engine."));
    }
  }
  if (!unheld_.empty()) {
    try {
      unheld_.report(logging::Severity::warning,
                     "Dropped blocks from the data server, as the memory to hold them was refused",
                     "; the stream goes on behind them.");
    } catch (const std::bad_alloc&) {
      // The line comes with the next read.
    }
  }
  return std::exchange(bufferReferenced_, false);
}

bool StateEngine::keepCopy(const uint8_t* bytes, std::size_t count, SessionRawSequences& queue,
                           std::size_t firstNew) {
  const auto id = temporary_.copyIn(bytes, count);
  if (!id) {
    return false;
  }
  const uint8_t* copy = temporary_.data(*id);
  for (auto at = firstNew; at < queue.size(); ++at) {
    auto& sequence = queue[at];
    if (sequence.bufferId() == currentBufferId_) {
      sequence.moveTo(*id, sequence.start() == nullptr ? nullptr : copy + (sequence.start() - bytes));
    }
  }
  return true;
}

void StateEngine::finishHeader() {
  auto length = header_.length();
  if (length == BlockHeader::sizeBytes()) {
    bufferReferenced_ |= emit(0, nullptr, currentBufferId_);
    switchState(expectHeader);
    return;
  }
  if (length < BlockHeader::sizeBytes() || length > maxBlockLength) {
    breakStream("Illegal block length " + std::to_string(length) + " detected. Serious protocol error.");
  }
  if (isPathType(header_.type())) {
    if (length < BlockHeader::sizeBytes() + 2) {
      breakStream("Illegal path length detected. Serious protocol error.");
    }
    switchState(pathLengthLow);
  } else {
    switchState(dataBytes);
  }
}

void StateEngine::decodeBlockHeader(Cursor& in) {
  received_ = 0;
  if (in.unread() < BlockHeader::sizeBytes()) {
    partialHeader_.assign(in.at, in.end);
    in.at = in.end;
    switchState(partialHeader);
    return;
  }
  header_ = BlockHeader(in.at);
  in.at += BlockHeader::sizeBytes();
  path_.clear();
  pathSize_ = 0;
  finishHeader();
}

void StateEngine::decodePartialBlockHeader(Cursor& in) {
  while (partialHeader_.size() < BlockHeader::sizeBytes()) {
    if (in.unread() == 0) {
      return;
    }
    partialHeader_.push_back(*in.at++);
  }
  header_ = BlockHeader(partialHeader_.data());
  partialHeader_.clear();
  path_.clear();
  pathSize_ = 0;
  finishHeader();
}

void StateEngine::decodePathLength2(Cursor& in) {
  pathLength_ = static_cast<uint16_t>(pathLength_ | (*in.at++ << 8));
  if (header_.length() < BlockHeader::sizeBytes() + 2U + pathLength_) {
    breakStream("Block length too short. Serious protocol error.");
  }
  pathSize_ = pathLength_;
  if (pathLength_ == 0) {
    if (header_.length() == BlockHeader::sizeBytes() + 2) {
      bufferReferenced_ |= emit(0, nullptr, currentBufferId_);
      switchState(expectHeader);
    } else {
      switchState(dataBytes);
    }
    return;
  }
  holding([&] { path_.reserve(pathLength_); }, nullptr, 0);
  switchState(pathBytes);
}

void StateEngine::decodePath(Cursor& in) {
  if (pathLength_ == 0) {
    switchState(dataBytes);
    return;
  }
  // Take every path byte available at once; the block's remaining path length bounds it.
  auto n = std::min<std::size_t>(pathLength_, in.unread());
  holding([&] { path_.append(reinterpret_cast<const char*>(in.at), n); }, nullptr, 0);
  in.at += n;
  pathLength_ = static_cast<uint16_t>(pathLength_ - n);
  if (pathLength_ == 0 && header_.length() == BlockHeader::sizeBytes() + 2 + pathSize_) {
    bufferReferenced_ |= emit(0, nullptr, currentBufferId_);
    switchState(expectHeader);
  }
}

void StateEngine::decodeDataState(Cursor& in, SessionRawSequences& queue) {
  const uint64_t d = dataSize();
  const auto a = in.unread();
  uint64_t c = 0;
  if (received_ > 0) {
    c = std::min<uint64_t>(a, d - received_);
    holding([&] { appendBytes(assembly_, in.at, c); }, nullptr, 0);
    in.at += c;
    if (received_ + c == d) {
      std::optional<uint32_t> id;
      holding([&] { id = temporary_.swapIn(assembly_); }, nullptr, 0);
      if (id) {
        if (emit(static_cast<uint32_t>(d), temporary_.data(*id), *id)) {
          ++statistics_.assembledBlocks;
        } else {
          try {
            temporary_.clear(*id);
          } catch (const std::bad_alloc&) {
            // The slot stays taken, empty: an id less, nothing lost of the stream.
          }
        }
      } else if (!dropping_) {
        // Only this block is lost; the stream goes on behind it.
        if (statistics_.droppedBlocks++ == 0) {
          logging::warning() << "Dropped a block that arrived in several reads: every id of a held block is taken.";
        }
      } else {
        dropUnheld();
      }
      assembly_.clear();
    }
  } else if (a < d) {
    // Room for the whole block at once: grown by doubling as its reads come, a block just
    // under the size that gets pages of its own would end in a mapping of its own, made and
    // given back for every such block, and each mapping waits for the process's lock of its
    // address space, which the providing of a fresh poll's pages holds most of the time.
    holding(
        [&] {
          assembly_.reserve(d);
          assembly_.clear();
          appendBytes(assembly_, in.at, a);
        },
        in.at, a);
    in.at = in.end;
    c = a;
  } else {
    bufferReferenced_ |= emit(static_cast<uint32_t>(d), in.at, currentBufferId_);
    in.at += d;
    c = d;
    // A stream's blocks are mostly of one length: the header that many blocks of this one's
    // length ahead is asked for now, so that the misses of successive headers overlap. With it
    // the head of the value behind it (its type, count and path), which the poll reads next.
    const std::size_t ahead = std::size_t{headersAhead} * header_.length();
    if (ahead < in.unread()) {
      prefetchForRead(in.at + ahead, BlockHeader::sizeBytes() + valueHeadAhead);
    }
  }
  received_ += c;
  if (received_ >= d) {
    switchState(expectHeader);
  }
}

}  // namespace vornak::session_protocol
