import base64
import json
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import vornak.core as core
from vornak.core import _tracing as tracing
from tests.python.fresh_interpreter import run_fresh_interpreter
from tests.python.span_text import parse_spans

ROOT = Path(__file__).resolve().parents[2]


def configure_text_export(resource=None, **kwargs):
    """Configures tracing into a fresh text exporter; spans leave it only on force_flush."""
    exporter = tracing.OstreamExporter()
    processor = tracing.BatchSpanProcessor(exporter, 2048, 65535, 2048)
    tracing.configure({"service.name": "x"} if resource is None else resource, processor, **kwargs)
    return exporter


def flushed_spans(exporter):
    tracing.force_flush()
    return {span["name"]: span for span in parse_spans(exporter.read_traces())}


def test_submodule_is_importable_by_full_name_with_its_documented_names():
    import vornak.core._tracing as by_name

    assert by_name is core._core._tracing
    assert sys.modules["vornak.core._tracing"] is by_name
    assert tracing.__doc__ == "Tracing module."
    assert tracing.NoopSpan.__doc__ == tracing.TelemetrySpan.__doc__ == "TelemetrySpan class."
    assert tracing.NoopTracer.__doc__ == tracing.TelemetryTracer.__doc__ == "TelemetryTracer class."
    assert tracing.Span.__doc__ == "Span interface."
    assert tracing.OstreamExporter.read_traces.__doc__.endswith("Read trace data.\n")
    assert issubclass(tracing.GrpcExporter, tracing.SpanExporter)
    assert issubclass(tracing.BatchSpanProcessor, tracing.SpanProcessor)
    assert issubclass(tracing.TelemetrySpan, tracing.Span)


def test_before_configure_every_tracer_hands_out_the_one_noop_span_and_switches_do_nothing():
    out = run_fresh_interpreter(
        """
        from vornak.core import _tracing as t
        for switch in (t.enable_tracing, t.disable_tracing, t.force_flush, t.shutdown):
            switch()
        tracer = t.get_tracer("t", "1.0")
        assert type(tracer) is t.NoopTracer
        assert t.get_tracer("other") is tracer
        span = tracer.start_span("s")
        assert type(span) is t.NoopSpan
        assert tracer.start_span("s", {"k": 1}) is span
        assert tracer.start_span("s", span) is span
        assert tracer.get_current_span() is span
        assert t.TelemetryTracer("direct").start_span("s") is span
        with span as entered:
            assert entered is span
            span.set_attribute("k", 1)
            span.add_event("e")
            span.register_error("x")
        span.end()
        print("ok")
        """
    ).stdout
    assert out == "ok\n"


def test_configured_span_reaches_the_text_exporter_on_force_flush():
    exporter = tracing.OstreamExporter()
    tracing.configure({"service.name": "x"}, tracing.BatchSpanProcessor(exporter, 2048, 5000, 512))
    tracer = tracing.get_tracer("t")
    assert type(tracer) is tracing.TelemetryTracer
    tracer.start_span("s").end()
    tracing.force_flush()

    (span,) = parse_spans(exporter.read_traces())
    assert span["name"] == "s"
    assert span["scope"] == "t"
    assert span["status"] == "Unset"
    assert re.fullmatch(r"[0-9a-f]{32}", span["trace_id"])
    assert re.fullmatch(r"[0-9a-f]{16}", span["span_id"])
    assert span["resource"]["service.name"] == "x"


def test_resource_keeps_str_keyed_convertible_entries_and_debug_leaves_it_alone():
    exporter = configure_text_export(
        {"service.name": "svc", "n": 3, "ok": True, "f": 0.5, 7: "int key", "none": None},
        debug=True,
        merge_attributes=True,
    )
    tracing.get_tracer("t").start_span("s").end()
    resource = flushed_spans(exporter)["s"]["resource"]
    assert {k: resource[k] for k in ("service.name", "n", "ok", "f")} == {
        "service.name": "svc",
        "n": "3",
        "ok": "true",
        "f": "0.5",
    }
    assert "none" not in resource and "7" not in resource
    assert "service.commitHash" not in resource

    with pytest.raises(RuntimeError):
        tracing.configure({"n": 2**63}, tracing.BatchSpanProcessor(exporter, 1, 0, 1))


def test_span_attributes_convert_by_python_type_and_skip_other_values():
    exporter = configure_text_export()
    span = tracing.get_tracer("t").start_span("s", {"from_dict": 1, 2: "skipped"})
    for name, value in [
        ("text", "héllo"),
        ("flag", True),
        ("integer", -7),
        ("big", 2**63 - 1),
        ("real", 1.5),
        ("none", None),
        ("list", [1]),
        ("dict", {"a": 1}),
    ]:
        span.set_attribute(name, value)
    with pytest.raises(RuntimeError):
        span.set_attribute("too_big", 2**63)
    with pytest.raises(UnicodeEncodeError):
        span.set_attribute("lone_surrogate", "\ud800")
    span.end()

    assert flushed_spans(exporter)["s"]["attributes"] == {
        "from_dict": "1",
        "text": "héllo",
        "flag": "true",
        "integer": "-7",
        "big": str(2**63 - 1),
        "real": "1.5",
    }


