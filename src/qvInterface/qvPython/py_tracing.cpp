/*
 * Registers the Python side of tracing with pybind11 as the `_tracing` submodule. A program wraps
 * an exporter in a processor and passes that to `configure`, which hands it to the process-wide
 * TracingSettings. The bound objects are held by std::shared_ptr, so Python and C++ can own the
 * same one. A base class has to be registered before a class that names it as its base, which
 * fixes part of the registration order.
 */
#include "py_tracing.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "py_tracing_exporters.hpp"
#include "py_tracing_processors.hpp"
#include "py_tracing_settings.hpp"
#include "py_tracing_spans.hpp"
#include "py_tracing_tracers.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

using namespace vornak::tracing::python;

// SpanExporter gets no constructor, so calling it from Python raises TypeError; it is registered
// so that a processor can accept either concrete exporter.
void makePyExporters(py::module_& m) {
  py::class_<SpanExporter, std::shared_ptr<SpanExporter>>(m, "SpanExporter",
                                                          "Span exporter interface.");
  py::class_<GrpcExporter, SpanExporter, std::shared_ptr<GrpcExporter>>(m, "GrpcExporter",
                                                                        "gRPC span exporter.")
      .def(py::init([](std::string host, uint16_t port) {
             // The uint16_t parameter acts as the range check: port 70000 fails conversion and
             // raises TypeError before this lambda runs.
             return GrpcExporter::makeShared(std::move(host), port);
           }),
           py::arg("host"), py::arg("port"));
  py::class_<OstreamExporter, SpanExporter, std::shared_ptr<OstreamExporter>>(
      m, "OstreamExporter", "OS stream exporter.")
      .def(py::init([] { return OstreamExporter::makeShared(); }))
      .def("read_traces", &OstreamExporter::readTraces, "Read trace data.")
      .def("clear_traces", &OstreamExporter::clearTraces, "Clear trace data.");
}

void makePyProcessors(py::module_& m) {
  py::class_<SpanProcessor, std::shared_ptr<SpanProcessor>>(m, "SpanProcessor",
                                                            "Span processor interface.");
  py::class_<BatchSpanProcessor, SpanProcessor, std::shared_ptr<BatchSpanProcessor>>(
      m, "BatchSpanProcessor", "Batch span processor.")
      .def(py::init([](std::shared_ptr<SpanExporter> exporter, uint16_t numSpans,
                       uint16_t exportDelayMillis, uint16_t maxBatchSize) {
             // The sizes and the delay arrive as uint16_t, so each tops out at 65535, which for
             // the delay is about 65.5 seconds. An exporter of None arrives as a null pointer and
             // is refused by the SpanProcessor constructor.
             return BatchSpanProcessor::makeShared(std::move(exporter), std::size_t{numSpans},
                                                   std::chrono::milliseconds{exportDelayMillis},
                                                   std::size_t{maxBatchSize});
           }),
           py::arg("exporter"), py::arg("num_spans"), py::arg("export_delay_millis"),
           py::arg("max_batch_size"));
}

void makePyFunctions(py::module_& m) {
  m.def("enable_tracing", [] { TracingSettings::getInstance().enable(); });
  m.def("disable_tracing", [] { TracingSettings::getInstance().disable(); });
  m.def("force_flush", [] { TracingSettings::getInstance().forceFlush(); });
  m.def("shutdown", [] { TracingSettings::getInstance().shutdown(); });
  m.def(
      "configure",
      [](const py::dict& resource, std::shared_ptr<SpanProcessor> exporter, bool debug,
         bool mergeAttributes) {
        // The argument called `exporter` has to be a SpanProcessor; a bare GrpcExporter does not
        // convert and raises TypeError.
        TracingSettings::getInstance().configure(resource, std::move(exporter), debug,
                                                 mergeAttributes);
      },
      py::arg("resource"), py::arg("exporter"), py::arg("debug") = false,
      py::arg("merge_attributes") = false);
  m.def("get_tracer", &getTracer, py::arg("name"), py::arg("version") = "");
}

// Binds the virtual methods of Span on the concrete class T, so the override of the object's real
// type runs. No constructor is bound, so Python cannot create spans directly. `__exit__` returns
// None, which Python takes as false, so an exception raised in a `with` body still propagates.
template <typename T>
void makePySpan(py::module_& m, const char* name) {
  py::class_<T, Span, std::shared_ptr<T>>(m, name, "TelemetrySpan class.")
      .def("end", &Span::end)
      .def("set_attribute", &Span::setAttribute, "Set span attribute.", py::arg("name"),
           py::arg("value"))
      .def("add_event", py::overload_cast<std::string_view>(&Span::addEvent),
           "Add event to the span.")
      .def("add_event", py::overload_cast<std::string_view, const py::dict&>(&Span::addEvent),
           "Add event to the span.")
      .def("register_error", &Span::registerError, "Register error to span.",
           py::arg("message"))
      .def(
          "__enter__",
          [](const py::object& self) {
            // Returning `self` and ignoring the result of enter() makes `with ... as span` bind
            // the very Python object it was given.
            self.cast<Span&>().enter();
            return self;
          },
          "Enter")
      .def("__exit__", &Span::exit, "Exit");
}

template <typename T>
void makePyTracer(py::module_& m, const char* name) {
  using SpanPtr = std::shared_ptr<Span>;
  // pybind11 picks a start_span overload by argument count and type: a dict and a Span in second
  // place cannot be confused, and None, not being a dict, reaches the Span overload as a null
  // pointer. These overloads name no arguments, so Python has to pass them by position.
  py::class_<T, std::shared_ptr<T>>(m, name, "TelemetryTracer class.")
      .def(py::init([](std::string name) { return T::makeShared(std::move(name)); }),
           py::arg("name"))
      .def(py::init([](std::string name, std::string version) {
             return T::makeShared(std::move(name), std::move(version));
           }),
           py::arg("name"), py::arg("version"))
      .def("start_span", py::overload_cast<std::string_view>(&Tracer::startSpan), "Start span.")
      .def("start_span",
           py::overload_cast<std::string_view, const py::dict&>(&Tracer::startSpan),
           "Start span.")
      .def("start_span",
           py::overload_cast<std::string_view, const SpanPtr&>(&Tracer::startSpan),
           "Start span.")
      .def("start_span",
           py::overload_cast<std::string_view, const py::dict&, const SpanPtr&>(
               &Tracer::startSpan),
           "Start span.")
      .def("get_current_span", &Tracer::currentSpan, "Get current active span.");
}

}  // namespace

py::module_ makeTracingModule(py::module_& module) {
  py::module_ m = module.def_submodule("_tracing", "Tracing module.");
  makePyExporters(m);
  makePyProcessors(m);
  makePyFunctions(m);
  // Has to precede the makePySpan calls: pybind11 throws when a class names a base that is not yet
  // registered.
  py::class_<Span, std::shared_ptr<Span>>(m, "Span", "Span interface.");
  makePySpan<NoopSpan>(m, "NoopSpan");
  makePySpan<TelemetrySpan>(m, "TelemetrySpan");
  makePyTracer<NoopTracer>(m, "NoopTracer");
  makePyTracer<TelemetryTracer>(m, "TelemetryTracer");
  return m;
}

}  // namespace vornak::python
