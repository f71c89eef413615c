"""Module objects of qvDAQServer: the classes and factories Python sees, their life tied to the
server object, the handle they share, and how values reach module parameters."""

import gc
import re
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import vornak.core as core
from tests.emulator import wire
from tests.python.daq_fixture import modules_emulator, server  # noqa: F401 (fixtures)

CLASSES = {
    "RecorderModule": "record", "SweeperModule": "sweep", "ZoomFFTModule": "zoomFFT",
    "DeviceSettingsModule": "deviceSettings", "PidAdvisorModule": "pidAdvisor",
    "PrecompensationAdvisorModule": "precompensationAdvisor", "AwgModule": "awgModule",
    "ImpedanceModule": "impedanceModule", "MultiDeviceSyncModule": "multiDeviceSyncModule",
    "ScopeModule": "scopeModule", "DataAcquisitionModule": "dataAcquisitionModule",
    "QuantumAnalyzerModule": "quantumAnalyzerModule",
}
BASE_MEMBERS = ["execute", "trigger", "finished", "finish", "progress", "clear", "read", "get", "getInt",
                "getDouble", "getString", "getStringUnicode", "set", "subscribe", "unsubscribe", "save", "help",
                "listNodes", "listNodesJSON"]
# Types whose modules are not part of the library yet.
UNBUILT = {}


def connections(emulator):
    return emulator.control("clients")["count"]


def wait_for_connections(emulator, count, timeout=10.0):
    deadline = time.monotonic() + timeout
    while connections(emulator) != count and time.monotonic() < deadline:
        time.sleep(0.05)
    return connections(emulator)


def test_classes_members_and_factories_as_python_sees_them():
    for name, factory in CLASSES.items():
        cls = getattr(core, name)
        assert issubclass(cls, core.ModuleBase), name
        for member in BASE_MEMBERS:
            assert callable(getattr(cls, member)), (name, member)
        doc = getattr(core.qvDAQServer, factory).__doc__
        assert f"Create a {name} object." in doc, (factory, doc)
    assert not hasattr(core, "PllAdvisorModule") and not hasattr(core.qvDAQServer, "pllAdvisor")
    assert not hasattr(core, "SaveEngineModule") and not hasattr(core.qvDAQServer, "saveEngine")
    assert core.qvDAQServer.scopeModule.__doc__.startswith("Create a ScopeModule object.")
    # Methods carry their signature line first, as every method of the package does.
    assert core.DataAcquisitionModule.execute.__doc__.split("\n\n")[1].startswith("Start the data acquisition.")
    assert core.ModuleBase.trigger.__doc__.split("\n\n")[1].startswith("Execute a manual trigger, if applicable.")
    assert "path: str" in core.DeviceSettingsModule.save.__doc__.split("\n")[0]
    assert "filename: str" in core.DataAcquisitionModule.save.__doc__.split("\n")[0]
    assert "read" not in vars(core.AwgModule) and "read" in vars(core.ScopeModule)
    # Module objects come only from the factories.
    with pytest.raises(TypeError):
        core.DataAcquisitionModule()


def test_factories_of_modules_not_built_raise_their_type(server):
    for factory, number in UNBUILT.items():
        with pytest.raises(core.errors.CoreError, match=rf"Unknown module type requested \({number}\)\."):
            getattr(server, factory)()


def test_factories_of_built_modules_give_their_class(server):
    for factory, cls in (("sweep", core.SweeperModule),
                         ("dataAcquisitionModule", core.DataAcquisitionModule),
                         ("deviceSettings", core.DeviceSettingsModule),
                         ("quantumAnalyzerModule", core.QuantumAnalyzerModule),
                         ("scopeModule", core.ScopeModule), ("zoomFFT", core.ZoomFFTModule),
                         ("pidAdvisor", core.PidAdvisorModule),
                         ("precompensationAdvisor", core.PrecompensationAdvisorModule),
                         ("record", core.RecorderModule), ("awgModule", core.AwgModule),
                         ("multiDeviceSyncModule", core.MultiDeviceSyncModule),
                         ("impedanceModule", core.ImpedanceModule)):
        module = getattr(server, factory)()
        assert type(module) is cls
        module.clear()