def test_events_come_with_and_without_attributes():
    exporter = configure_text_export()
    span = tracing.get_tracer("t").start_span("s")
    span.add_event("plain")
    span.add_event("with", {"k": 1})
    span.end()
    tracing.force_flush()
    text = exporter.read_traces()
    assert parse_spans(text)[0]["events"] == ["plain", "with"]
    assert re.search(r"name      : with\n.*\n      attributes:\n        k: 1\n", text)


def test_with_block_that_raises_records_the_traceback_ends_the_span_and_reraises():
    exporter = configure_text_export()
    tracer = tracing.get_tracer("t")
    error = ValueError("bad value")
    span = tracer.start_span("failing")
    with pytest.raises(ValueError) as raised:
        with span as entered:
            assert entered is span
            raise error
    assert raised.value is error
    with tracer.start_span("fine"):
        pass
    marked = tracer.start_span("marked")
    marked.register_error("x")
    marked.end()

    spans = flushed_spans(exporter)
    assert spans["failing"]["status"] == "Error"
    assert spans["failing"]["description"].startswith("Traceback (most recent call last):")
    assert "ValueError: bad value" in spans["failing"]["description"]
    assert spans["fine"]["status"] == "Unset"
    assert (spans["marked"]["status"], spans["marked"]["description"]) == ("Error", "x")
    # Ended and deactivated: a new span is a root again.
    tracer.start_span("after").end()
    assert flushed_spans(exporter)["after"]["parent_span_id"] == "0" * 16


def test_parents_come_from_the_active_span_of_the_thread_or_an_explicit_span():
    exporter = configure_text_export()
    tracer = tracing.get_tracer("t")
    from_thread = []
    with tracer.start_span("outer") as outer:
        tracer.start_span("child").end()
        noop_parent = tracing.NoopTracer("n").start_span("n")
        tracer.start_span("noop parent", noop_parent).end()
        thread = threading.Thread(target=lambda: from_thread.append(tracer.start_span("thread")))
        thread.start()
        thread.join()
        from_thread[0].end()
    tracer.start_span("explicit", {}, outer).end()
    tracer.start_span("root").end()

    spans = flushed_spans(exporter)
    outer_id = spans["outer"]["span_id"]
    assert spans["child"]["parent_span_id"] == outer_id
    assert spans["child"]["trace_id"] == spans["outer"]["trace_id"]
    assert spans["noop parent"]["parent_span_id"] == outer_id
    assert spans["explicit"]["parent_span_id"] == outer_id
    assert spans["thread"]["parent_span_id"] == "0" * 16
    assert spans["root"]["parent_span_id"] == "0" * 16


def test_current_span_wraps_the_active_span():
    exporter = configure_text_export()
    tracer = tracing.get_tracer("t")
    with tracer.start_span("outer"):
        current = tracer.get_current_span()
        assert type(current) is tracing.TelemetrySpan
        current.set_attribute("via", "current")
        current.end()
    spans = flushed_spans(exporter)
    assert spans["outer"]["attributes"] == {"via": "current"}


def test_tracer_kind_is_fixed_when_get_tracer_is_called():
    exporter = configure_text_export()
    telemetry = tracing.get_tracer("t")
    tracing.disable_tracing()
    noop = tracing.get_tracer("t")
    assert type(noop) is tracing.NoopTracer
    assert type(telemetry.start_span("while disabled")) is tracing.NoopSpan

    tracing.enable_tracing()
    assert type(noop.start_span("noop stays noop")) is tracing.NoopSpan
    telemetry.start_span("enabled again").end()
    assert list(flushed_spans(exporter)) == ["enabled again"]


def test_shutdown_exports_pending_spans_disables_tracing_and_repeats_harmlessly():
    exporter = configure_text_export()
    tracer = tracing.get_tracer("t")
    tracer.start_span("pending").end()
    tracing.shutdown()
    assert "pending" in exporter.read_traces()
    assert type(tracer.start_span("after")) is tracing.NoopSpan
    tracing.shutdown()
    tracing.force_flush()

    exporter.clear_traces()
    assert exporter.read_traces() == ""


def test_clear_traces_keeps_only_text_written_afterwards():
    exporter = configure_text_export()
    tracer = tracing.get_tracer("t")
    tracer.start_span("first").end()
    tracing.force_flush()
    exporter.clear_traces()
    tracer.start_span("second").end()
    assert list(flushed_spans(exporter)) == ["second"]


