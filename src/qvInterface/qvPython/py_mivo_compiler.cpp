/*
 * Compiles sequencer code for Python, either with the built-in compiler or through an installed
 * package. makeMivoCompiler binds the functions; the forwarding one runs forwardCompile, which
 * tries the package and otherwise ends in pyCompileMivo. That function turns its Python arguments
 * into plain strings first, runs compileMivo under a SignalWatch with a callback that says when to
 * stop, and only then builds Python objects from the result. Options travel as lines of text, the
 * remaining keywords and the compiler's output as JSON.
 */
#include "py_mivo_compiler.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <pybind11/stl.h>

#include "api/mivo_compiler/compile_mivo.hpp"
#include "foundation/Exception.hpp"
#include "py_blocking_call.hpp"
#include "tracing/scoped_span.hpp"
#include "utils/version/version_triple.hpp"

namespace py = pybind11;

namespace vornak::python {

namespace {

// samplerate, sequencer, wavepath, waveforms and filename are not declared parameters of the
// binding: they arrive in kwargs and reach the compiler as JSON, so their names are not checked on
// this side.
const char* const compileDoc =
    "Compile the sequencer code.\n"
    "\n"
    "This function is a purely static function that does not require an\n"
    "active connection to a Data Server.\n"
    "\n"
    ".. versionadded:: 22.08\n"
    "\n"
    "Args:\n"
    "    code: Mivo input\n"
    "    devtype: target device type, e.g., PBAWG8, WQTQC\n"
    "    options: list of device options, or string of\n"
    "        options separated by newlines as returned by node\n"
    "        /dev.../features/options.\n"
    "    index: index of the AWG core\n"
    "    samplerate: target sample rate of the sequencer\n"
    "        Mandatory and only respected for PBAWG. Should match the\n"
    "        value set on the device:\n"
    "        `/dev.../system/clocks/sampleclock/freq`.\n"
    "    sequencer: one of 'qa', 'sg', or 'auto'.\n"
    "        Mandatory for WQTQC.\n"
    "    wavepath: path to directory with waveforms. Defaults to\n"
    "        path used by Kestro UI or AWG Module.\n"
    "    waveforms: list of CSV waveform files separated by ';'.\n"
    "        Defaults to an empty list. Set to `None` to include\n"
    "        all CSV files in `wavepath`.\n"
    "    filename: name of embedded ELF filename.\n"
    "    cancel: function without arguments, asked every few\n"
    "        milliseconds while the compilation runs; a true answer\n"
    "        stops it with `CoreError` \"Compilation cancelled\". Ctrl-C\n"
    "        stops a compilation too.\n"
    "\n"
    "Returns:\n"
    "    Tuple (elf, extra) of binary ELF data for sequencer and extra\n"
    "    dictionary with compiler output.\n";

const char* const forwardNote =
    "\n"
    "Note:\n"
    "    The same function is available in the `vornak-mivo-compiler`\n"
    "    package. `vornak.core.compile_mivo` will forward the call to\n"
    "    `vornak.mivo_compiler.compile_mivo` if a compatible version of\n"
    "    this package is installed. A version is compatible if major and\n"
    "    minor package versions match, and the revision of\n"
    "    `vornak-mivo-compiler` is greater or equal to the revision of\n"
    "    `vornak-core`. A warning will be issued if the versions do not\n"
    "    match.\n";

const char* const incompatibleWarning =
    "Installed version of vornak-mivo-compiler is not compatible with this version of "
    "vornak.core. Falling back to own version.";

// A single text passes unchanged; any other iterable gets a newline after each item, so ["A", "B"]
// becomes "A", newline, "B", newline, and an empty list an empty string. The whole-text test must
// come first: a str is iterable too, and "AB" would be split into the options "A" and "B".
std::string optionsText(const py::object& options) {
  if (auto text = try_cast<std::string>(options)) {
    return std::move(*text);
  }
  std::string joined;
  for (py::handle item : options) {
    auto text = try_cast<std::string>(item);
    if (!text) {
      // A number or any other object is no option name; its text would compile silently
      // for a device without that option.
      throw std::runtime_error("Each device option must be a str or bytes, not " +
                               py::str(py::type::of(item).attr("__name__")).cast<std::string>() +
                               ".");
    }
    joined += *text;
    joined += '\n';
  }
  return joined;
}

// Owns what a call of the Python C interface returned; raises its error when it returned null.
py::object steal(PyObject* result) {
  if (result == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(result);
}

// With own version 22.8.3, a package 22.8.5 is accepted, while 22.8.2 and 22.9.0 are not: a newer
// minor version does not count as compatible.
bool isCompatible(const VersionTriple& package, const VersionTriple& own) {
  return package.major() == own.major() && package.minor() == own.minor() &&
         package.revision() >= own.revision();
}

// Ends in one of four ways: the package's result, the built-in compile without a word after an
// ImportError, the built-in compile after a warning when the versions do not fit, or an exception.
// The try block spans the package's call as well as its import, so an ImportError raised during
// the call also leads to the built-in compile. Other Python errors, such as a missing __version__,
// reach the caller.
py::object forwardCompile(const std::string& name, const std::string& code,
                          const std::string& devtype, const py::object& options,
                          unsigned long index, const py::object& cancel,
                          const py::kwargs& kwargs) {
  bool imported = true;
  try {
    const auto package = steal(importPython("vornak.mivo_compiler"));
    const VersionTriple version(py::str(package.attr("__version__")).cast<std::string>());
    if (isCompatible(version, getKestroVersionTriple())) {
      // A copy, because kwargs must stay as it is for the built-in compile, which writes it as
      // JSON and could not write a function. `cancel` is added only when given, so the package's
      // function need not know the keyword otherwise.
      auto arguments = py::reinterpret_borrow<py::dict>(steal(PyDict_Copy(kwargs.ptr())));
      if (!cancel.is_none()) {
        arguments["cancel"] = cancel;
      }
      const py::object function = package.attr(name.c_str());
      const py::tuple positional = py::make_tuple(code, devtype, options, index);
      return steal(callPython(function.ptr(), positional.ptr(), arguments.ptr()));
    }
  } catch (py::error_already_set& failure) {
    // RuntimeError and its subclasses are raised anew as this library's CoreError, so callers can
    // catch one class whichever compiler ran. Only the first argument survives as the message
    // (empty if there is none); the code is 32768 in every case.
    if (failure.matches(PyExc_RuntimeError)) {
      py::object coreError = py::module_::import("vornak.core.errors").attr("CoreError");
      py::object args = failure.value().attr("args");
      py::object message = py::len(args) > 0 ? py::object(args[py::int_(0)]) : py::object(py::str(""));
      PyErr_SetObject(coreError.ptr(), coreError(message, 32768).ptr());
      throw py::error_already_set();
    }
    if (!failure.matches(PyExc_ImportError)) {
      throw;
    }
    // Compiled below, after the handler: the end of the caught error takes the interpreter
    // lock, which must not be pending on a daemon thread whose compilation outlasts the
    // interpreter.
    imported = false;
  }
  // Still true here means the package was found but its version does not fit. The call returns
  // nonzero when the caller's warning filters turn warnings into errors; that exception then takes
  // the place of the compile.
  if (imported && PyErr_WarnEx(PyExc_UserWarning, incompatibleWarning, 1) != 0) {
    throw py::error_already_set();
  }
  return pyCompileMivo(code, devtype, options, index, cancel, kwargs);
}

}  // namespace

template <>
std::optional<std::string> try_cast<std::string>(py::handle object) {
  // An object with dimensions is refused before its text is looked at, while a numpy string
  // scalar, with ndim 0, goes on. An ndim that is no integer is ignored, and the text test below
  // decides alone.
  if (py::hasattr(object, "ndim")) {
    try {
      if (object.attr("ndim").cast<long long>() != 0) {
        return std::nullopt;
      }
    } catch (const py::cast_error&) {
    }
  }
  py::detail::make_caster<std::string> caster;
  // Without conversion, so that nothing but real text loads; a str that cannot be encoded as UTF-8
  // gives an empty result, not an exception.
  if (!caster.load(object, false)) {
    return std::nullopt;
  }
  return py::detail::cast_op<std::string>(std::move(caster));
}

py::tuple pyCompileMivo(const std::string& code, std::string devtype, const py::object& options,
                        unsigned long index, const py::object& cancel, const py::kwargs& kwargs) {
  // Checked up front, so a wrong `cancel` fails every time and not just when a compilation lasts
  // long enough to ask it.
  if (!cancel.is_none() && !PyCallable_Check(cancel.ptr())) {
    throw py::type_error("cancel must be callable or None, not " +
                         py::str(py::type::of(cancel).attr("__name__")).cast<std::string>());
  }
  // The span is given views of these two texts, so they are named variables declared before it and
  // outlive it.
  const std::string optionsRepr = py::str(options).cast<std::string>();
  const std::string kwargsRepr = py::str(py::handle(kwargs)).cast<std::string>();
  tracing::ScopedSpan span(
      "vornak.core", "compile_mivo()",
      {{"compileMivo.mivoCode.sizeBytes", static_cast<int64_t>(code.size())},
       {"compileMivo.device.type", std::string_view(devtype)},
       {"compileMivo.device.awgCore", static_cast<int64_t>(index)},
       {"compileMivo.options", std::string_view(optionsRepr)},
       {"compileMivo.kwargs", std::string_view(kwargsRepr)}});

  const std::string options_ = optionsText(options);
  std::string settings;
  try {
    const py::object dumps = py::module_::import("json").attr("dumps");
    const py::tuple arguments = py::make_tuple(kwargs);
    py::dict strict;
    // By default json.dumps would write NaN and Infinity, which are not JSON. samplerate=2.4e9
    // becomes {"samplerate": 2400000000.0}, and no keywords at all become {}. A value JSON cannot
    // express, such as an arbitrary object, raises TypeError, which passes through the handler
    // below.
    strict["allow_nan"] = false;
    settings = steal(callPython(dumps.ptr(), arguments.ptr(), strict.ptr())).cast<std::string>();
  } catch (py::error_already_set& failure) {
    if (!failure.matches(PyExc_ValueError)) {
      throw;
    }
    // JSON has no words for these, and the settings travel as JSON.
    QV_THROW(Exception("Sequencer keyword arguments must not be NaN or infinite.",
                       QV_ERROR_INVALID_ARGUMENT));
  }

  // Asked by the compilation, which runs on the blocking-call road: Ctrl-C stops it as it stops
  // every wait. The lock is taken only to run the caller's function; a Python exception of it
  // stops the compilation and is raised in its place.
  SignalWatch watch;
  std::optional<py::error_already_set> raised;
  // True means stop. The signal test comes first and needs no lock; without a `cancel` function
  // the lock is never taken here.
  const auto ask = [&watch, &cancel, &raised]() -> bool {
    if (watch.shouldStop()) {
      return true;
    }
    if (cancel.is_none()) {
      return false;
    }
    // Declared before the Python objects below, so it is destroyed after them: their references,
    // and a caught error, are let go while the lock is still held.
    ReacquiredLock locked(watch.mainThread());
    try {
      const py::tuple none;
      const py::object answer = steal(callPython(cancel.ptr(), none.ptr(), nullptr));
      const int truth = PyObject_IsTrue(answer.ptr());
      // Negative when the answer's own truth test raised, as for a numpy array of several
      // elements; this is handled like an exception of `cancel` itself.
      if (truth < 0) {
        throw py::error_already_set();
      }
      return truth != 0;
    } catch (py::error_already_set& failure) {
      raised.emplace(std::move(failure));
      return true;
    }
  };
  std::exception_ptr failure;
  // Gives `devtype` away, so it can run only once.
  auto work = [&] { return compileMivo(code, std::move(devtype), options_, index, settings, ask); };
  std::optional<std::pair<std::string, std::string>> compiled = runWatched(watch, work, failure);
  // The order of these checks decides which error the caller sees: a signal's exception first,
  // then one raised by `cancel`, then the compilation's own failure. A stopped compilation may
  // fail as well, and that consequence must not hide its cause. `compiled` may be read only after
  // all three.
  watch.raiseTaken();
  if (raised) {
    py::error_already_set error = std::move(*raised);
    raised.reset();
    throw error;
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  std::pair<std::string, std::string>& result = *compiled;
  // An image as large as wave memory is held twice at most: as bytes, and this copy until
  // here. Memory that runs out for the bytes raises MemoryError, as Python's own would.
  PyObject* const bytes = PyBytes_FromStringAndSize(result.first.data(),
                                                    static_cast<Py_ssize_t>(result.first.size()));
  // clear() could keep the buffer; swapping with an empty string gives it back. Done ahead of the
  // null test, so the memory is returned on failure too.
  std::string().swap(result.first);
  if (bytes == nullptr) {
    throw py::error_already_set();
  }
  const auto image = py::reinterpret_steal<py::bytes>(bytes);
  const py::object loads = py::module_::import("json").attr("loads");
  const py::tuple text = py::make_tuple(result.second);
  py::object extra = steal(callPython(loads.ptr(), text.ptr(), nullptr));
  return py::make_tuple(image, extra);
}

void makeMivoCompiler(py::module_& module, const char* name, bool forward) {
  using namespace py::literals;
  // The docstrings are the documentation as written, without generated signature lines.
  py::options options;
  // Holds until `options` leaves scope at the end of this function, so functions bound elsewhere
  // keep their signature lines.
  options.disable_function_signatures();
  if (!forward) {
    // `cancel` can be given by keyword only, and keywords that match no declared name are
    // collected in kwargs.
    module.def(name, &pyCompileMivo, compileDoc, "code"_a, "devtype"_a, "options"_a = "",
               "index"_a = 0, py::kw_only(), "cancel"_a = py::none());
    return;
  }
  // "compile_mivo" gives "_compile_mivo", which reaches the built-in compiler whatever package is
  // installed.
  const std::string builtIn = std::string("_") + name;
  module.def(builtIn.c_str(), &pyCompileMivo, compileDoc, "code"_a, "devtype"_a,
             "options"_a = "", "index"_a = 0, py::kw_only(), "cancel"_a = py::none());
  static const std::string forwardDoc = std::string(compileDoc) + forwardNote;
  // The bound function outlives this call and so captures its own copy of the name. The same name
  // is looked up in the package, so binding under another name also changes which of its functions
  // is called.
  const std::string attribute = name;
  module.def(
      name,
      [attribute](const std::string& code, const std::string& devtype, const py::object& options,
                  unsigned long index, const py::object& cancel, const py::kwargs& kwargs) {
        return forwardCompile(attribute, code, devtype, options, index, cancel, kwargs);
      },
      forwardDoc.c_str(), "code"_a, "devtype"_a, "options"_a = "", "index"_a = 0, py::kw_only(),
      "cancel"_a = py::none());
}

}  // namespace vornak::python
