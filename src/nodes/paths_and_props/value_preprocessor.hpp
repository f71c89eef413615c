#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvTypes.h"

namespace vornak {

// A named converter that the client session applies to vector data just before writing it to a
// node whose rule names the converter. Preprocessors are process-long singletons.
class ValuePreprocessor {
public:
  // The converted vector: either a view of the caller's data (which must outlive it) or bytes
  // of its own.
  class VectorData {
  public:
    VectorData(const void* data, QVVectorElementType_enum elementType, std::size_t count)
        : external_(data), elementType_(elementType), count_(count) {}
    explicit VectorData(QVVectorElementType_enum elementType) : elementType_(elementType) {}

    // Room for n elements in the owned bytes; the count does not change.
    void reserveElements(std::size_t n);
    // Appends one element's bytes (of the element type's size) and counts it.
    void appendElement(const void* element, std::size_t size);

    const void* data() const {
      if (external_) return external_;
      return bytes_.capacity() != 0 ? bytes_.data() : nullptr;
    }
    QVVectorElementType_enum elementType() const { return elementType_; }
    std::uint64_t elementCount() const { return count_; }
    bool ownsData() const { return external_ == nullptr; }

  private:
    std::vector<std::uint8_t> bytes_;
    const void* external_ = nullptr;
    QVVectorElementType_enum elementType_;
    std::uint64_t count_ = 0;
  };

  const std::string& name() const { return name_; }
  VectorData apply(const void* data, QVVectorElementType_enum elementType, std::size_t count) const {
    return doApply(data, elementType, count);
  }

  // Passes every vector through unchanged.
  static const ValuePreprocessor& getDefault();

protected:
  explicit ValuePreprocessor(std::string name) : name_(std::move(name)) {}
  ValuePreprocessor(const ValuePreprocessor&) = delete;
  ValuePreprocessor& operator=(const ValuePreprocessor&) = delete;
  ~ValuePreprocessor() = default;

private:
  virtual VectorData doApply(const void* data, QVVectorElementType_enum elementType,
                             std::size_t count) const = 0;

  std::string name_;
};

}  // namespace vornak
