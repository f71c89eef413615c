#include "qvAWG/qvAWGUtils/Value.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();

// NaN passes every range check by failing all comparisons, so it is refused first.
void checkNotNaN(double value, const char* conversion) {
  if (std::isnan(value)) {
    QV_THROW(ValueException(std::string("NaN detected in ") + conversion + " conversion"));
  }
}

std::uint32_t doubleToUint(double value) {
  if (value >= 4294967296.0) {
    QV_THROW(boost::numeric::positive_overflow());
  }
  if (value <= -1.0) {
    QV_THROW(boost::numeric::negative_overflow());
  }
  return static_cast<std::uint32_t>(value);
}

// Hands `more` to `append` a slice at a time, telling `copied` of each slice once it is done.
void appendInSlices(const std::function<void(std::string_view)>& append, std::string_view more,
                    const Value::CopyCallback& copied) {
  for (std::size_t done = 0; done < more.size();) {
    const std::size_t slice = std::min(Value::COPY_SLICE_BYTES, more.size() - done);
    append(more.substr(done, slice));
    done += slice;
    if (copied) {
      copied(slice);
    }
  }
}

}  // namespace

struct Value::TextBuffer {
  // The account holds the buffer's room from the start to the end, whatever it grows to.
  explicit TextBuffer(std::shared_ptr<TextAccount> owner) : account(std::move(owner)) {
    count(0);
  }
  ~TextBuffer() {
    if (account) {
      account->held -= bytes.capacity();
    }
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Both count the room the bytes take in addition.
  void reserve(std::size_t room) {
    const std::size_t before = bytes.capacity();
    bytes.reserve(room);
    count(before);
  }
  void append(std::string_view more) {
    const std::size_t before = bytes.capacity();
    bytes.append(more.data(), more.size());
    count(before);
  }
  // Moves the bytes into room for `room` of them a slice at a time (see `appendInSlices`); the
  // old room is given back once they have moved.
  void regrow(std::size_t room, const Value::CopyCallback& copied) {
    std::string larger;
    larger.reserve(room);
    const std::size_t taken = larger.capacity();
    if (account) {
      account->held += taken;
    }
    try {
      appendInSlices([&larger](std::string_view more) { larger.append(more); }, bytes, copied);
    } catch (...) {
      if (account) {
        account->held -= taken;
      }
      throw;
    }
    if (account) {
      account->held -= bytes.capacity();
    }
    bytes.swap(larger);
  }
  void count(std::size_t roomBefore) {
    if (account) {
      account->held += bytes.capacity() - roomBefore;
    }
  }

  std::string bytes;
  std::shared_ptr<TextAccount> account;
};

Value::Value(std::string v) : tag_(STRING) {
  if (v.size() < SHARED_TEXT_BYTES) {
    data_ = std::move(v);
    return;
  }
  // Held once, as long as its text: counted with the program text it comes from, not against
  // the compilation's bound for the strings it makes.
  auto buffer = std::make_shared<TextBuffer>(nullptr);
  buffer->bytes = std::move(v);
  const std::size_t length = buffer->bytes.size();
  data_ = SharedText{std::move(buffer), length};
}

std::string_view Value::text() const {
  if (tag_ != STRING) {
    return {};
  }
  if (const auto* shared = boost::get<SharedText>(&data_)) {
    return std::string_view(shared->buffer->bytes.data(), shared->length);
  }
  return boost::get<std::string>(data_);
}

Value::TextBuffer* Value::extendableBuffer() const {
  const auto* shared = boost::get<SharedText>(&data_);
  return shared && shared->buffer->account && shared->length == shared->buffer->bytes.size()
             ? shared->buffer.get()
             : nullptr;
}

std::uint64_t Value::joinGrowth(const Value& a, const Value& b) {
  const std::uint64_t total = a.text().size() + b.text().size();
  const TextBuffer* buffer = a.extendableBuffer();
  if (buffer == nullptr || total < SHARED_TEXT_BYTES) {
    return total;
  }
  const std::uint64_t room = buffer->bytes.capacity();
  // A standard string that grows at least doubles its room, and holds the old room beside the
  // new one while it moves its bytes.
  return total <= room ? 0 : std::max(total, 2 * room);
}

Value Value::join(const Value& a, const Value& b, const std::shared_ptr<TextAccount>& account,
                  const CopyCallback& copied) {
  const std::size_t total = a.text().size() + b.text().size();
  if (total < SHARED_TEXT_BYTES) {
    std::string joined;
    joined.reserve(total);
    joined.append(a.text()).append(b.text());
    return Value(std::move(joined));
  }
  TextBuffer* buffer = a.extendableBuffer();
  std::shared_ptr<TextBuffer> made;
  if (buffer == nullptr) {
    made = std::make_shared<TextBuffer>(account);
    buffer = made.get();
  }
  if (made) {
    buffer->reserve(total);
  } else if (buffer->bytes.capacity() < total) {
    // Grown as a standard string grows (what `joinGrowth` admits), once, before the copy.
    buffer->regrow(std::max(total, 2 * buffer->bytes.capacity()), copied);
  }
  const auto append = [buffer](std::string_view more) { buffer->append(more); };
  if (made) {
    appendInSlices(append, a.text(), copied);
  }
  // Read after the room was made: `b` may lie in this very buffer (s + s).
  appendInSlices(append, b.text(), copied);
  if (made) {
    return Value(SharedText{std::move(made), total});
  }
  return Value(SharedText{boost::get<SharedText>(a.data_).buffer, total});
}

std::int32_t Value::toInt() const {
  switch (tag_) {
    case INT:
      return boost::get<int>(data_);
    case UNSIGNED:
      return static_cast<std::int32_t>(boost::get<unsigned>(data_));
    case BOOL:
      return boost::get<bool>(data_) ? 1 : 0;
    case DOUBLE: {
      const double value = boost::get<double>(data_);
      checkNotNaN(value, "toInt");
      if (value <= -2147483649.0) {
        QV_THROW(boost::numeric::negative_overflow());
      }
      if (value < 2147483648.0) {
        return static_cast<std::int32_t>(value);
      }
      // Numbers of the unsigned range keep their bit pattern, as the sequencer's registers
      // hold them.
      return static_cast<std::int32_t>(doubleToUint(value));
    }
    case STRING:
      return static_cast<std::int32_t>(std::stol(std::string(text()), nullptr, 10));
    default:
      QV_THROW(ValueException("unknown value type detected in toInt conversion"));
  }
}

std::uint32_t Value::toUint() const {
  switch (tag_) {
    case INT: {
      const int value = boost::get<int>(data_);
      if (value < 0) {
        QV_THROW(boost::numeric::negative_overflow());
      }
      return static_cast<std::uint32_t>(value);
    }
    case UNSIGNED:
      return boost::get<unsigned>(data_);
    case BOOL:
      return boost::get<bool>(data_) ? 1 : 0;
    case DOUBLE: {
      const double value = boost::get<double>(data_);
      checkNotNaN(value, "toUint");
      return doubleToUint(value);
    }
    case STRING:
      return static_cast<std::uint32_t>(std::stoul(std::string(text()), nullptr, 10));
    default:
      QV_THROW(ValueException("unknown value type detected in toUint conversion"));
  }
}

double Value::toDouble() const {
  switch (tag_) {
    case INT:
      return boost::get<int>(data_);
    case UNSIGNED:
      return boost::get<unsigned>(data_);
    case BOOL:
      return boost::get<bool>(data_) ? 1.0 : 0.0;
    case DOUBLE:
      return boost::get<double>(data_);
    case STRING:
      return std::stod(std::string(text()));
    default:
      QV_THROW(ValueException("unknown value type detected in toDouble conversion"));
  }
}

bool Value::toBool() const {
  switch (tag_) {
    case INT:
      return boost::get<int>(data_) != 0;
    case UNSIGNED:
      return boost::get<unsigned>(data_) != 0;
    case BOOL:
      return boost::get<bool>(data_);
    case DOUBLE:
      return !(std::fabs(boost::get<double>(data_)) < epsilon);
    case STRING:
      return text() == "true";
    default:
      QV_THROW(ValueException("unknown value type detected in toBool conversion"));
  }
}

std::string Value::toString() const {
  switch (tag_) {
    case INT:
      return std::to_string(boost::get<int>(data_));
    case UNSIGNED:
      return std::to_string(boost::get<unsigned>(data_));
    case BOOL:
      return std::to_string(boost::get<bool>(data_) ? 1 : 0);
    case DOUBLE: {
      // Six decimals in fixed notation, whatever locale the host process set.
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text << std::fixed << std::setprecision(6) << boost::get<double>(data_);
      return text.str();
    }
    case STRING: {
      const std::string_view bytes = text();
      if (bytes.size() >= SHARED_TEXT_BYTES) {
        CompileThreadState::current().textBytesCopied += bytes.size();
      }
      return std::string(bytes);
    }
    default:
      QV_THROW(ValueException("unknown value type detected in toString conversion"));
  }
}

bool Value::operator==(const Value& other) const {
  if (tag_ != other.tag_) {
    return false;
  }
  switch (tag_) {
    case INT:
      return boost::get<int>(data_) == other.toInt();
    case UNSIGNED:
      return boost::get<unsigned>(data_) == other.toUint();
    case BOOL:
      return boost::get<bool>(data_) == other.toBool();
    case DOUBLE:
      return std::fabs(boost::get<double>(data_) - boost::get<double>(other.data_)) < epsilon;
    case STRING:
      return text() == other.text();
    default:
      QV_THROW(ValueException("unknown value type detected in comparison"));
  }
}

}  // namespace vornak
