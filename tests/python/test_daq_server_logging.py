"""qvDAQServer's logging methods. The process log is process-wide, so every case that starts it
runs in an interpreter of its own and leaves the test process's log untouched."""

from tests.python.fresh_interpreter import run_fresh_interpreter

ORDER = "/dev1234/demods/0/order"


def test_log_levels_filter_the_console_and_the_file_separately(emulator, tmp_path):
    done = run_fresh_interpreter(
        """
        import sys
        import vornak.core as core

        host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
        daq = core.qvDAQServer(host, port, 6)
        daq.writeDebugLog(5, "written before the log starts")
        daq.setDebugLogpath(folder)
        assert daq.getDebugLogpath() == folder, daq.getDebugLogpath()
        daq.setDebugLevel(4)
        daq.setDebugLevel(4)
        daq.writeDebugLog(0, "below the level")
        daq.writeDebugLog(5, "an error record")
        daq.setDebugLevelFile(5)
        daq.writeDebugLog(4, "a warning for the console only")
        """,
        emulator.host, emulator.port, tmp_path)

    files = list(tmp_path.glob("*.log"))
    assert [f.name.startswith("qvPython_") for f in files] == [True], "the log starts once"
    logged = files[0].read_text()
    assert "an error record" in logged
    for absent in ("below the level", "a warning for the console only", "written before the log starts"):
        assert absent not in logged
    assert "an error record" in done.stderr
    assert "a warning for the console only" in done.stderr
    assert "below the level" not in done.stderr


def test_nested_result_names_the_node_it_drops_below_which_nodes_lie(emulator, tmp_path):
    for path, value in (("/dev1234/x", 1.5), ("/dev1234/x/y", 2.5)):
        emulator.control("set_node", path=path, value_type=1, value=value)
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = run_fresh_interpreter(
        """
        import sys
        import vornak.core as core

        daq = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        daq.setDebugLogpath(sys.argv[3])
        daq.setDebugLevel(4)
        nested = daq.get("/dev1234/x", False, 0)
        assert list(nested["dev1234"]["x"]) == ["y"], nested
        assert nested["dev1234"]["x"]["y"].tolist() == [2.5], nested
        """,
        emulator.host, emulator.port, tmp_path)

    assert "Node /dev1234/x is dropped from the nested result" in done.stderr


def test_command_log_records_calls_between_log_on_and_log_off(daq, tmp_path):
    script = tmp_path / "commands.py"
    daq.logOn(0xFFFFFFFF, str(script))
    daq.setInt(ORDER, 5)
    daq.logOff()
    daq.setInt(ORDER, 6)

    text = script.read_text()
    assert f"daq.setInt('{ORDER}', 5)" in text
    assert f"'{ORDER}', 6" not in text
