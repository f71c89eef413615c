#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "py_tracing_spans.hpp"
#include "tracing/tracer.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::tracing::python {

// Starts spans for Python programs under a name and version (the instrumentation scope).
class Tracer : public std::enable_shared_from_this<Tracer> {
public:
  explicit Tracer(std::string name) : name_(std::move(name)) {}
  Tracer(std::string name, std::string version)
      : name_(std::move(name)), version_(std::move(version)) {}
  virtual ~Tracer() = default;

  const std::string& name() const noexcept { return name_; }
  const std::string& version() const noexcept { return version_; }

  // Without a parent (or with a no-op one), the span active on the calling thread is the
  // parent. The new span becomes the active one.
  virtual std::shared_ptr<Span> startSpan(std::string_view spanName) = 0;
  virtual std::shared_ptr<Span> startSpan(std::string_view spanName,
                                          const pybind11::dict& attributes) = 0;
  virtual std::shared_ptr<Span> startSpan(std::string_view spanName,
                                          const std::shared_ptr<Span>& parent) = 0;
  virtual std::shared_ptr<Span> startSpan(std::string_view spanName,
                                          const pybind11::dict& attributes,
                                          const std::shared_ptr<Span>& parent) = 0;
  virtual std::shared_ptr<Span> currentSpan() = 0;

private:
  std::string name_;
  std::string version_;
};

// Hands out the shared no-op span whatever happens; its name and version stay empty.
class NoopTracer : public Tracer, public utils::SharedMaker<NoopTracer> {
public:
  explicit NoopTracer(const std::string&) : Tracer(std::string()) {}
  NoopTracer(const std::string&, const std::string&) : Tracer(std::string()) {}

  std::shared_ptr<Span> startSpan(std::string_view) override { return sharedNoopSpan(); }
  std::shared_ptr<Span> startSpan(std::string_view, const pybind11::dict&) override {
    return sharedNoopSpan();
  }
  std::shared_ptr<Span> startSpan(std::string_view, const std::shared_ptr<Span>&) override {
    return sharedNoopSpan();
  }
  std::shared_ptr<Span> startSpan(std::string_view, const pybind11::dict&,
                                  const std::shared_ptr<Span>&) override {
    return sharedNoopSpan();
  }
  std::shared_ptr<Span> currentSpan() override { return sharedNoopSpan(); }
};

// Starts real spans through TracingSettings while tracing is enabled, no-op spans otherwise;
// the state is checked at every call.
class TelemetryTracer : public Tracer, public utils::SharedMaker<TelemetryTracer> {
public:
  using Tracer::Tracer;

  std::shared_ptr<Span> startSpan(std::string_view spanName) override;
  std::shared_ptr<Span> startSpan(std::string_view spanName,
                                  const pybind11::dict& attributes) override;
  std::shared_ptr<Span> startSpan(std::string_view spanName,
                                  const std::shared_ptr<Span>& parent) override;
  std::shared_ptr<Span> startSpan(std::string_view spanName, const pybind11::dict& attributes,
                                  const std::shared_ptr<Span>& parent) override;
  // The span active on the calling thread (the tracing layer's invalid span when none is),
  // activated once more by the returned object.
  std::shared_ptr<Span> currentSpan() override;

  // Null while tracing is unconfigured.
  std::shared_ptr<tracing::Tracer> tracer() const;

private:
  std::shared_ptr<Span> start(std::string_view spanName, const pybind11::dict* attributes,
                              const Span* parent);
};

// The tracer for Python's `get_tracer`: a new TelemetryTracer while tracing is enabled,
// otherwise the process's one NoopTracer.
std::shared_ptr<Tracer> getTracer(const std::string& name, const std::string& version);

}  // namespace vornak::tracing::python
