"""A minimal OTLP/gRPC trace collector for the tests, run as its own process.

Serves the trace export service on 127.0.0.1 at a free port, prints "port N" once it listens,
then one line of JSON per export request it receives. The request is decoded with the Python
protobuf runtime from the protocol definitions (a descriptor set made by protoc), not by the
library under test. Exits when its standard input closes.

Usage: otlp_collector.py DESCRIPTOR_SET
"""
import sys
from concurrent import futures

import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory

SERVICE = "opentelemetry.proto.collector.trace.v1.TraceService"


def message_classes(descriptor_set_path):
    with open(descriptor_set_path, "rb") as f:
        files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for proto in files.file:
        pool.Add(proto)
    prefix = "opentelemetry.proto.collector.trace.v1."
    return tuple(
        message_factory.GetMessageClass(pool.FindMessageTypeByName(prefix + name))
        for name in ("ExportTraceServiceRequest", "ExportTraceServiceResponse")
    )


def main():
    request_class, response_class = message_classes(sys.argv[1])

    def export(request, context):
        print(json_format.MessageToJson(request, indent=None), flush=True)
        return response_class()

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=2))
    handler = grpc.unary_unary_rpc_method_handler(
        export,
        request_deserializer=request_class.FromString,
        response_serializer=response_class.SerializeToString,
    )
    server.add_generic_rpc_handlers(
        (grpc.method_handlers_generic_handler(SERVICE, {"Export": handler}),)
    )
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(f"port {port}", flush=True)
    sys.stdin.read()
    server.stop(0)


if __name__ == "__main__":
    main()
