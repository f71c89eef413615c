#pragma once

// One whole vector read from or written to an instrument: its payload in the stored element
// type, its device time stamp, the transfer status and the raw extra header of device-specific
// metadata. Copies share the payload and the extra header.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "qvInterface/qvCore/waves/VectorAssembler.hpp"
#include "qvTypes.h"
#include "utils/version/sem_ver.hpp"

namespace vornak {

namespace detail {

template <class T> struct VectorElementCode;
template <> struct VectorElementCode<std::uint8_t> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_UINT8> {};
template <> struct VectorElementCode<std::uint16_t> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_UINT16> {};
template <> struct VectorElementCode<std::uint32_t> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_UINT32> {};
template <> struct VectorElementCode<std::uint64_t> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_UINT64> {};
template <> struct VectorElementCode<float> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_FLOAT> {};
template <> struct VectorElementCode<double> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_DOUBLE> {};
template <> struct VectorElementCode<std::complex<float>> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT> {};
template <> struct VectorElementCode<std::complex<double>> : std::integral_constant<std::uint32_t, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE> {};

template <class T>
inline constexpr bool isComplex = false;
template <class T>
inline constexpr bool isComplex<std::complex<T>> = true;

// The ordinary numeric conversion, except that a float out of the range of an integer target
// saturates (NaN gives 0) instead of being undefined.
template <class T, class S>
T convertElement(S value) {
  if constexpr (std::is_floating_point_v<S> && std::is_integral_v<T>) {
    if (!(value == value)) {
      return T{0};
    }
    if (value <= static_cast<S>(std::numeric_limits<T>::lowest())) {
      return std::numeric_limits<T>::lowest();
    }
    if (value >= static_cast<S>(std::numeric_limits<T>::max())) {
      return std::numeric_limits<T>::max();
    }
  }
  return static_cast<T>(value);
}

}  // namespace detail

// Calls dispatcher.template operator()<S>() with S the native element type of `code`
// (signed char for "asciiz"); the dispatcher's empty() for an unknown code.
template <class Dispatcher>
auto dispatchOnVectorType(std::uint32_t code, Dispatcher&& dispatcher) {
  switch (code) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8: return dispatcher.template operator()<std::uint8_t>();
    case QV_VECTOR_ELEMENT_TYPE_UINT16: return dispatcher.template operator()<std::uint16_t>();
    case QV_VECTOR_ELEMENT_TYPE_UINT32: return dispatcher.template operator()<std::uint32_t>();
    case QV_VECTOR_ELEMENT_TYPE_UINT64: return dispatcher.template operator()<std::uint64_t>();
    case QV_VECTOR_ELEMENT_TYPE_FLOAT: return dispatcher.template operator()<float>();
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE: return dispatcher.template operator()<double>();
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: return dispatcher.template operator()<signed char>();
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT: return dispatcher.template operator()<std::complex<float>>();
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE: return dispatcher.template operator()<std::complex<double>>();
    default: return dispatcher.empty();
  }
}

class CoreVectorData {
public:
  using Bytes = std::vector<std::uint8_t>;

  // Device time stamp of the vector (its first block); 0: no vector was received.
  std::uint64_t timestamp = 0;

  CoreVectorData();
  template <class T>
  explicit CoreVectorData(const std::vector<T>& values) : CoreVectorData() {
    setVectorData(values);
  }
  // Shares payload and extra header; the copy's assembler starts idle.
  CoreVectorData(const CoreVectorData& other);
  CoreVectorData& operator=(const CoreVectorData& other) {
    updateFrom(other);
    return *this;
  }
  virtual ~CoreVectorData() = default;

