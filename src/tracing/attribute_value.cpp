/*
 * Copies attribute values out of the caller's views into maps that own their texts, and prints the
 * stored values.
 */
#include "tracing/attribute_value.hpp"

#include <charconv>
#include <ostream>
#include <type_traits>

namespace vornak::tracing {

OwnedAttributeValue toOwned(const AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> OwnedAttributeValue {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
          return std::string(v);
        } else {
          return v;
        }
      },
      value);
}

void assignAttribute(AttributeMap& map, std::string_view key, const AttributeValue& value) {
  map.insert_or_assign(std::string(key), toOwned(value));
}

void assignAttributes(AttributeMap& map, std::span<const AttributeView> attributes) {
  // Assigned in list order, so of two equal keys the later one wins.
  for (const auto& [key, value] : attributes) {
    assignAttribute(map, key, value);
  }
}

void writeAttributeValue(std::ostream& os, const OwnedAttributeValue& value) {
  std::visit(
      [&os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          os << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, double>) {
          // Room enough: the longest shortest-form double, such as -2.2250738585072014e-308, takes
          // 24 characters.
          char text[32];
          auto end = std::to_chars(text, text + sizeof text, v).ptr;
          // to_chars writes no terminator, so the length comes from its end pointer.
          os.write(text, end - text);
        } else {
          os << v;
        }
      },
      value);
}

}  // namespace vornak::tracing
