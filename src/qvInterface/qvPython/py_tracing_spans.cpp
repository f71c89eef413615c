/*
 * Forwards Python span calls to a tracing-layer span, converting values on the way and keeping the
 * span active until it ends.
 */
#include "py_tracing_spans.hpp"

#include <string>
#include <utility>

#include "py_tracing_attributes.hpp"

namespace py = pybind11;

namespace vornak::tracing::python {

const std::shared_ptr<Span>& sharedNoopSpan() {
  static const std::shared_ptr<Span> span = NoopSpan::makeShared();
  return span;
}

// Reads span_, not the moved-from parameter; this relies on span_ being declared, and so
// initialized, before token_.
TelemetrySpan::TelemetrySpan(std::shared_ptr<tracing::Span> span)
    : span_(std::move(span)), token_(attachContext(currentContext().withActiveSpan(span_))) {}

void TelemetrySpan::setAttribute(std::string_view name, const py::object& value) {
  // A value of an unsupported type, such as None or a list, is dropped without an error.
  if (auto attribute = pyObjectToAttribute(value)) {
    span_->setAttribute(name, *attribute);
  }
}

void TelemetrySpan::addEvent(std::string_view name, const py::dict& attributes) {
  span_->addEvent(name, pyDictToAttributeMap(attributes));
}

void TelemetrySpan::addEvent(std::string_view name) { span_->addEvent(name); }

void TelemetrySpan::registerError(std::string_view message) {
  span_->setStatus(StatusCode::error, message);
}

void TelemetrySpan::exit(const py::object& type, const py::object&, const py::object&) {
  if (!type.is_none()) {
    // format_exc() reads the exception Python is currently handling, which during `__exit__` is
    // the one from the `with` body.
    const auto text = py::module_::import("traceback").attr("format_exc")().cast<std::string>();
    span_->setStatus(StatusCode::error, text);
  }
  end();
}

void TelemetrySpan::end() {
  span_->end();
  token_.detach();
}

}  // namespace vornak::tracing::python
