#include "qvInterface/qvCore/waves/VectorAssembler.hpp"

#include <algorithm>
#include <limits>

#include "io/protocol/device/qvcom/vector_data.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

constexpr std::uint8_t kTransferFailed = 0x2;

// A transfer announces its size in its first block; buffers are reserved up to this much at
// once, larger transfers grow as their blocks arrive.
constexpr std::uint64_t kMaxReservedBytes = 64 * 1024 * 1024;

bool failedOnDevice(const QVVectorData& block) { return (block.flags & kTransferFailed) != 0; }

std::uint32_t extraHeaderBytesOf(const QVVectorData& block) {
  return (block.extraheaderinfo & 0xffff) * 4;
}

constexpr const char* kTransfer = "Vector transfer: ";

}  // namespace

SemVer decodeExtraHeaderVersion(std::uint8_t version) {
  return SemVer{version >> 5, version & 0x1f, 0};
}

std::uint8_t encodeExtraHeaderVersion(const SemVer& version) {
  return static_cast<std::uint8_t>((version.major() << 5) | version.minor());
}

std::size_t vectorElementSize(std::uint32_t code) { return getElementSizeOfCode(code); }

bool VectorAssembler::isValid(const QVVectorData& block, std::size_t dataBytes) const {
  const std::size_t size = vectorElementSize(block.elementtype);
  if (block.blocknumber == 0) {
    if (failedOnDevice(block)) {
      logging::error() << kTransfer << "transfer from device failed with flags " << unsigned{block.flags};
      return false;
    }
    if (block.blockoffset != 0) {
      logging::error() << kTransfer << "invalid block offset " << block.blockoffset << " for the first block";
      return false;
    }
    if (size == 0) {
      logging::error() << kTransfer << "invalid vector element type " << unsigned{block.elementtype};
      return false;
    }
    const std::uint64_t headerBytes = extraHeaderBytesOf(block);
    if (block.totalelements > std::numeric_limits<std::uint64_t>::max() / size ||
        block.totalelements * size < headerBytes) {
      logging::error() << kTransfer << "extra header of " << headerBytes << " bytes does not fit into "
                      << block.totalelements << " elements of " << size << " bytes";
      return false;
    }
  } else {
    if (!valid_) {
      logging::error() << kTransfer << "skipped block " << block.blocknumber << " due to previous errors";
      return false;
    }
    if (block.sequencenumber != sequenceNumber_) {
      logging::error() << kTransfer << "sequence number has changed during transfer: " << sequenceNumber_
                      << "->" << block.sequencenumber;
      return false;
    }
    if (block.elementtype != elementType_) {
      logging::error() << kTransfer << "element type has changed during transfer: " << elementType_ << "->"
                      << unsigned{block.elementtype};
      return false;
    }
    if (block.blocknumber != blocksReceived_) {
      logging::error() << kTransfer << "lost block(s) " << blocksReceived_ << " - " << block.blocknumber - 1;
      return false;
    }
    if (block.blockoffset != elementsReceived_) {
      logging::error() << kTransfer << "block offset inconsistency " << elementsReceived_
                      << " != " << block.blockoffset;
      return false;
    }
    if (block.totalelements != totalElements_) {
      logging::error() << kTransfer << "total elements inconsistency " << totalElements_
                      << " != " << block.totalelements;
      return false;
    }
  }
  if (std::uint64_t{block.blockelements} * size > dataBytes) {
    logging::error() << kTransfer << "block " << block.blocknumber << " of " << block.blockelements
                    << " elements exceeds the " << dataBytes << " bytes it carries";
    return false;
  }
  return true;
}

void VectorAssembler::start(const QVVectorData& block) {
  const std::uint32_t w = block.extraheaderinfo;
  elementType_ = block.elementtype;
  extraHeaderFlags_ = static_cast<std::uint8_t>(w >> 24);
  extraHeaderVersion_ = decodeExtraHeaderVersion(static_cast<std::uint8_t>(w >> 16));
  extraHeaderBytes_ = extraHeaderBytesOf(block);
  extraHeaderBytesLeft_ = extraHeaderBytes_;
  sequenceNumber_ = block.sequencenumber;
  blocksReceived_ = 0;
  elementsReceived_ = 0;
  totalElements_ = block.totalelements;
  // A transfer that starts over gives back what the one before it reserved: a vector handed
  // out later must not carry the reservation of an announcement that never came true.
  data_ = std::vector<std::uint8_t>();
  extraHeader_ = std::vector<std::uint8_t>();
  // isValid ensured that the product does not overflow and holds the extra header.
  const std::uint64_t payloadBytes =
      totalElements_ * vectorElementSize(elementType_) - extraHeaderBytes_;
  data_.reserve(static_cast<std::size_t>(std::min(payloadBytes, kMaxReservedBytes)));
  extraHeader_.reserve(extraHeaderBytes_);
  valid_ = true;
}

void VectorAssembler::update(const QVVectorData& block, std::size_t dataBytes) {
  if (block.blocknumber == 0) {
    timestamp_ = block.timestamp;
  }
  if (!isValid(block, dataBytes)) {
    if (failedOnDevice(block)) {
      ready_ = true;
    }
    valid_ = false;
    return;
  }
  if (block.blocknumber == 0) {
    start(block);
  }
  const std::uint64_t received = elementsReceived_ + block.blockelements;
  if (received > totalElements_) {
    logging::error() << kTransfer << "received " << received << " elements, > " << totalElements_
                    << " expected total elements";
    valid_ = false;
    return;
  }
  const std::size_t bytes = block.blockelements * vectorElementSize(elementType_);
  const std::size_t headerPart =
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes, extraHeaderBytesLeft_));
  const std::uint8_t* first = block.data;
  extraHeader_.insert(extraHeader_.end(), first, first + headerPart);
  extraHeaderBytesLeft_ -= headerPart;
  data_.insert(data_.end(), first + headerPart, first + bytes);
  ++blocksReceived_;
  elementsReceived_ = received;
  if (failedOnDevice(block)) {
    // The device gave up on the transfer, even though this block itself arrived whole.
    logging::error() << kTransfer << "transfer from device failed with flags " << unsigned{block.flags};
    ready_ = true;
    valid_ = false;
    return;
  }
  if (received >= totalElements_) {
    ready_ = true;
  }
}

void VectorAssembler::swapVectorDataTo(std::vector<std::uint8_t>& data,
                                       std::vector<std::uint8_t>& extraHeader) {
  if (!valid_ || !ready_) {
    return;
  }
  data.swap(data_);
  extraHeader.swap(extraHeader_);
  ready_ = false;
  valid_ = false;
}

}  // namespace vornak