@pytest.mark.parametrize(
    "call",
    [
        lambda e, p: tracing.BatchSpanProcessor(e, 70000, 5000, 512),
        lambda e, p: tracing.BatchSpanProcessor(e, 2048, -1, 512),
        lambda e, p: tracing.BatchSpanProcessor(e, 2048, 5000, 1.5),
        lambda e, p: tracing.BatchSpanProcessor(None, 2048, 5000, 512),
        lambda e, p: tracing.GrpcExporter("h", 65536),
        lambda e, p: tracing.GrpcExporter("h", -1),
        lambda e, p: tracing.configure([], p),
        lambda e, p: tracing.configure({}, e),
        lambda e, p: tracing.configure({}, None),
        lambda e, p: tracing.configure(resource={}, processor=p),
        lambda e, p: tracing.SpanExporter(),
        lambda e, p: tracing.SpanProcessor(),
        lambda e, p: tracing.Span(),
        lambda e, p: tracing.NoopSpan(),
        lambda e, p: tracing.TelemetrySpan(),
    ],
)
def test_binding_rejects_wrong_arguments_with_type_error(call):
    exporter = tracing.OstreamExporter()
    processor = tracing.BatchSpanProcessor(exporter, 1, 0, 1)
    with pytest.raises(TypeError):
        call(exporter, processor)


def test_binding_accepts_the_edges_of_its_argument_ranges():
    tracing.GrpcExporter("h", 65535)
    tracing.GrpcExporter("h", 0)
    exporter = tracing.OstreamExporter()
    tracing.configure(resource={}, exporter=tracing.BatchSpanProcessor(exporter, 0, 0, 65535))
    tracing.get_tracer("t").start_span("edge").end()
    assert "edge" in flushed_spans(exporter)


@pytest.fixture(scope="module")
def collector(tmp_path_factory):
    protoc = shutil.which("protoc")
    if protoc is None:
        pytest.fail("protoc is missing; scripts/setup.sh installs it")
    descriptors = tmp_path_factory.mktemp("otlp") / "otlp.pb"
    subprocess.run(
        [protoc, f"-I{ROOT / 'src'}", "--include_imports", f"--descriptor_set_out={descriptors}",
         str(ROOT / "src/tracing/otlp/proto/trace_service.proto")],
        check=True,
    )
    process = subprocess.Popen(
        [sys.executable, str(Path(__file__).with_name("otlp_collector.py")), str(descriptors)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in process.stdout], daemon=True).start()
    # The bound only keeps a broken collector from hanging the run.
    port = int(lines.get(timeout=60).split()[1])
    yield port, lines
    process.stdin.close()
    process.wait(timeout=60)


def test_grpc_exporter_delivers_spans_to_an_otlp_collector(collector):
    port, lines = collector
    tracing.configure({"service.name": "x"}, tracing.BatchSpanProcessor(
        tracing.GrpcExporter("127.0.0.1", port), 2048, 5000, 512))
    tracer = tracing.get_tracer("t", "1.0")
    with tracer.start_span("s", {"n": 5, "ok": True, "r": 0.25, "text": "v"}) as s:
        s.add_event("e", {"k": "w"})
        tracer.start_span("child").end()
        s.register_error("broken")
    tracing.force_flush()

    request = json.loads(lines.get(timeout=60))
    (resource_spans,) = request["resourceSpans"]
    resource = {a["key"]: a["value"] for a in resource_spans["resource"]["attributes"]}
    assert resource["service.name"] == {"stringValue": "x"}
    (scope_spans,) = resource_spans["scopeSpans"]
    assert scope_spans["scope"] == {"name": "t", "version": "1.0"}
    spans = {span["name"]: span for span in scope_spans["spans"]}
    assert set(spans) == {"s", "child"}

    s, child = spans["s"], spans["child"]
    assert len(base64.b64decode(s["traceId"])) == 16
    assert len(base64.b64decode(s["spanId"])) == 8
    assert "parentSpanId" not in s
    assert child["parentSpanId"] == s["spanId"] and child["traceId"] == s["traceId"]
    assert s["kind"] == "SPAN_KIND_INTERNAL"
    assert int(s["startTimeUnixNano"]) <= int(child["startTimeUnixNano"])
    assert int(child["endTimeUnixNano"]) <= int(s["endTimeUnixNano"])
    assert {a["key"]: a["value"] for a in s["attributes"]} == {
        "n": {"intValue": "5"},
        "ok": {"boolValue": True},
        "r": {"doubleValue": 0.25},
        "text": {"stringValue": "v"},
    }
    (event,) = s["events"]
    assert event["name"] == "e"
    assert event["attributes"] == [{"key": "k", "value": {"stringValue": "w"}}]
    assert s["status"] == {"code": "STATUS_CODE_ERROR", "message": "broken"}


def test_unreachable_collector_costs_the_spans_but_raises_nothing():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
    tracing.configure({}, tracing.BatchSpanProcessor(
        tracing.GrpcExporter("127.0.0.1", closed_port), 2048, 5000, 512))
    tracing.get_tracer("t").start_span("lost").end()
    tracing.force_flush()
    tracing.shutdown()
