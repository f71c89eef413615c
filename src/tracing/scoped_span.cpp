#include "tracing/scoped_span.hpp"

#include <span>

#include "logging/exception_logging.hpp"

namespace vornak::tracing {

void ScopedSpan::start(std::string_view tracerName, std::string_view spanName,
                       std::initializer_list<AttributeView> attributes) noexcept {
  vornak::detail::doTryAndCatch(
      [&] {
        // Enabled without a configured provider: nothing to record into.
        auto provider = TraceProvider::getInstance().getProvider();
        if (!provider) {
          return;
        }
        auto span = provider->getTracer(tracerName)->startSpan(
            spanName, std::span(attributes.begin(), attributes.size()));
        token_ = attachContext(currentContext().withActiveSpan(span));
        span_ = std::move(span);
      },
      "ScopedSpan ctor");
}

ScopedSpan::~ScopedSpan() {
  if (span_) {
    // Ended here rather than with the last reference, so that the measurement stops with the
    // operation even if someone still holds the span.
    token_.detach();
    vornak::detail::doTryAndCatch([this] { span_->end(); }, "ScopedSpan dtor");
  }
}

}  // namespace vornak::tracing
