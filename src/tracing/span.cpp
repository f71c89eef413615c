#include "tracing/span.hpp"

#include <utility>

#include "foundation/never_destroyed.hpp"
#include "tracing/provider_state.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::tracing {

Span::Span(std::shared_ptr<detail::ProviderState> state, SpanData data)
    : context_(data.context), state_(std::move(state)), data_(std::move(data)) {}

Span::~Span() {
  vornak::detail::doTryAndCatch([this] { end(); }, "Span dtor");
}

const std::shared_ptr<Span>& Span::invalid() {
  static const auto& span = neverDestroyed<std::shared_ptr<Span>>(new Span);
  return span;
}

void Span::setAttribute(std::string_view key, const AttributeValue& value) {
  std::lock_guard lock(mutex_);
  if (state_) {
    assignAttribute(data_.attributes, key, value);
  }
}

void Span::addEvent(std::string_view name, std::span<const AttributeView> attributes) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mutex_);
  if (!state_) {
    return;
  }
  SpanEvent event{std::string(name), now, {}};
  assignAttributes(event.attributes, attributes);
  data_.events.push_back(std::move(event));
}

void Span::setStatus(StatusCode code, std::string_view description) {
  std::lock_guard lock(mutex_);
  if (state_) {
    data_.status = code;
    data_.statusDescription = code == StatusCode::error ? std::string(description) : std::string();
  }
}

void Span::end() {
  const auto now = std::chrono::system_clock::now();
  std::shared_ptr<detail::ProviderState> state;
  SpanData data;
  {
    std::lock_guard lock(mutex_);
    if (!state_) {
      return;
    }
    state = std::move(state_);
    state_.reset();
    data_.endTime = now;
    data = std::move(data_);
  }
  // Outside the lock: the processor may take its time, and needs nothing of this object.
  state->processor->onEnd(std::move(data));
}

bool Span::isRecording() const {
  std::lock_guard lock(mutex_);
  return state_ != nullptr;
}

}  // namespace vornak::tracing
