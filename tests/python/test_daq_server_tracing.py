"""Server calls are traced once debug tracing is configured."""

import re

from vornak.core import _tracing as tracing

ORDER = "/dev1234/demods/0/order"


def test_get_int_opens_a_span_with_the_default_resource_under_debug_tracing(daq):
    exporter = tracing.OstreamExporter()
    tracing.configure({"service.name": "x"}, tracing.BatchSpanProcessor(exporter, 2048, 65535, 2048),
                      debug=True)
    try:
        assert daq.getInt(ORDER) == 4
        tracing.force_flush()
        text = exporter.read_traces()
    finally:
        tracing.disable_tracing()
    blocks = re.findall(r"^\{\n(.*?)^\}\n", text, re.S | re.M)
    spans = [block for block in blocks if re.search(r"^  name\s*:\s?qvDAQServer\.getInt\(\)$", block, re.M)]
    assert len(spans) == 1
    for key in ("service.name", "service.namespace", "service.version", "service.commitHash"):
        assert re.search(rf"^    {re.escape(key)}: ", spans[0], re.M), key
