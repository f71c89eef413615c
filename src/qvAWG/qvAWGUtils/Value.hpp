#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/variant.hpp>

namespace vornak {

// The bytes that the long strings of one compilation hold, counted as their buffers take and
// give back memory: the strings' part of what the compilation's memory bound counts.
struct TextAccount {
  std::uint64_t held = 0;
};

// A compile-time scalar of the sequencer language. The kind is kept as a tag next to the
// data so that an empty value stays distinguishable from the int 0 it holds.
class Value {
public:
  enum Tag : std::int32_t {
    EMPTY = 0,
    INT = 1,
    UNSIGNED = 2,
    BOOL = 3,
    DOUBLE = 4,
    STRING = 5,
  };

  Value() = default;
  Value(int v) : tag_(INT), data_(v) {}
  Value(unsigned v) : tag_(UNSIGNED), data_(v) {}
  Value(bool v) : tag_(BOOL), data_(v) {}
  Value(double v) : tag_(DOUBLE), data_(v) {}
  // A string of `SHARED_TEXT_BYTES` or more goes into a buffer that the values copied from
  // this one share: copying a long literal from value to value copies no bytes.
  Value(std::string v);
  // Without this a string literal would become a bool.
  Value(const char* v) : Value(std::string(v)) {}

  Tag tag() const { return tag_; }
  bool empty() const { return tag_ == EMPTY; }
  // The bytes of a string; empty for the other kinds.
  std::string_view text() const;

  // Joining two strings into one of this many bytes or more puts it into a buffer that the
  // values copied from the result share, counted in `account` while it lives. A join onto the
  // value that ends where its buffer ends extends that buffer in place (the shorter values
  // sharing it still read only their own bytes), so a string that grows a piece at a time
  // moves each byte a few times in all, not once per piece.
  static constexpr std::size_t SHARED_TEXT_BYTES = 256;
  // Bytes are copied in slices of `COPY_SLICE_BYTES`, and `copied` (where given) is told of
  // each slice as it is done, so that a long copy is counted as work and can be stopped
  // between slices.
  static constexpr std::size_t COPY_SLICE_BYTES = std::size_t{1} << 22;
  using CopyCallback = std::function<void(std::uint64_t bytes)>;
  static Value join(const Value& a, const Value& b, const std::shared_ptr<TextAccount>& account,
                    const CopyCallback& copied = {});
  // The bytes `join(a, b)` allocates, for a bound to check before it is made.
  static std::uint64_t joinGrowth(const Value& a, const Value& b);

  // Conversions follow the language's rules. Range failures throw
  // boost::numeric::positive_overflow / negative_overflow, string parse failures the standard
  // library's std::invalid_argument / std::out_of_range, and an empty value ValueException.
  std::int32_t toInt() const;
  std::uint32_t toUint() const;
  double toDouble() const;
  bool toBool() const;
  // A copy of a string's bytes is work: those of a long string are counted in the thread's
  // `CompileThreadState::textBytesCopied`, for the running evaluation to weigh.
  std::string toString() const;

  // Values of different kinds never compare equal; doubles within the machine epsilon do.
  bool operator==(const Value& other) const;

private:
  struct TextBuffer;
  // The first `length` bytes of a buffer that several values may share.
  struct SharedText {
    std::shared_ptr<TextBuffer> buffer;
    std::size_t length = 0;
  };
  explicit Value(SharedText v) : tag_(STRING), data_(std::move(v)) {}
  // The shared buffer of a string that ends where the buffer ends, which a join may extend
  // (one that a join made and counts, not one that holds a literal).
  TextBuffer* extendableBuffer() const;

  Tag tag_ = EMPTY;
  boost::variant<int, unsigned, bool, double, std::string, SharedText> data_{0};
};

}  // namespace vornak
