#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "qvTypes.h"

// The value kinds that command records carry besides numbers and texts, and how every log
// style writes them.
namespace vornak {

// A non-owning view of the bytes of a byte set. Built from bytes or from the characters of a
// text, with the same result: the log writes byte values exactly as it writes text.
class ByteView {
public:
  constexpr ByteView() noexcept = default;
  template <std::ranges::contiguous_range Bytes>
  requires std::same_as<std::ranges::range_value_t<Bytes>, std::uint8_t>
  constexpr ByteView(const Bytes& bytes) noexcept
      : bytes_(std::ranges::data(bytes), std::ranges::size(bytes)) {}
  ByteView(std::string_view text) noexcept
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

  constexpr const std::uint8_t* data() const noexcept { return bytes_.data(); }
  constexpr std::size_t size() const noexcept { return bytes_.size(); }
  std::string_view asText() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  friend bool operator==(const ByteView& a, const ByteView& b) noexcept {
    return a.asText() == b.asText();
  }

private:
  std::span<const std::uint8_t> bytes_;
};

// Describes a vector without holding its data: the log names a vector set by its shape only.
struct VectorParams {
  QVVectorElementType_enum elementType;
  std::uint64_t elementCount;

  friend bool operator==(const VectorParams&, const VectorParams&) = default;
};

// Whether the path names a licence code, whose values never reach a log file in clear.
bool isLicenceCodePath(std::string_view path) noexcept;

// The value to write for a text set: licence codes never reach a log file in clear.
std::string_view loggedTextValue(std::string_view path, std::string_view value) noexcept;

// A set value of any kind on its way into a log text: written with the format the style gives
// for it, or as "***" when it is hidden.
template <typename T>
struct LoggedValue {
  const T& value;
  bool hidden;
};

namespace detail {

// Accepts "{}" and "{:s}" only, as the texts of the log styles use them.
struct PlainTextFormatSpec {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 's') {
      ++it;
    }
    if (it != ctx.end() && *it != '}') {
      throw fmt::format_error("invalid type specifier");
    }
    return it;
  }
};

// "vector_double_" and the like; "vector_unknown_" for a type the library does not know.
std::string_view vectorWordPrefix(QVVectorElementType_enum type) noexcept;

}  // namespace detail
}  // namespace vornak

// "vector_double_1024": the element type and count as one word, never the data.
template <>
struct fmt::formatter<vornak::VectorParams> : vornak::detail::PlainTextFormatSpec {
  template <typename FormatContext>
  auto format(const vornak::VectorParams& vector, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}{}", vornak::detail::vectorWordPrefix(vector.elementType),
                          vector.elementCount);
  }
};

template <typename T>
struct fmt::formatter<vornak::LoggedValue<T>> : fmt::formatter<T> {
  template <typename FormatContext>
  auto format(const vornak::LoggedValue<T>& logged, FormatContext& ctx) const {
    if (logged.hidden) {
      return fmt::format_to(ctx.out(), "***");
    }
    return fmt::formatter<T>::format(logged.value, ctx);
  }
};

template <>
struct fmt::formatter<vornak::ByteView> : vornak::detail::PlainTextFormatSpec {
  template <typename FormatContext>
  auto format(const vornak::ByteView& bytes, FormatContext& ctx) const {
    auto text = bytes.asText();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
