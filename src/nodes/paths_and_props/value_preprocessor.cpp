#include "nodes/paths_and_props/value_preprocessor.hpp"

#include <cstring>

#include "foundation/never_destroyed.hpp"
#include "foundation/vector_element_types.hpp"

namespace vornak {
namespace {

class DefaultValuePreprocessor final : public ValuePreprocessor {
public:
  DefaultValuePreprocessor() : ValuePreprocessor("DefaultValuePreprocessor") {}

private:
  VectorData doApply(const void* data, QVVectorElementType_enum elementType,
                     std::size_t count) const override {
    return VectorData(data, elementType, count);
  }
};

}  // namespace

void ValuePreprocessor::VectorData::reserveElements(std::size_t n) {
  bytes_.reserve(n * vectorElementSizeInBytes(elementType_));
}

void ValuePreprocessor::VectorData::appendElement(const void* element, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(element);
  bytes_.insert(bytes_.end(), first, first + size);
  ++count_;
}

const ValuePreprocessor& ValuePreprocessor::getDefault() {
  static const auto& instance = neverDestroyed<DefaultValuePreprocessor>();
  return instance;
}

}  // namespace vornak
