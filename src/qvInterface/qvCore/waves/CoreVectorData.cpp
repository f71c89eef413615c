#include "qvInterface/qvCore/waves/CoreVectorData.hpp"

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak {

CoreVectorData::CoreVectorData()
    : data_(std::make_shared<Bytes>()), extraHeader_(std::make_shared<Bytes>()) {}

CoreVectorData::CoreVectorData(const CoreVectorData& other)
    : timestamp(other.timestamp), flags_(other.flags_), elementType_(other.elementType_),
      data_(other.data_), extraHeader_(other.extraHeader_),
      extraHeaderFlags_(other.extraHeaderFlags_), extraHeaderVersion_(other.extraHeaderVersion_) {}

bool CoreVectorData::updateFrom(const CoreVectorData& other) {
  timestamp = other.timestamp;
  flags_ = other.flags_;
  elementType_ = other.elementType_;
  extraHeaderFlags_ = other.extraHeaderFlags_;
  extraHeaderVersion_ = other.extraHeaderVersion_;
  data_ = other.data_;
  extraHeader_ = other.extraHeader_;
  if (extraHeader_ && !extraHeader_->empty()) {
    readExtraHeader();
  }
  return true;
}

void CoreVectorData::assign(std::uint64_t ts, std::uint8_t flags, std::uint32_t code, Bytes payload,
                            Bytes extraHeader, const SemVer& extraHeaderVersion) {
  timestamp = ts;
  flags_ = flags;
  elementType_ = code;
  extraHeaderFlags_ = 0;
  extraHeaderVersion_ = extraHeaderVersion;
  // New buffers: copies made before keep the vector they share.
  data_ = std::make_shared<Bytes>(std::move(payload));
  extraHeader_ = std::make_shared<Bytes>(std::move(extraHeader));
  if (!extraHeader_->empty()) {
    readExtraHeader();
  }
}

bool CoreVectorData::updateFrom(const QVVectorData& block, std::size_t dataBytes) {
  assembler_.update(block, dataBytes);
  if (!assembler_.isReady()) {
    return false;
  }
  timestamp = assembler_.getTimeStamp();
  elementType_ = assembler_.getElementType();
  if (!assembler_.isValid()) {
    flags_ = 0x2;
    assembler_.acknowledgeEnd();
    return true;
  }
  extraHeaderFlags_ = assembler_.getExtraHeaderFlags();
  extraHeaderVersion_ = assembler_.getExtraHeaderVersion();
  // Exchanged into the shared buffers, so that every copy sharing them sees the new vector.
  if (!data_) {
    data_ = std::make_shared<Bytes>();
  }
  if (!extraHeader_) {
    extraHeader_ = std::make_shared<Bytes>();
  }
  assembler_.swapVectorDataTo(*data_, *extraHeader_);
  flags_ = 0;
  readExtraHeader();
  return true;
}

bool CoreVectorData::updateFrom(const QVEvent& event) {
  const std::size_t available = bytesFromRecords(event);
  if (available < sizeof(QVVectorData)) {
    logging::error() << "Vector transfer: event of '" << getPath(event)
                     << "' holds no complete block";
    assembler_.abandon();
    return false;
  }
  return updateFrom(*event.records.vectorData, available - sizeof(QVVectorData));
}

void CoreVectorData::swapPartialData(CoreVectorData& other) noexcept {
  std::swap(timestamp, other.timestamp);
  std::swap(flags_, other.flags_);
  std::swap(elementType_, other.elementType_);
  std::swap(extraHeaderFlags_, other.extraHeaderFlags_);
  std::swap(extraHeaderVersion_, other.extraHeaderVersion_);
  std::swap(assembler_, other.assembler_);
}

std::size_t CoreVectorData::getSize() const noexcept {
  const std::size_t size = vectorElementSize(elementType_);
  return data_ && size != 0 ? data_->size() / size : 0;
}

}  // namespace vornak
