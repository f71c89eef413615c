"""
Tracing module.
"""
from __future__ import annotations
import typing
class SpanExporter:
    """
    Span exporter interface.
    """
class GrpcExporter(SpanExporter):
    """
    gRPC span exporter.
    """
    def __init__(self, host: str, port: int) -> None:
        ...
class OstreamExporter(SpanExporter):
    """
    OS stream exporter.
    """
    def __init__(self) -> None:
        ...
    def clear_traces(self) -> None:
        """
        Clear trace data.
        """
    def read_traces(self) -> str:
        """
        Read trace data.
        """
class SpanProcessor:
    """
    Span processor interface.
    """
class BatchSpanProcessor(SpanProcessor):
    """
    Batch span processor.
    """
    def __init__(self, exporter: SpanExporter, num_spans: int, export_delay_millis: int, max_batch_size: int) -> None:
        ...
class Span:
    """
    Span interface.
    """
class NoopSpan(Span):
    """
    TelemetrySpan class.
    """
    def __enter__(self) -> typing.Any:
        """
        Enter
        """
    def __exit__(self, arg0: typing.Any, arg1: typing.Any, arg2: typing.Any) -> None:
        """
        Exit
        """
    @typing.overload
    def add_event(self, arg0: str) -> None:
        """
        Add event to the span.
        """
    @typing.overload
    def add_event(self, arg0: str, arg1: dict) -> None:
        """
        Add event to the span.
        """
    def end(self) -> None:
        ...
    def register_error(self, message: str) -> None:
        """
        Register error to span.
        """
    def set_attribute(self, name: str, value: typing.Any) -> None:
        """
        Set span attribute.
        """
class TelemetrySpan(Span):
    """
    TelemetrySpan class.
    """
    def __enter__(self) -> typing.Any:
        """
        Enter
        """
    def __exit__(self, arg0: typing.Any, arg1: typing.Any, arg2: typing.Any) -> None:
        """
        Exit
        """
    @typing.overload
    def add_event(self, arg0: str) -> None:
        """
        Add event to the span.
        """
    @typing.overload
    def add_event(self, arg0: str, arg1: dict) -> None:
        """
        Add event to the span.
        """
    def end(self) -> None:
        ...
    def register_error(self, message: str) -> None:
        """
        Register error to span.
        """
    def set_attribute(self, name: str, value: typing.Any) -> None:
        """
        Set span attribute.
        """
class NoopTracer:
    """
    TelemetryTracer class.
    """
    @typing.overload
    def __init__(self, name: str) -> None:
        ...
    @typing.overload
    def __init__(self, name: str, version: str) -> None:
        ...
    def get_current_span(self) -> Span:
        """
        Get current active span.
        """
    @typing.overload
    def start_span(self, arg0: str) -> Span:
        """
        Start span.
        """
    @typing.overload
    def start_span(self, arg0: str, arg1: dict) -> Span:
        """
        Start span.
        """
    @typing.overload
    def start_span(self, arg0: str, arg1: Span) -> Span:
        """
        Start span.
        """
    @typing.overload
    def start_span(self, arg0: str, arg1: dict, arg2: Span) -> Span:
        """
        Start span.
        """
class TelemetryTracer:
    """
    TelemetryTracer class.
    """
    @typing.overload
    def __init__(self, name: str) -> None:
        ...
    @typing.overload
    def __init__(self, name: str, version: str) -> None:
        ...
    def get_current_span(self) -> Span:
        """
        Get current active span.
        """
    @typing.overload
    def start_span(self, arg0: str) -> Span:
        """
        Start span.
        """
    @typing.overload
    def start_span(self, arg0: str, arg1: dict) -> Span:
        """
        Start span.
        """
    @typing.overload
    def start_span(self, arg0: str, arg1: Span) -> Span:
        """
        Start span.
        """
    @typing.overload
    def start_span(self, arg0: str, arg1: dict, arg2: Span) -> Span:
        """
        Start span.
        """
def configure(resource: dict, exporter: SpanProcessor, debug: bool = False, merge_attributes: bool = False) -> None:
    ...
def disable_tracing() -> None:
    ...
def enable_tracing() -> None:
    ...
def force_flush() -> None:
    ...
def get_tracer(name: str, version: str = '') -> typing.Any:
    ...
def shutdown() -> None:
    ...
