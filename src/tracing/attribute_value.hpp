#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vornak::tracing {

// An attribute as a caller hands it over: texts are views, so that building the attribute list
// of a span costs nothing when tracing is off. Separate 32-bit alternatives let plain `int` and
// `unsigned` literals convert without ambiguity.
using AttributeValue =
    std::variant<bool, int32_t, int64_t, uint32_t, uint64_t, double, std::string_view>;

// An attribute as spans and resources keep it, after the caller's views are gone.
using OwnedAttributeValue =
    std::variant<bool, int32_t, int64_t, uint32_t, uint64_t, double, std::string>;

using AttributeView = std::pair<std::string_view, AttributeValue>;

// Ordered, so that exported text lists attributes in a stable order.
using AttributeMap = std::map<std::string, OwnedAttributeValue, std::less<>>;

OwnedAttributeValue toOwned(const AttributeValue& value);

// Copies the attributes into the map; a key already there gets the new value.
void assignAttribute(AttributeMap& map, std::string_view key, const AttributeValue& value);
void assignAttributes(AttributeMap& map, std::span<const AttributeView> attributes);

// Texts as they are, booleans as "true"/"false", integers in decimal, doubles in their shortest
// form that reads back to the same value.
void writeAttributeValue(std::ostream& os, const OwnedAttributeValue& value);

}  // namespace vornak::tracing
