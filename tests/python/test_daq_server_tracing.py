"""Server calls are traced once tracing is configured: which methods open a span, and how."""

import pytest

from vornak.core import _tracing as tracing
from tests.python.span_text import parse_spans

ORDER = "/dev1234/demods/0/order"
SERIAL = "/dev1234/features/serial"


@pytest.fixture
def exporter():
    exporter = tracing.OstreamExporter()
    tracing.configure({"service.name": "x"}, tracing.BatchSpanProcessor(exporter, 2048, 65535, 2048), debug=True)
    yield exporter
    tracing.disable_tracing()


def spans_of(exporter, call, daq):
    tracing.force_flush()
    exporter.read_traces()  # drops what the fixtures' own calls exported
    call(daq)
    tracing.force_flush()
    return parse_spans(exporter.read_traces())


def test_get_int_opens_a_span_with_the_default_resource_under_debug_tracing(daq, exporter):
    spans = spans_of(exporter, lambda d: d.getInt(ORDER), daq)
    assert [span["name"] for span in spans] == ["qvDAQServer.getInt()"]
    for key in ("service.name", "service.namespace", "service.version", "service.commitHash"):
        assert key in spans[0]["resource"], key


@pytest.mark.parametrize(
    "call, names",
    [
        (lambda d: d.sync(), ["qvDAQServer.sync()"]),
        (lambda d: d.flush(), ["qvDAQServer.flush()"]),
        (lambda d: d.getStringUnicode(SERIAL), ["qvDAQServer.getString()"]),
        (lambda d: d.getDIO("/dev1234/dios/0/input"), ["qvDAQServer.getDIO()"]),
        (lambda d: d.listNodesJSON(ORDER), ["qvDAQServer.listNodesJSON()"]),
        (lambda d: d.connectDevice("dev1234", "1GbE"), ["qvDAQServer.connectDevice()"]),
        (lambda d: d.get(ORDER), ["qvDAQServer.get()"]),
        (lambda d: d.poll(0, 0), ["qvDAQServer.poll()"]),
        (lambda d: d.asyncSetInt(ORDER, 3), []),
        (lambda d: d.pollEvent(0), []),
        (lambda d: d.getList(ORDER), []),
        (lambda d: d.help(ORDER), []),
        (lambda d: d.update(), []),
        (lambda d: d.setDeprecated([(ORDER, 3)]), []),
    ],
)
@pytest.mark.filterwarnings("ignore:getList:DeprecationWarning")
def test_methods_open_the_span_named_after_them_or_none(daq, exporter, call, names):
    assert [span["name"] for span in spans_of(exporter, call, daq)] == names


def test_set_of_one_value_nests_the_span_of_the_typed_setter(daq, exporter):
    spans = {span["name"]: span for span in spans_of(exporter, lambda d: d.set(ORDER, 3), daq)}
    assert set(spans) == {"qvDAQServer.set()", "qvDAQServer.setInt()"}
    assert spans["qvDAQServer.setInt()"]["parent_span_id"] == spans["qvDAQServer.set()"]["span_id"]
    assert spans["qvDAQServer.setInt()"]["trace_id"] == spans["qvDAQServer.set()"]["trace_id"]
