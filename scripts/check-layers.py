#!/usr/bin/env python3
"""Fails when a source file includes a file of a higher layer.

The layers, from the ground up: the foundation; the services every room uses; device identity;
node data; the client session (with the modules and the compiler beside it); the transports; the
front ends. A folder belongs to the layer of its longest prefix below. Rooms of one layer may use
each other; a room may use every layer below its own, never one above.
"""
import os
import re
import sys

LAYERS = [
    ("foundation", 0, "exception types, result codes, value-type enumerations"),
    ("logging", 1, "log records and files"),
    ("threading", 1, "worker threads and the event loop"),
    ("tracing", 1, "span tracing"),
    ("utils", 1, "files, kj helpers, FFT, statistics, numbers, text"),
    ("nodes", 2, "node paths and properties, which know device models and families"),
    ("device", 2, "device identity and discovery"),
    ("io/protocol/device/qvcom", 3, "framing of vector values"),
    ("qvInterface/qvCore", 3, "node data: nodes, waves, grids, file formats"),
    ("qvInterface/qvCore/session", 4, "the client session"),
    ("qvInterface/qvCore/settings", 4, "device settings and connectivity"),
    ("qvInterface/qvCore/client_session", 4, "the client session's requests"),
    ("qvInterface/qvCore/commands", 4, "poll commands"),
    ("qvInterface/qvCore/command_log", 4, "the command log"),
    ("qvInterface/qvCore/poll", 4, "the poll pipeline"),
    ("io/protocol/session/client", 4, "the blocking connection interface"),
    ("api/common", 4, "the session facade and node paths"),
    ("api/mivo_compiler", 4, "the compiler entry"),
    ("modules", 4, "measurement modules"),
    ("qvAWG", 4, "the sequencer compiler"),
    ("qvControlSystems", 4, "control-system maths"),
    ("io", 5, "transports"),
    ("api/c", 6, "the C interface"),
    ("qvInterface/qvPython", 6, "the Python binding"),
]

# Arrows that stay, each with its reason.
ALLOWED = {
    ("io/protocol/session/client/client_connection_factory.cpp",
     "io/protocol/session/binmsg/BinmsgConnection.hpp"):
        "the factory is where the session picks a transport by protocol version",
    ("io/protocol/session/client/client_connection_factory.cpp",
     "io/protocol/session/client-async/async_client_connection_factory.hpp"):
        "the factory is where the session picks a transport by protocol version",
    ("io/protocol/session/client/execution_flow.cpp", "io/session/ClientSocket.hpp"):
        "the blocking flow waits on the socket of the transport it is handed",
}

SOURCE = (".cpp", ".hpp", ".h", ".c", ".ipp", ".inl", ".c++")
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    best = None
    for prefix, layer, _ in LAYERS:
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, layer)
    return best


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    files = set()
    for folder, _, names in os.walk(src):
        for name in names:
            files.add(os.path.relpath(os.path.join(folder, name), src))
    failures = []
    for path in sorted(f for f in files if f.endswith(SOURCE)):
        here = layer_of(path)
        if here is None:
            failures.append(f"{path}: in no layer; add its folder to scripts/check-layers.py")
            continue
        with open(os.path.join(src, path), errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in files:
                    continue
                there = layer_of(match.group(1))
                if there and there[1] > here[1] and (path, match.group(1)) not in ALLOWED:
                    failures.append(f"{path}:{number}: includes {match.group(1)} "
                                    f"({there[0]}, a higher layer than {here[0]})")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
