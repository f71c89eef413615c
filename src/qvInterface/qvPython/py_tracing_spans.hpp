#pragma once

#include <memory>
#include <string_view>

#include <pybind11/pybind11.h>

#include "tracing/context.hpp"
#include "tracing/span.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::tracing::python {

// A span as Python programs see it: attributes and events from Python values, and the context
// manager protocol.
class Span : public std::enable_shared_from_this<Span> {
public:
  virtual ~Span() = default;

  virtual void setAttribute(std::string_view name, const pybind11::object& value) = 0;
  virtual void addEvent(std::string_view name, const pybind11::dict& attributes) = 0;
  virtual void addEvent(std::string_view name) = 0;
  // Sets the error status; the span stays open.
  virtual void registerError(std::string_view message) = 0;
  virtual std::shared_ptr<Span> enter() = 0;
  // With an exception (`type` not None): the error status with the traceback text. Then ends.
  virtual void exit(const pybind11::object& type, const pybind11::object& value,
                    const pybind11::object& traceback) = 0;
  virtual void end() = 0;
  // The tracing layer's span; null for a no-op span.
  virtual std::shared_ptr<tracing::Span> span() const = 0;
};

// What tracers hand out while tracing is off: records nothing. One shared object.
class NoopSpan : public Span, public utils::SharedMaker<NoopSpan> {
public:
  void setAttribute(std::string_view, const pybind11::object&) override {}
  void addEvent(std::string_view, const pybind11::dict&) override {}
  void addEvent(std::string_view) override {}
  void registerError(std::string_view) override {}
  std::shared_ptr<Span> enter() override { return shared_from_this(); }
  void exit(const pybind11::object&, const pybind11::object&, const pybind11::object&) override {}
  void end() override {}
  std::shared_ptr<tracing::Span> span() const override { return nullptr; }
};

// The process's one no-op span, made on first use and kept until exit.
const std::shared_ptr<Span>& sharedNoopSpan();

// A span of the tracing layer, active on the thread that made this object until it ends (or
// this object goes). Ending it in another thread ends the span but cannot deactivate it there.
class TelemetrySpan : public Span, public utils::SharedMaker<TelemetrySpan> {
public:
  void setAttribute(std::string_view name, const pybind11::object& value) override;
  void addEvent(std::string_view name, const pybind11::dict& attributes) override;
  void addEvent(std::string_view name) override;
  void registerError(std::string_view message) override;
  std::shared_ptr<Span> enter() override { return shared_from_this(); }
  void exit(const pybind11::object& type, const pybind11::object& value,
            const pybind11::object& traceback) override;
  void end() override;
  std::shared_ptr<tracing::Span> span() const override { return span_; }

private:
  friend class utils::SharedMaker<TelemetrySpan>;
  // Makes `span` the calling thread's active span.
  explicit TelemetrySpan(std::shared_ptr<tracing::Span> span);

  std::shared_ptr<tracing::Span> span_;
  // Declared after span_, so that destruction deactivates the span before letting go of it.
  ContextToken token_;
};

}  // namespace vornak::tracing::python
