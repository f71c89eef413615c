#pragma once

namespace vornak {

// Conversions between a program type and its Cap'n Proto schema counterpart: static members
// toCapnp(value, builder) and fromCapnp(reader, value&), specialised next to the schema that
// needs them.
template <typename T>
struct CapnpTrait;

}  // namespace vornak
