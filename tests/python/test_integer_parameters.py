"""Every integer parameter of qvDAQServer takes any Python int and checks it as the number it is:
one that is no value of the parameter is refused with InvalidArgumentError (0x801F, a
ValueError), one beyond 64 bits with OverflowError; none is cut to fit. The API level has a table
of its own (test_connect_failures.py). A refused severity never starts the process log, so these
cases leave it untouched (see test_daq_server_logging.py)."""

import pytest

import vornak.core as core
from vornak.core import errors
from tests.emulator.process import EmulatorProcess

ORDER = "/dev1234/demods/0/order"
U16, U32, I32, I64 = (0, 2**16 - 1), (0, 2**32 - 1), (0, 2**31 - 1), (-(2**63), 2**63 - 1)

# name, the parameter's range, call(daq, n). Severities are the log's 32-bit numbers.
PARAMETERS = [
    ("setDebugLevel", I32, lambda daq, n: daq.setDebugLevel(n)),
    ("setDebugLevelConsole", I32, lambda daq, n: daq.setDebugLevelConsole(n)),
    ("setDebugLevelFile", I32, lambda daq, n: daq.setDebugLevelFile(n)),
    ("writeDebugLog", I32, lambda daq, n: daq.writeDebugLog(n, "refused")),
    ("discovery setDebugLevel", I32, lambda daq, n: core.qvDiscovery().setDebugLevel(n)),
    ("port", U16, lambda daq, n: core.qvDAQServer("127.0.0.1", n, 6)),
    ("port, default level", U16, lambda daq, n: core.qvDAQServer("127.0.0.1", n)),
    ("setInt", I64, lambda daq, n: daq.setInt(ORDER, n)),
    ("syncSetInt", I64, lambda daq, n: daq.syncSetInt(ORDER, n)),
    ("asyncSetInt", I64, lambda daq, n: daq.asyncSetInt(ORDER, n)),
    ("set(path, int)", I64, lambda daq, n: daq.set(ORDER, n)),
    ("set([(path, int)])", I64, lambda daq, n: daq.set([(ORDER, n)])),
    ("poll timeout", U32, lambda daq, n: daq.poll(0.01, n, 0, True)),
    ("poll flags", U32, lambda daq, n: daq.poll(0.01, 10, n, True)),
    ("pollEvent timeout", U32, lambda daq, n: daq.pollEvent(n)),
    ("listNodes flags", U32, lambda daq, n: daq.listNodes("/dev1234/demods/0", n)),
    ("listNodesJSON flags", U32, lambda daq, n: daq.listNodesJSON("/dev1234/demods/0", n)),
    ("get flags", U32, lambda daq, n: daq.get("/dev1234/demods/0", True, n)),
    ("getList flags", U32, lambda daq, n: daq.getList("/dev1234/demods/0", n)),
    ("logOn flags", U32, lambda daq, n: daq.logOn(n, "never_written.log", 2)),
    ("logOn style", U32, lambda daq, n: daq.logOn(0, "never_written.log", n)),
    ("module listNodes flags", U32, lambda daq, n: daq.dataAcquisitionModule().listNodes("*", n)),
    ("module listNodesJSON flags", U32, lambda daq, n: daq.dataAcquisitionModule().listNodesJSON("*", n)),
    ("record flags", U32, lambda daq, n: daq.record(1.0, 100, n)),
]

@pytest.fixture(scope="module")
def daq():
    """One server for the whole table: a refused call changes nothing, which each case checks."""
    running = EmulatorProcess()
    server = core.qvDAQServer(running.host, running.port, 6)
    yield server
    server.disconnect()
    running.stop()


NUMBERS = [-1, 2**31, 2**32, 2**63, 2**64, -(2**63) - 1]


def outside(limits):
    low, high = limits
    return [n for n in sorted({*NUMBERS, low - 1, high + 1}) if not low <= n <= high]


CASES = [pytest.param(call, n, id=f"{name}={n}") for name, limits, call in PARAMETERS for n in outside(limits)]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("call, number", CASES)
def test_a_number_outside_its_parameter_is_refused_never_narrowed(daq, call, number):
    daq.setInt(ORDER, 4)
    beyond_64_bits = not -(2**63) <= number < 2**64
    with pytest.raises(OverflowError if beyond_64_bits else errors.InvalidArgumentError) as refused:
        call(daq, number)
    if not beyond_64_bits:
        assert refused.value.code == 0x801F
        assert isinstance(refused.value, ValueError)
        assert str(number) in str(refused.value)
    # Nothing cut to fit reached the server.
    assert daq.getInt(ORDER) == 4


@pytest.mark.parametrize("call", [call for _, limits, call in PARAMETERS if limits == I64],
                         ids=[name for name, limits, _ in PARAMETERS if limits == I64])
def test_the_ends_of_a_value_range_reach_the_node(daq, call):
    for number in I64:
        call(daq, number)
        daq.sync()
        assert daq.getInt(ORDER) == number


@pytest.mark.parametrize("value", [1.0, "1", None], ids=["float", "str", "None"])
def test_what_is_no_integer_stays_a_type_error(daq, value):
    with pytest.raises(TypeError):
        daq.pollEvent(value)
    with pytest.raises(TypeError):
        daq.listNodes("/dev1234/demods/0", value)