def test_deprecated_factory_arguments_warn_before_the_creation_fails(server):
    with pytest.warns(DeprecationWarning, match="Warning: Use of arguments during module creation is deprecated, "
                                                "timeout value ignored."):
        recorder = server.record(2.5, 500, 3)
    # The older form keeps the caller's buffer and poll flags.
    assert (recorder.getDouble("buffersize"), recorder.getInt("flags")) == (2.5, 3)
    recorder.clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            server.sweep(500)


@pytest.mark.parametrize("filter_flag, shown_as", [
    ([], "DeprecationWarning: Warning: Use of arguments"),          # shown: the call is in __main__
    (["-W", "ignore::DeprecationWarning"], "\nWarning: Use of arguments"),  # hidden: the console line
])
def test_the_deprecated_record_form_says_its_text_and_remedy_once(modules_emulator, filter_flag, shown_as):
    script = textwrap.dedent("""
        import sys
        import vornak.core as core
        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.record(1, 2).clear()
        """)
    done = subprocess.run([sys.executable, *filter_flag, "-c", script, modules_emulator.host,
                           str(modules_emulator.port)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    text = ("Warning: Use of arguments during module creation is deprecated, timeout value ignored. "
            "For duration and flags set 'buffersize' and 'flags' params on the created module.")
    assert done.stderr.count("Use of arguments during module creation") == 1, done.stderr
    assert text in done.stderr and shown_as in "\n" + done.stderr, done.stderr


def test_module_object_outliving_its_server_refuses_calls_and_ends_quietly(modules_emulator, capfd):
    server = core.qvDAQServer(modules_emulator.host, modules_emulator.port, 6)
    daq = server.dataAcquisitionModule()
    assert wait_for_connections(modules_emulator, 2) == 2
    del server
    gc.collect()
    assert wait_for_connections(modules_emulator, 0) == 0
    for call in (daq.execute, daq.finished, lambda: daq.getInt("grid/cols"), lambda: daq.set("grid/cols", 3),
                 lambda: daq.set([["grid/cols", 3]]), daq.clear):
        with pytest.raises(core.errors.CoreError,
                           match="Main vornak.core interface was removed. Calls to module are illegal."):
            call()
    capfd.readouterr()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        del daq
        gc.collect()
    assert capfd.readouterr() == ("", "")


def test_cleared_module_object_holds_no_handle(server):
    daq = server.dataAcquisitionModule()
    daq.clear()
    assert daq.clear() is None
    with pytest.raises(core.errors.CoreError, match=r"^Illegal handle\. The module was cleared: make a new one with the "
                       r"factory of its qvDAQServer, such as daq\.dataAcquisitionModule\(\)\.$"):
        daq.getInt("grid/cols")


def test_last_reference_ends_the_module_and_a_copy_keeps_it(server, modules_emulator):
    assert wait_for_connections(modules_emulator, 1) == 1
    daq = server.dataAcquisitionModule()
    second = daq
    assert wait_for_connections(modules_emulator, 2) == 2
    del daq
    gc.collect()
    time.sleep(0.3)
    assert connections(modules_emulator) == 2
    assert second.getInt("grid/cols") == 512
    del second
    gc.collect()
    assert wait_for_connections(modules_emulator, 1) == 1


def test_values_take_the_kind_of_the_parameter(server):
    daq = server.dataAcquisitionModule()
    cases = [("grid/cols", True, 2), ("grid/cols", 7.9, 7), ("grid/cols", np.int32(40), 40),
             ("grid/cols", np.array(33.0), 33), ("spectrum/frequencyspan", 250, 250.0)]
    for path, value, stored in cases:
        daq.set(path, value)
        read = daq.getDouble(path) if isinstance(stored, float) else daq.getInt(path)
        assert read == stored, (path, value, read)
    daq.set("device", "dev1234\0tail")
    assert daq.getString("device") == "dev1234"
    daq.set([["grid/rows", 3], ["grid/repetitions", 2.0]])
    assert (daq.getInt("grid/rows"), daq.getInt("grid/repetitions")) == (3, 2)
    daq.set("grid/cols", 1j)
    with pytest.raises(core.errors.CoreError,
                       match=r"Cannot set a Complex to a Integer \(64 bit\) module parameter for the node "
                             r"/grid/cols\."):
        daq.getInt("grid/cols")


@pytest.mark.parametrize("value, shown", [(2 ** 70, "1180591620717411303424 of type int"),
                                          (None, "None of type NoneType"), ([1, 2], "[1, 2] of type list"),
                                          ({"a": 1}, "{'a': 1} of type dict")])
def test_a_value_of_a_kind_no_parameter_takes_is_refused_naming_the_parameter_and_the_kinds(server, value, shown):
    daq = server.dataAcquisitionModule()
    refusal = (rf"^Cannot set {re.escape(shown)} to the module parameter grid/cols: a module parameter takes an int "
               r"of at most 64 bits, a float, a complex, a str, bytes or a one-dimensional numpy array\.$")
    with pytest.raises(core.errors.InvalidArgumentError, match=refusal):
        daq.set("grid/cols", value)
    with pytest.raises(core.errors.InvalidArgumentError, match=refusal):
        daq.set([["grid/rows", 3], ["grid/cols", value]])
    # Nothing of a refused batch was set.
    assert (daq.getInt("grid/rows"), daq.getInt("grid/cols")) == (1, 512)
    daq.clear()


def test_a_mapping_sets_its_items(server):
    daq = server.dataAcquisitionModule()
    daq.set({"grid/rows": 3, "grid/cols": 40, "device": "dev1234"})
    assert (daq.getInt("grid/rows"), daq.getInt("grid/cols"), daq.getString("device")) == (3, 40, "dev1234")
    daq.clear()


# A time beyond 10^6 s, or a history length below 0, is nothing a module can mean: stored as the
# largest double, or as -1, it would hold a run for ever or keep nothing. Nor is a settling or an
# averaging of more than a thousand time constants (that of the longest demodulator time constant
# already takes 5.8e5 s), or a hysteresis beyond the 2^64 that any trigger signal holds.
@pytest.mark.parametrize("factory, path, value, range_", [
    ("dataAcquisitionModule", "duration", 1.7976931348623157e308, "0 to 1e+06"),
    ("dataAcquisitionModule", "delay", -1.7976931348623157e308, "-1e+06 to 1e+06"),
    ("dataAcquisitionModule", "holdoff/time", float("inf"), "0 to 1e+06"),
    ("dataAcquisitionModule", "pulse/max", 1.7976931348623157e308, "0 to 1e+06"),
    ("record", "0/duration", 1.7976931348623157e308, "0 to 1e+06"),
    ("record", "0/delay", -1.7976931348623157e308, "-1e+06 to 1e+06"),
    ("record", "buffersize", float("inf"), "0 to 1e+06"),
    ("record", "historylength", -1, "0 to 4294967295"),
    ("zoomFFT", "settling/time", 1.7976931348623157e308, "0 to 1e+06"),
    ("zoomFFT", "settling/tc", 1.7976931348623157e308, "0 to 1000"),
    ("zoomFFT", "settling/tc", -1.7976931348623157e308, "0 to 1000"),
    ("sweep", "averaging/tc", 1.7976931348623157e308, "0 to 1000"),
    ("dataAcquisitionModule", "hysteresis", 1.7976931348623157e308, "-1.84467e+19 to 1.84467e+19"),
    ("dataAcquisitionModule", "hysteresis", -1.7976931348623157e308, "-1.84467e+19 to 1.84467e+19"),
    ("scopeModule", "historylength", -1, "0 to 4294967295"),
    ("quantumAnalyzerModule", "historylength", -1, "0 to 9223372036854775807"),
])
def test_a_value_a_module_cannot_mean_is_refused_with_the_range_and_the_value_stays(server, factory, path, value,
                                                                                     range_):
    module = getattr(server, factory)()
    if factory == "sweep":
        module.set("device", "dev1234")  # a sweeper answers once it has a device
    before = module.getDouble(path)
    module.set(path, value)
    refusal = f"Cannot set {value:g} to the module parameter /{path}: its range is {range_}."
    with pytest.raises(core.errors.CoreError, match="^" + re.escape(refusal) + "$"):
        module.getDouble(path)
    assert module.getDouble(path) == before
    module.clear()


def test_nan_is_refused_by_every_module_once_and_the_value_stays(server):
    cases = [("dataAcquisitionModule", "duration"), ("dataAcquisitionModule", "refreshrate"),
             ("dataAcquisitionModule", "delay"), ("zoomFFT", "overlap"), ("dataAcquisitionModule", "grid/cols")]
    for factory, path in cases:
        module = getattr(server, factory)()
        before = module.getDouble(path)
        module.set(path, float("nan"))
        with pytest.raises(core.errors.CoreError,
                           match=rf"Cannot set NaN to a .* module parameter for the node /{path}\."):
            module.getDouble(path)
        assert module.getDouble(path) == before, (factory, path)
        module.clear()


def test_nan_is_refused_by_the_sweeper_like_any_module(sweeper_emulator):
    server = core.qvDAQServer(sweeper_emulator.host, sweeper_emulator.port, 6)
    try:
        sweep = server.sweep()
        sweep.set("device", "dev1")
        for path in ("bandwidth", "averaging/tc"):
            before = sweep.getDouble(path)
            sweep.set(path, float("nan"))
            with pytest.raises(core.errors.CoreError,
                               match=rf"Cannot set NaN to a Double module parameter for the node /{path}\."):
                sweep.getDouble(path)
            assert sweep.getDouble(path) == before
        sweep.clear()
    finally:
        server.disconnect()


def test_listings_refuse_extra_positional_flags(server):
    daq = server.dataAcquisitionModule()
    with pytest.raises(TypeError, match=r"^listNodes\(\) takes 1 optional positional arguments but more were given$"):
        daq.listNodes("*", 0, 1)
    with pytest.raises(TypeError, match=r"^listNodesJSON\(\) takes 1 optional positional arguments but more were "
                                        r"given$"):
        daq.listNodesJSON("*", 0, 1)
    assert "/grid/cols" in daq.listNodes("*", recursive=True, leavesonly=True)


def test_set_of_many_values_racing_the_server_end_runs_clean(modules_emulator):
    for _ in range(5):
        server = core.qvDAQServer(modules_emulator.host, modules_emulator.port, 6)
        daq = server.dataAcquisitionModule()
        errors = []
        stop = threading.Event()

        def hammer():
            while not stop.is_set():
                try:
                    daq.set([["grid/rows", 2], ["grid/repetitions", 1], ["level", 0.5]])
                except core.errors.CoreError as e:
                    errors.append(str(e))
                    if "removed" in str(e):
                        return

        worker = threading.Thread(target=hammer)
        worker.start()
        time.sleep(0.05)
        del server
        gc.collect()
        stop.set()
        worker.join(timeout=30)
        assert not worker.is_alive()
        assert all("removed" in e for e in errors), errors
        del daq


def test_set_of_many_values_racing_clear_on_another_thread_runs_clean(server):
    for _ in range(5):
        daq = server.dataAcquisitionModule()
        errors = []
        stop = threading.Event()

        def hammer():
            while not stop.is_set():
                try:
                    daq.set([["grid/rows", 2], ["grid/repetitions", 1], ["level", 0.5]])
                except core.errors.CoreError as e:
                    errors.append(str(e))
                    return

        worker = threading.Thread(target=hammer)
        worker.start()
        time.sleep(0.05)
        daq.clear()
        stop.set()
        worker.join(timeout=30)
        assert not worker.is_alive()
        assert all(e.startswith("Illegal handle.") for e in errors), errors


IDLE_STREAM = "/dev2/demods/0/sample"
DEMOD_SAMPLE_BYTES = 64


@pytest.mark.parametrize("factory, device, signal", [
    ("sweep", "dev2", IDLE_STREAM),
    ("dataAcquisitionModule", "dev2", IDLE_STREAM + ".x"),
    ("record", None, IDLE_STREAM),
])
def test_a_module_not_recording_takes_in_what_its_subscriptions_stream(sweeper_emulator, factory, device, signal):
    """A module subscribes at the server at once but records only once executed. Before that, what
    its subscriptions stream is taken in and dropped, never left in the socket: once the sockets of
    both ends are full, the server's sending to the module stalls, and the module's next request
    waits seconds for its reply (long enough for an execute to time out)."""
    emulator = sweeper_emulator
    emulator.control("set_node", path=IDLE_STREAM.replace("sample", "rate"), value_type=wire.DOUBLE, value=250e3)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    module = getattr(server, factory)()
    if device:
        module.set("device", device)
    module.subscribe(signal)

    def sent():
        return emulator.control("daq_generator")["streams"].get(IDLE_STREAM, {}).get("samples", 0)

    # Many times what the sockets of both ends hold (a few MB): the server sends that much only to a
    # module that reads.
    wanted = (64 << 20) // DEMOD_SAMPLE_BYTES
    deadline = time.monotonic() + 60.0
    while sent() < wanted:
        assert time.monotonic() < deadline, f"the server could send {sent()} of {wanted} samples to the module"
        time.sleep(0.1)
    module.clear()
    server.disconnect()
