#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vornak::test {

// Little-endian byte building for hand-made protocol blocks.
class Bytes {
public:
  template <typename T>
  Bytes& put(T value) {
    auto at = data.size();
    data.resize(at + sizeof(T));
    std::memcpy(data.data() + at, &value, sizeof(T));
    return *this;
  }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& counted(const std::string& s) {
    put<uint16_t>(static_cast<uint16_t>(s.size()));
    return text(s);
  }
  Bytes& raw(const std::vector<uint8_t>& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<uint8_t> data;
};

// A whole block: 12-byte header and the payload as given (a path type's counted path must
// already be part of it).
inline std::vector<uint8_t> block(uint16_t type, uint16_t reference,
                                  const std::vector<uint8_t>& payload) {
  Bytes b;
  b.put<uint16_t>(type).put<uint16_t>(0).put<uint32_t>(static_cast<uint32_t>(payload.size() + 12));
  b.put<uint16_t>(reference).put<uint16_t>(0).raw(payload);
  return b.data;
}

// A streamed or reply value block (type 15) of `count` records of the given value type.
inline std::vector<uint8_t> valuePayload(uint16_t valueType, uint32_t count,
                                         const std::string& path,
                                         const std::vector<uint8_t>& values) {
  Bytes b;
  b.put<uint16_t>(valueType).put<uint32_t>(count).counted(path).raw(values);
  return b.data;
}

}  // namespace vornak::test
