"""One server object used from several Python threads at once: module objects reach the session
through the same call lock as the server's own methods, so module calls on one thread and
disconnect()/connect() on another follow one another instead of racing on the module map."""

import pytest

import vornak.core as core
from tests.python.daq_fixture import SAMPLE, modules_emulator, server  # noqa: F401 (fixtures)
from tests.python.fresh_interpreter import run_fresh_interpreter

# Runs in an interpreter of its own: a crash there fails the test instead of ending pytest.
MODULES_AGAINST_RECONNECTS = """
    import sys, threading, time
    import vornak.core as core

    host, port, seconds, sample = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    daq = core.qvDAQServer(host, port, 6)
    stop = threading.Event()
    counts = {"module rounds": 0, "module calls that worked": 0, "reconnects": 0}
    unexpected = []

    def step(call, *args):
        try:
            call(*args)
            counts["module calls that worked"] += 1
        except core.errors.CoreError:
            pass  # the connection went away between two calls: refused, never a crash

    def modules():
        try:
            while not stop.is_set():
                try:
                    m = daq.dataAcquisitionModule()
                except core.errors.ConnectionError:
                    continue  # asked while the server was disconnected
                step(m.set, "device", "dev1234")
                step(m.set, "grid/cols", 20)
                step(m.subscribe, sample + ".x")
                step(m.execute)
                step(m.read, True)
                step(m.progress)
                step(m.finish)
                step(m.clear)
                counts["module rounds"] += 1
        except BaseException as error:  # anything else is a fault
            unexpected.append(repr(error))

    def reconnects():
        try:
            while not stop.is_set():
                daq.disconnect()
                daq.connect()
                counts["reconnects"] += 1
        except BaseException as error:
            unexpected.append(repr(error))

    threads = [threading.Thread(target=modules), threading.Thread(target=reconnects)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join(60)
        assert not t.is_alive(), "a thread hangs"
    assert not unexpected, unexpected
    print(counts)
    assert counts["module rounds"] > 0 and counts["reconnects"] > 0, counts
"""


def test_module_calls_and_reconnects_on_two_threads_run_for_30_s_without_a_crash(modules_emulator):
    done = run_fresh_interpreter(MODULES_AGAINST_RECONNECTS, modules_emulator.host, modules_emulator.port, 30,
                                 SAMPLE, timeout=180)
    assert "module rounds" in done.stdout


def test_calls_that_need_the_server_raise_connection_error_after_disconnect(server):
    module = server.dataAcquisitionModule()
    server.disconnect()
    calls = [
        ("dataAcquisitionModule", server.dataAcquisitionModule),
        ("getConnectionAPILevel", server.getConnectionAPILevel),
        ("execute", module.execute),
        ("subscribe", lambda: module.subscribe(SAMPLE + ".x")),
        ("set", lambda: module.set("device", "dev1234")),
        ("getInt", lambda: server.getInt("/dev1234/demods/0/enable")),
    ]
    for name, call in calls:
        with pytest.raises(core.errors.ConnectionError) as raised:
            call()
            pytest.fail(name)
        # The class's own text first, then what the user needs.
        assert str(raised.value).startswith(
            "QVAPIConnectionException with status code: 32780. Connection invalid. "), name
        assert "explicitly disconnected" in str(raised.value), name
        assert raised.value.code == 0x800C, name
    server.connect()
    assert server.getConnectionAPILevel() == 6
    fresh = server.dataAcquisitionModule()
    fresh.set("device", "dev1234")
    assert fresh.getString("device") == "dev1234"
    fresh.clear()
