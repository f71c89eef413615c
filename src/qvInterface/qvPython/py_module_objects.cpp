// Module objects: the Python classes of the measurement modules and their factories on
// qvDAQServer.
#include "py_module_objects.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <utility>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/logger.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "py_convert.hpp"
#include "py_list_flags.hpp"
#include "threading/stop_check.hpp"

namespace py = pybind11;

namespace vornak::python {

// Exposes the session's measurement modules to Python as one class per module type, plus the
// factories that make them. A factory has the session make a module, then wraps the returned
// handle in an object together with a reference to the session and the server's liveness token. A
// call such as getInt goes through checkIsAlive, call, withSession and getHandle to the session,
// and results are turned into Python objects after that. Copies of an object share one handle, in
// which 0 means cleared, so clearing through one copy clears them all. Registration has an order:
// ModuleBase first, then the derived classes, then the factories on a qvDAQServer that is already
// there.
PyModuleBase::PyModuleBase(ApiSession& session, uint64_t handle, std::shared_ptr<PyDaqServerAlive> alive)
    : session(session), handle(std::make_shared<std::atomic<uint64_t>>(handle)), alive(std::move(alive)) {}

// Raises once the server is gone. The session member is a plain reference that keeps nothing
// alive, so this check has to come before any use of it. A null token, as a moved-from object has,
// counts as a server that is gone.
void PyModuleBase::checkIsAlive() const {
  if (!alive || !alive->isAlive()) {
    QV_THROW(Exception(serverRemovedText));
  }
}

// Runs work through moduleCall and returns its result. The plain auto return type drops
// references, so callers get a value that stays valid after the lock is released.
template <class Work>
auto PyModuleBase::withSession(Work&& work) const {
  // The token is dereferenced below, so null is refused here as well, for callers that did not go
  // through checkIsAlive first.
  if (!alive) {
    QV_THROW(Exception(serverRemovedText));
  }
  // The session's call lock is held across the handle's read and the call, so that a clear()
  // of another thread either comes first (the handle reads as cleared) or waits until this
  // call has returned.
  return moduleCall(session, *alive, std::forward<Work>(work));
}

// Passes the current handle to work. Reading it inside the lambda rather than before withSession
// puts the read under the call lock. The return type is deduced, so this body must stay above its
// first use in the file.
template <class Work>
auto PyModuleBase::call(Work&& work) const {
  return withSession([&] { return work(getHandle()); });
}

// Ends the module at most once for all copies. A second clear() on a living server finds 0 in the
// handle and does nothing, while other calls such as execute() then raise from getHandle.
void PyModuleBase::clearModule() const {
  if (!alive) {
    QV_THROW(Exception(serverRemovedText));
  }
  // Without the session's call lock: the session asks the module's end before it waits for the
  // calls of other threads.
  whileServerLives(*alive, [&] {
    // Other threads find the module cleared from here on; a clear that Ctrl-C ends has ended the
    // module all the same (the session completes the end).
    const uint64_t cleared = handle ? handle->exchange(0) : 0;
    // The handle is already zero when session.clear runs. If that call throws, the handle stays
    // zero, so neither a later clear() nor the destructor tries the same handle again.
    if (cleared != 0) {
      session.clear(cleared);
    }
  });
}

// Ends the module only from the last object that shares the handle. A moved-from object has null
// pointers and a copy raises the use count above one, so the temporaries that arise while a
// factory's result is handed to Python end nothing. After an explicit clear() the handle is 0 and
// there is nothing left to do.
PyModuleBase::~PyModuleBase() {
  // A server that is gone has stopped its modules already; a copy that remains keeps it.
  if (alive && alive->isAlive() && handle && handle.use_count() == 1 && handle->load() != 0) {
    // The module's end waits for its thread, which may wait for the network, and for the calls
    // of other threads on the session. What it did not do the module logs in its own words.
    blockingCallInDestructor(
        [&] {
          // Asked again inside the blocking call, since the isAlive() test above was made before
          // it began. If enter() returns false, the session is not touched and leave() is not
          // called.
          if (alive->enter()) {
            // Pairs leave() with the successful enter() on each way out of the block, also when
            // session.clear throws.
            struct Leave {
              PyDaqServerAlive& alive;
              ~Leave() { alive.leave(); }
            } leave{*alive};
            // Adds the server's stop request to the conditions that can end the waits of this
            // clear. It is declared after the Leave guard and so is destroyed before it: the check
            // is gone by the time leave() is called.
            const threading::ScopedStopCheck serverEnds(threading::ScopedStopCheck::BesidesCurrent{},
                                                        [this] { return alive->callsStopped(); });
            // As in clearModule, the handle is zeroed before the session is asked to end the
            // module. The load() above only decided whether the blocking call is needed at all.
            if (const uint64_t cleared = handle->exchange(0); cleared != 0) {
              session.clear(cleared);
            }
          }
        },
        "Deleting the module object");
  }
}

// Returns the handle or raises if the module was cleared. The value 0 is reserved for that state,
// so a session handle must be nonzero to be usable here. A null pointer is treated in the same
// way.
uint64_t PyModuleBase::getHandle() const {
  const uint64_t current = handle ? handle->load() : 0;
  if (current == 0) {
    QV_THROW(Exception("Illegal handle. The module was cleared: make a new one with the factory of its "
                       "qvDAQServer, such as daq.dataAcquisitionModule()."));
  }
  return current;
}


// The pattern of the simple methods: checkIsAlive first, so that a removed server gives its own
// error text, then call, which reads the handle and reaches the session.
void PyModuleBase::execute() {
  checkIsAlive();
  call([&](uint64_t h) { session.execute(h); });
}

void PyModuleBase::trigger() {
  checkIsAlive();
  call([&](uint64_t h) { session.trigger(h); });
}

bool PyModuleBase::finished() {
  checkIsAlive();
  return call([&](uint64_t h) { return session.finished(h); });
}

void PyModuleBase::finish() {
  checkIsAlive();
  call([&](uint64_t h) { session.finish(h); });
}

// Returns a numpy array with one element instead of a plain float: a progress of 0.25 arrives as
// array([0.25]), and scripts read it with an index.
py::object PyModuleBase::progress() {
  checkIsAlive();
  const double progress = call([&](uint64_t h) { return session.progress(h); });
  py::array_t<double> result(1);
  result.mutable_at(0) = progress;
  return result;
}

// Checks the server first, so clear() on a removed server raises, whereas a repeated clear() on a
// living one is silent.
void PyModuleBase::clear() {
  checkIsAlive();
  clearModule();
}

py::object PyModuleBase::read(bool flat) {
  checkIsAlive();
  CoreNodeTree tree;
  // The tree is filled inside the session call and converted only afterwards, so building the
  // Python objects does not lengthen the time the session's call lock is held.
  call([&](uint64_t h) { session.read(h, tree); });
  return toPython(tree, flat, false);
}

py::object PyModuleBase::get(const std::string& path, bool flat) {
  checkIsAlive();
  return toPython(call([&](uint64_t h) { return session.get(h, path); }), flat, false);
}

int64_t PyModuleBase::getInt(const std::string& path) {
  checkIsAlive();
  return call([&](uint64_t h) { return session.getInt(h, path); });
}

double PyModuleBase::getDouble(const std::string& path) {
  checkIsAlive();
  return call([&](uint64_t h) { return session.getDouble(h, path); });
}

// Serves both getString and getStringUnicode, which defMembers binds to this one method.
py::str PyModuleBase::getString(const std::string& path) {
  checkIsAlive();
  return toPython(call([&](uint64_t h) { return session.getString(h, path); }));
}

// Text is written with the session's setByte. It is reached from Python through set(), as the
// setter for text values.
void PyModuleBase::setString(const std::string& path, const std::string& utf8) {
  checkIsAlive();
  call([&](uint64_t h) { session.setByte(h, path, utf8); });
}

// Does not look at the value itself: setModuleSingle chooses one of these setters by the value's
// kind, so set('grid/cols', 100) ends in setInt and a value of 0.5 in setDouble. The order of the
// lambdas must match the members of ModuleSetters. They capture this and therefore must not be
// kept beyond the call.
void PyModuleBase::set(const std::string& path, const py::object& value) {
  const ModuleSetters setters{
      [this] { checkIsAlive(); },
      [this](const std::string& p, int64_t v) {
        checkIsAlive();
        call([&](uint64_t h) { session.setInt(h, p, v); });
      },
      [this](const std::string& p, double v) {
        checkIsAlive();
        call([&](uint64_t h) { session.setDouble(h, p, v); });
      },
      [this](const std::string& p, std::complex<double> v) {
        checkIsAlive();
        call([&](uint64_t h) { session.setComplex(h, p, v); });
      },
      [this](const std::string& p, const std::string& v) { setString(p, v); },
      [this](const std::string& p, const void* data, uint32_t type, std::size_t count) {
        call([&](uint64_t h) { session.setVector(h, p, data, type, count); });
      }};
  setModuleSingle(path, value, setters);
}

void PyModuleBase::setItems(const py::object& items) {
  // The token is held through the whole call, so the server cannot end beneath it.
  const std::shared_ptr<PyDaqServerAlive> token = alive;
  // With a null token checkIsAlive always throws, so the dereference below is never reached with a
  // null pointer.
  if (!token) {
    checkIsAlive();
  }
  // The handle is passed as a function, not as a number, so it is read when setModuleMultiple asks
  // for it. A module that has been cleared by then raises instead of being addressed by a stale
  // handle.
  setModuleMultiple(items, session, *token, [this] { return getHandle(); });
}

void PyModuleBase::subscribe(const std::string& path) {
  checkIsAlive();
  call([&](uint64_t h) { session.subscribe(h, path); });
}

void PyModuleBase::unsubscribe(const std::string& path) {
  checkIsAlive();
  call([&](uint64_t h) { session.unsubscribe(h, path); });
}

void PyModuleBase::save(const std::string& fileName) {
  checkIsAlive();
  call([&](uint64_t h) { session.save(h, fileName); });
}

// Prints through Python's own print, so the text follows a redirected sys.stdout, as in a
// notebook.
void PyModuleBase::help(const std::string& path) {
  checkIsAlive();
  py::print(toPython(call([&](uint64_t h) { return session.nodeHelp(h, path); })));
}

py::list PyModuleBase::listNodes(const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  checkIsAlive();
  // Flags are gathered in two steps, from the positional arguments and then from the keywords,
  // which build on the first result. Both steps come before the session call, so an argument error
  // raises without reaching the module.
  uint32_t flags = positionalListFlags(args, QV_LIST_NODES_ABSOLUTE,
                                       "listNodes() takes 1 optional positional arguments but more were given");
  flags = handleListNodesFlags(flags, kwargs, 0xFFFFFFFF);
  py::list result;
  // The session is called once, before the loop starts. The loop then runs over the returned list
  // and makes the Python strings outside the session call.
  for (const auto& node : call([&](uint64_t h) { return session.listNodes(h, path, flags); })) {
    result.append(toPython(node));
  }
  return result;
}

py::str PyModuleBase::listNodesJson(const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  checkIsAlive();
  // Works like listNodes but starts from another constant and passes a mask whose three lowest
  // bits are clear. The result is one JSON string, not a list.
  uint32_t flags = positionalListFlags(args, QV_LIST_NODES_ALL,
                                       "listNodesJSON() takes 1 optional positional arguments but more were given");
  flags = handleListNodesFlags(flags, kwargs, 0xFFFFFFF8);
  return toPython(call([&](uint64_t h) { return session.listNodesJson(h, path, flags); }));
}

namespace {

constexpr const char* deprecatedArgsText = "Use of arguments during module creation is deprecated, timeout value ignored.";
constexpr const char* recordRemedy = "For duration and flags set 'buffersize' and 'flags' params on the created module.";

// Issues a DeprecationWarning and tells whether the interpreter's warning filter showed it (or
// handed it to whoever captures warnings). A filter that turns it into an error raises that error.
bool deprecationWarningShown(const std::string& text) {
  // Temporarily swaps a function of the global warnings module, so each way out after the swap has
  // to put the original back.
  py::module_ warnings = py::module_::import("warnings");
  py::object original = warnings.attr("showwarning");
  bool shown = false;
  // The warning machinery calls a replaced showwarning instead of its own display; the original
  // still displays or records it. The interpreter lock is held throughout, so no other thread's
  // warning reaches the probe unless this warning's display itself lets one run.
  warnings.attr("showwarning") = py::cpp_function([&shown, original](const py::args& args, const py::kwargs& kwargs) {
    // Reached only if the filter lets the warning through. Under Python's "default" action, which
    // shows a warning once per location, a repeat from the same place does not get here and shown
    // stays false.
    shown = true;
    original(*args, **kwargs);
  });
  // A negative result means that a Python error is set, for example because the filter has the
  // action "error".
  if (PyErr_WarnEx(PyExc_DeprecationWarning, text.c_str(), 1) < 0) {
    py::error_already_set error;  // taken out of the interpreter before it runs anything else
    warnings.attr("showwarning") = original;
    throw error;
  }
  // The probe holds a reference to the local variable shown, so it must not stay installed after
  // this function returns.
  warnings.attr("showwarning") = original;
  return shown;
}

// The text reaches the user once: as the warning, or on the console when the filter hides the
// warning and no log takes its record. `remedy` follows the text where a form has one.
void warnDeprecatedModuleCreationArgs(const char* remedy = nullptr) {
  std::string text = std::string("Warning: ") + deprecatedArgsText;
  if (remedy != nullptr) {
    text += std::string(" ") + remedy;
  }
  // If the filter makes the warning an error, this throws, and neither the log lines nor the
  // console output below are reached.
  const bool shown = deprecationWarningShown(text);
  // The log gets the sentences without the "Warning: " prefix and the remedy as a record of its
  // own; the joined text is for the warning and the console.
  logging::warning() << deprecatedArgsText;
  if (remedy != nullptr) {
    logging::warning() << remedy;
  }
  // The console is the last resort: it stays quiet if the warning was displayed or if logging is
  // enabled.
  if (!shown && !logging::isEnabled()) {
    std::cerr << text << std::endl;
  }
}

// First sentences of the members whose docstrings differ per class.
struct ClassDocs {
  // registerModules fills these members by position. They are all of one type, so inserting or
  // reordering one shifts texts to the wrong methods without a compile error; a new text belongs
  // after the existing ones, or must be added to each initialiser.
  const char* execute = "Start the module execution.";
  const char* trigger = "Execute a manual trigger, if applicable.";
  const char* finished = "Check if the execution has finished.";
  const char* finish = "Stop the execution.";
  const char* progress = "Reports the progress of the execution.";
  const char* clear = "End the module thread.";
  const char* read = "Read the module output data.";
  const char* subscribe = "Subscribe to one or several nodes.";
  const char* unsubscribe = "Unsubscribe from one or several nodes.";
  const char* save = "Save measured data to file.";
  // The Python keyword of save's argument, not a description. Changing it breaks scripts that call
  // save with that keyword.
  const char* saveKeyword = "filename";
  // Whether save() writes the module's results; the others document it as not relevant.
  bool saves = true;
};

// Rows of the member table, numbered from 1 in registration order.
constexpr uint32_t allRows = 0xFFFFF;
// Turns a row number into its bit: row(1) is 0x1 and row(20) is 0x80000, and the twenty together
// give allRows, 0xFFFFF. Numbers start at 1, since row(0) would shift by a negative amount. A row
// 21 would also need a wider allRows.
constexpr uint32_t row(int n) { return 1u << (n - 1); }

const char* listNodesDoc =
    "This function returns a list of node names found at the specified path.\n\n"
    "Args:\n"
    "    path: Module node path or path pattern.\n"
    "    *args: Flags as vornak.core.qvListEnum values, combined with '|'.\n"
    "    **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),\n"
    "        settingsonly (False), streamingonly (False), subscribedonly (False),\n"
    "        basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).\n\n"
    "Returns:\n"
    "    List of node paths.\n";
const char* listNodesJsonDoc =
    "Returns a json dict of all nodes found at the specified path.\n\n"
    "Args:\n"
    "    path: Module node path or path pattern.\n"
    "    *args: Flags as vornak.core.qvListEnum values, combined with '|'.\n"
    "    **kwargs: Flags by name: settingsonly (False), streamingonly (False),\n"
    "        subscribedonly (False), basechannelonly (False), excludestreaming (False),\n"
    "        excludevectors (False); recursive, absolute and leavesonly are enforced.\n\n"
    "Returns:\n"
    "    JSON text describing the nodes.\n";

// What save's argument is, after the first sentence of each class's docstring.
std::string saveDoc(const ClassDocs& d) {
  // Where save() does not write results, the docstring stays at its one sentence, so help()
  // promises no file.
  if (!d.saves) {
    return d.save;
  }
  return std::string(d.save) + "\n\n" +
         "Args:\n"
         "    " + d.saveKeyword + ": Name of the file, not a path: the module writes it in the background,\n"
         "        in the format that 'save/fileformat' names, into a new numbered folder below the\n"
         "        folder of 'save/directory' (characters that a file name cannot hold are removed).\n"
         "        'save/save' reads 1 until the file is written.\n\n"
         "The file holds what the module holds when the call is made, also during a run; a name\n"
         "other than the current 'save/filename' then starts the run over. clear(), del and the\n"
         "end of the program wait until the file is written; clear() raises a save that was not.\n";
}

// Registers the chosen rows on one class. A row left out of a derived class does not remove the
// method: Python still finds it in ModuleBase, with the general docstring. The rows therefore
// decide which methods get a text and signature of their own.
template <class Cls>
void defMembers(Cls& cls, const ClassDocs& d, uint32_t rows) {
  using B = PyModuleBase;
  const auto arg = py::arg("path");
  if (rows & row(1)) cls.def("execute", &B::execute, d.execute);
  if (rows & row(2)) cls.def("trigger", &B::trigger, d.trigger);
  if (rows & row(3)) cls.def("finished", &B::finished, d.finished);
  if (rows & row(4)) cls.def("finish", &B::finish, d.finish);
  if (rows & row(5)) cls.def("progress", &B::progress, d.progress);
  if (rows & row(6)) cls.def("clear", &B::clear, d.clear);
  if (rows & row(7)) cls.def("read", &B::read, d.read, py::arg("flat") = false);
  if (rows & row(8))
    cls.def("get", &B::get, "Return a dict with all nodes from the specified sub-tree.", arg, py::arg("flat") = false);
  if (rows & row(9)) cls.def("getInt", &B::getInt, "Get an integer value from the specified node.", arg);
  if (rows & row(10)) cls.def("getDouble", &B::getDouble, "Get a double value from the specified node.", arg);
  if (rows & row(11)) cls.def("getString", &B::getString, "Get a string value from the specified node.", arg);
  // A second Python name for getString; both return the same Python str.
  if (rows & row(12))
    cls.def("getStringUnicode", &B::getString, "Get a unicode encoded string value from the specified node.", arg);
  if (rows & row(13))
    cls.def("set", &B::set, "Set the specified module parameter value.", arg, py::arg("value"));
  // Together with row 13 this makes two overloads of set, told apart by their arguments. In
  // pybind11 an overload defined on a derived class hides those of its base, so a class that takes
  // one of the two rows must take both.
  if (rows & row(14)) cls.def("set", &B::setItems, "Set multiple module parameter values.", py::arg("items"));
  if (rows & row(15)) cls.def("subscribe", &B::subscribe, d.subscribe, arg);
  if (rows & row(16)) cls.def("unsubscribe", &B::unsubscribe, d.unsubscribe, arg);
  // pybind11 copies the docstring while it registers the function, so the temporary string from
  // saveDoc may go at the end of the statement.
  if (rows & row(17)) cls.def("save", &B::save, saveDoc(d).c_str(), py::arg(d.saveKeyword));
  if (rows & row(18))
    cls.def("help", &B::help, "Prints a well-formatted description of a module parameter.", py::arg("path") = "*");
  if (rows & row(19)) cls.def("listNodes", &B::listNodes, listNodesDoc, arg);
  if (rows & row(20)) cls.def("listNodesJSON", &B::listNodesJson, listNodesJsonDoc, arg);
}

// A module class's docstring: what the module does, then where its objects come from.
std::string moduleClassDoc(const char* summary, CoreModuleType type) {
  // Takes the factory's name from getModuleApiName, as defFactory does, so the docstring and the
  // registered name cannot drift apart.
  return std::string(summary) + "\n\nMade by qvDAQServer." + getModuleApiName(type, ApiType::python) +
         "(); it runs in a thread of its own, on a connection of its own.\n"
         "help() describes its parameters; ModuleBase shows the usual order of calls.\n";
}

template <CoreModuleType Type>
py::class_<PyModule<Type>, PyModuleBase> defModuleClass(py::module_& m, const char* name, const char* summary,
                                                        const ClassDocs& docs, uint32_t rows) {
  // Naming PyModuleBase as the base gives Python inheritance, which supplies the methods whose
  // rows are left out. pybind11 refuses a class whose base is not registered yet.
  py::class_<PyModule<Type>, PyModuleBase> cls(m, name, moduleClassDoc(summary, Type).c_str());
  defMembers(cls, docs, rows);
  return cls;
}

constexpr const char* moduleBaseDoc =
    "Base class of the measurement modules.\n\n"
    "A module runs in a thread of its own, on a connection of its own to the data server, until\n"
    "clear() ends it or its last Python reference goes. The factories of qvDAQServer make them.\n"
    "The usual order of calls, here for a data acquisition module:\n\n"
    "    module = daq.dataAcquisitionModule()\n"
    "    module.set('device', 'dev1234')                  # parameters: see help()\n"
    "    module.set('grid/cols', 100)\n"
    "    module.subscribe('/dev1234/demods/0/sample.x')   # what it measures\n"
    "    module.execute()                                 # start\n"
    "    while not module.finished():                     # or watch progress()\n"
    "        time.sleep(0.1)\n"
    "    module.save('first_grid')                        # a file below 'save/directory'\n"
    "    result = module.read(True)                       # results, as numpy arrays\n"
    "    module.clear()                                   # end its thread\n";

template <CoreModuleType Type>
PyModule<Type> makePyModule(PyDaqServer& server) {
  ApiSession& session = server.apiSession();
  // Making a module connects it: a blocking call, whose waits Ctrl-C ends.
  const uint64_t handle = blockingCall([&] { return session.makeModule(Type); });
  // The object gets the session as a reference and the liveness token beside it. The token is what
  // lets later calls notice that the session may no longer be used.
  return PyModule<Type>(session, handle, server.liveness());
}

template <CoreModuleType Type>
void defFactory(py::class_<PyDaqServer>& server, py::module_& m, const char* className) {
  const std::string doc = std::string("Create a ") + className +
                          " object.\n\nThis will start a thread for running an asynchronous module.\n\n"
                          "Returns:\n    Created module instance.";
  server.def(getModuleApiName(Type, ApiType::python).c_str(), &makePyModule<Type>, doc.c_str());
}

template <CoreModuleType Type>
void defDeprecatedFactory(py::class_<PyDaqServer>& server, const char* name) {
  // The timeout parameter has no name in the lambda below: it is converted so that a call with one
  // argument matches this overload, and then dropped.
  const std::string doc = std::string("DEPRECATED, use ") + name + "() without arguments. The timeout is ignored.";
  server.def(
      name,
      [](PyDaqServer& s, IntegerArgument<int64_t>) {
        // Warns before anything is made. If the warning filter raises, no module and no thread are
        // left behind.
        warnDeprecatedModuleCreationArgs();
        return makePyModule<Type>(s);
      },
      doc.c_str(), py::arg("timeout_ms"));
}

}  // namespace

void registerModules(py::module_& m) {
  using T = CoreModuleType;
  // Must come before the defModuleClass calls, whose classes name it as their base. It takes all
  // rows, since it is where a derived class falls back for the rows it lacks.
  py::class_<PyModuleBase> base(m, "ModuleBase", moduleBaseDoc);
  defMembers(base, ClassDocs{}, allRows);

  const ClassDocs recorder{"Start the recorder.", "Execute a manual trigger.", "Check if the recording has finished.",
                           "Stop recording.", "Reports the progress of the execution.", "End the recording thread.",
                           "Read recorded data."};
  ClassDocs sweeper{"Start the sweeper.", "Execute a manual trigger.", "Check if the sweep has finished.",
                    "Stop sweeping.", "Reports the progress of the measurement.", "End the sweeper thread.",
                    "Read sweep data."};
  // save is the tenth member of ClassDocs. Setting it by name leaves subscribe and unsubscribe,
  // the eighth and ninth, at their default texts.
  sweeper.save = "Save sweeper data to file.";
  ClassDocs zoom{"Start the zoom FFT.", "Execute a manual trigger.", "Check if the zoom FFT has finished.",
                 "Stop the zoom FFT.", "Reports the progress of the measurement.", "End the zoom FFT thread.",
                 "Read zoom FFT data."};
  zoom.save = "Save zoom FFT data to file.";
  const char* notDs = "Not relevant for the deviceSettings module.";
  // The three repeated texts are for subscribe, unsubscribe and save. The last entry is
  // saveKeyword, so here save's argument is called path, as it is for the awgModule, whereas the
  // impedance and multiDeviceSync classes keep filename.
  ClassDocs deviceSettings{"Execute the save/load command.", "Not applicable to this module.",
                                 "Check if the command execution has finished.", "Stop the load/save command.",
                                 "Reports the progress of the command.", "End the deviceSettings thread.",
                                 "Read device settings.", notDs, notDs, notDs, "path"};
  ClassDocs pid{"Starts the pidAdvisor if not yet running.", "Not applicable to this module.",
                "Check if the command execution has finished.", "Stop the pidAdvisor.",
                "Reports the progress of the command.", "End the pidAdvisor thread.", "Read pidAdvisor data."};
  pid.save = "Save PID advisor data to file.";
  const char* notAwg = "Not relevant for the awgModule module.";
  ClassDocs awg{"Starts the awgModule if not yet running.", "Not applicable to this module.",
                      "Check if the command execution has finished.", "Stop the awgModule.",
                      "Reports the progress of the command.", "End the awgModule thread.",
                      "Read the module output data.", notAwg, notAwg, notAwg, "path"};
  const char* notImp = "Not relevant for the ImpedanceModule.";
  ClassDocs impedance{"Starts the ImpedanceModule if not yet running.", "Not applicable to this module.",
                            "Check if the command execution has finished.", "Stop the ImpedanceModule.",
                            "Reports the progress of the command.", "End the ImpedanceModule thread.",
                            "Read the module output data.", notImp, notImp, notImp};
  const char* notMds = "Not relevant for the multiDeviceSyncModule.";
  ClassDocs mds{"Starts the MultiDeviceSyncModule if not yet running.", "Not applicable to this module.",
                      "Check if the command execution has finished.", "Stop the MultiDeviceSync.",
                      "Reports the progress of the command.", "End the MultiDeviceSyncModule thread.",
                      "Read the module output data.", notMds, notMds, notMds};
  ClassDocs scope{"Starts the ScopeModule if not yet running.", "Not applicable to this module.",
                  "Scope module is always running, use progress instead!", "Stop the scope.",
                  "Reports the progress of the command.", "End the ScopeModule thread.", "Read scope data."};
  scope.save = "Save scope data to file.";
  const ClassDocs daq{"Start the data acquisition.", "Execute a manual trigger.",
                      "Check if the acquisition has finished.", "Stop the acquisition.",
                      "Reports the progress of the measurement.", "End the acquisition thread.",
                      "Read acquired data."};
  // Shortens the save docstring of these four; save() itself is still registered for them. They
  // are set through pointers, which is why these objects are not const.
  for (ClassDocs* withoutSave : {&deviceSettings, &awg, &impedance, &mds}) {
    withoutSave->saves = false;
  }
  // Leaves out rows 1 to 7 and 17, which gives 0xEFF80. The methods execute to read, and save,
  // then come from ModuleBase, so of the default ClassDocs this class uses only the subscribe and
  // unsubscribe texts.
  const uint32_t precompRows = allRows & ~(row(1) | row(2) | row(3) | row(4) | row(5) | row(6) | row(7) | row(17));
  // Clears bit 0x40, giving 0xFFFBF. The classes that use it inherit read() from ModuleBase, whose
  // text is the same as the one in their own ClassDocs.
  const uint32_t withoutRead = allRows & ~row(7);

  defModuleClass<T::recorder>(m, "RecorderModule", "Records node data, started by software triggers.", recorder,
                              allRows);
  defModuleClass<T::sweeper>(m, "SweeperModule",
                             "Sweeps a frequency or another parameter, with settling, averaging and bandwidth "
                             "control.",
                             sweeper, allRows);
  defModuleClass<T::zoomFft>(m, "ZoomFFTModule", "Computes fine-grained spectra of demodulator samples.", zoom,
                             allRows);
  defModuleClass<T::deviceSettings>(m, "DeviceSettingsModule",
                                    "Saves, loads and applies an instrument's settings as XML files.", deviceSettings,
                                    allRows);
  defModuleClass<T::pidAdvisor>(m, "PidAdvisorModule", "Advises PID controller parameters from a model of the set-up.",
                                pid, allRows);
  defModuleClass<T::precompensationAdvisor>(m, "PrecompensationAdvisorModule",
                                            "Advises the filters that precompensate a signal output's distortions.",
                                            ClassDocs{}, precompRows);
  defModuleClass<T::awg>(m, "AwgModule", "Compiles a sequencer program and uploads it to an instrument's AWG.", awg,
                         withoutRead);
  defModuleClass<T::impedance>(m, "ImpedanceModule",
                               "Calibrates impedance measurements (open, short, load) and keeps calibration files.",
                               impedance, withoutRead);
  defModuleClass<T::multiDeviceSync>(m, "MultiDeviceSyncModule", "Synchronises several instruments.", mds,
                                     withoutRead);
  defModuleClass<T::scope>(m, "ScopeModule", "Assembles and averages scope shots.", scope, allRows);
  defModuleClass<T::dataAcquisition>(m, "DataAcquisitionModule",
                                     "Acquires triggered or continuous data of any nodes onto a common time grid, "
                                     "with FFTs.",
                                     daq, allRows);
  // With no rows, this class has no methods of its own and inherits the full set from ModuleBase.
  // It still needs its own type so that the factory's result has a distinct Python class.
  defModuleClass<T::quantumAnalyzerResults>(m, "QuantumAnalyzerModule", "Reads the results of quantum analysers.",
                                            ClassDocs{}, 0);

  // Takes hold of the existing class to add methods to it; the attribute lookup raises if
  // qvDAQServer is not registered yet. The module classes come before this point so that the
  // signatures shown further down name Python classes instead of C++ types.
  auto server = py::reinterpret_borrow<py::class_<PyDaqServer>>(m.attr("qvDAQServer"));
  // A factory's docstring is its text alone, "Create a ... object." first.
  py::options options;
  // The setting applies to the registrations that follow, so the order of the blocks below
  // matters. The options object restores the previous setting when this function ends.
  options.disable_function_signatures();
  defFactory<T::sweeper>(server, m, "SweeperModule");
  defFactory<T::zoomFft>(server, m, "ZoomFFTModule");
  defFactory<T::recorder>(server, m, "RecorderModule");
  defFactory<T::pidAdvisor>(server, m, "PidAdvisorModule");
  defFactory<T::precompensationAdvisor>(server, m, "PrecompensationAdvisorModule");
  defFactory<T::deviceSettings>(server, m, "DeviceSettingsModule");
  defFactory<T::awg>(server, m, "AwgModule");
  defFactory<T::impedance>(server, m, "ImpedanceModule");
  defFactory<T::multiDeviceSync>(server, m, "MultiDeviceSyncModule");
  defFactory<T::scope>(server, m, "ScopeModule");
  defFactory<T::dataAcquisition>(server, m, "DataAcquisitionModule");
  defFactory<T::quantumAnalyzerResults>(server, m, "QuantumAnalyzerModule");

  // The overloads with arguments show their signatures, so that help() tells which form of the
  // name is deprecated.
  options.enable_function_signatures();
  // Uses the same remedy text as the warning, so help() and the warning give the user the same
  // advice.
  const std::string recordDoc = std::string("DEPRECATED, use record() without arguments. ") + recordRemedy +
                                " The timeout is ignored.\n\n"
                                "Args:\n"
                                "    duration_s: Recording duration in seconds.\n"
                                "    timeout_ms: Ignored.\n"
                                "    flags: FILL 0x0001, ALIGN 0x0002 (align data that contains a timestamp),\n"
                                "        THROW 0x0004, DETECT 0x0008.\n";
  // Registered by hand, because its duration and flags have to reach the session, which neither
  // makePyModule nor defDeprecatedFactory provides for.
  server.def(
      "record",
      [](PyDaqServer& s, double durationS, IntegerArgument<uint32_t>, IntegerArgument<uint32_t> flags) {
        warnDeprecatedModuleCreationArgs(recordRemedy);
        ApiSession& session = s.apiSession();
        // For record(10, 500) the duration is 10, the 500 is dropped and flags is its default 1,
        // FILL. A caller who wants FILL and ALIGN passes 3.
        const uint64_t handle = blockingCall([&] { return session.record_deprecated(durationS, flags); });
        return PyModule<T::recorder>(session, handle, s.liveness());
      },
      recordDoc.c_str(), py::arg("duration_s"), py::arg("timeout_ms"), py::arg("flags") = 1u);
  // These overloads take only the ignored timeout, so the shared template is enough. They are
  // registered after signatures were switched on again, which makes timeout_ms visible in help().
  defDeprecatedFactory<T::sweeper>(server, "sweep");
  defDeprecatedFactory<T::zoomFft>(server, "zoomFFT");
  defDeprecatedFactory<T::deviceSettings>(server, "deviceSettings");
  defDeprecatedFactory<T::pidAdvisor>(server, "pidAdvisor");
}

}  // namespace vornak::python