  // Takes over the fields of `other` and shares its buffers, keeping the own assembler; parses
  // a non-empty extra header. Returns true.
  bool updateFrom(const CoreVectorData& other);
  // Feeds one transfer block whose data hold `dataBytes` readable bytes. True when the block
  // ended a transfer, completed (the value now holds it) or failed (transfer error set).
  bool updateFrom(const QVVectorData& block, std::size_t dataBytes);
  // Feeds the event's one block; a block that does not fit the event drops the transfer.
  bool updateFrom(const QVEvent& event);
  // Exchanges everything but the payload and the extra header.
  void swapPartialData(CoreVectorData& other) noexcept;

  template <class T>
  void setVectorData(const std::vector<T>& values) {
    elementType_ = detail::VectorElementCode<T>::value;
    auto bytes = std::make_shared<Bytes>(values.size() * sizeof(T));
    if (!values.empty()) {
      std::memcpy(bytes->data(), values.data(), bytes->size());
    }
    data_ = std::move(bytes);
  }

  // A finished vector taken as it stands: payload bytes of element type `code`, transfer
  // flags, raw extra header and its version. Nothing is checked, so a producer that already
  // holds whole vectors can state any of them; a non-empty extra header is parsed.
  void assign(std::uint64_t ts, std::uint8_t flags, std::uint32_t code, Bytes payload, Bytes extraHeader,
              const SemVer& extraHeaderVersion);

  const std::shared_ptr<Bytes>& vectorData() const noexcept { return data_; }
  const std::shared_ptr<Bytes>& rawExtraHeader() const noexcept { return extraHeader_; }
  std::uint8_t extraHeaderFlags() const noexcept { return extraHeaderFlags_; }
  const SemVer& extraHeaderVersion() const noexcept { return extraHeaderVersion_; }
  std::uint8_t flags() const noexcept { return flags_; }
  std::uint32_t elementType() const noexcept { return elementType_; }

  bool hasTransferError() const noexcept { return (flags_ & 0x2) != 0; }
  bool hasReadNackError() const noexcept { return timestamp == 0; }
  bool receivedValidData() const noexcept { return !hasTransferError() && !hasReadNackError(); }

  // Elements of the stored type; 0 without payload or for an unknown type.
  std::size_t getSize() const noexcept;

  // The payload converted to T. Real targets of complex payloads and unknown types give an
  // empty vector; complex targets take complex payloads only.
  template <class T>
  std::vector<T> getVectorData() const {
    return dispatchOnVectorType(elementType_, GetVectorDataDispatcher<T>{*this});
  }

  // Parses the extra header after a transfer was taken over; nothing here.
  virtual void readExtraHeader() {}

private:
  template <class T>
  struct GetVectorDataDispatcher {
    const CoreVectorData& self;
    template <class S>
    std::vector<T> operator()() const {
      if constexpr (detail::isComplex<T> != detail::isComplex<S>) {
        return {};
      } else {
        return self.getVectorDataImpl<T, S>();
      }
    }
    std::vector<T> empty() const { return {}; }
  };

  template <class T, class S>
  std::vector<T> getVectorDataImpl() const {
    if (!data_) {
      return {};
    }
    const std::size_t n = data_->size() / sizeof(S);
    std::vector<T> result(n);
    if constexpr (std::is_same_v<T, S>) {
      if (n != 0) {
        std::memcpy(result.data(), data_->data(), n * sizeof(T));
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        S element;
        std::memcpy(&element, data_->data() + i * sizeof(S), sizeof(S));
        if constexpr (detail::isComplex<T>) {
          using Part = typename T::value_type;
          result[i] = T(static_cast<Part>(element.real()), static_cast<Part>(element.imag()));
        } else {
          result[i] = detail::convertElement<T>(element);
        }
      }
    }
    return result;
  }

  std::uint8_t flags_ = 0;  // bit 1: the transfer failed
  std::uint32_t elementType_ = 0;
  std::shared_ptr<Bytes> data_;
  std::shared_ptr<Bytes> extraHeader_;
  std::uint8_t extraHeaderFlags_ = 0;
  SemVer extraHeaderVersion_{0, 0, 0};
  VectorAssembler assembler_;
};

}  // namespace vornak
