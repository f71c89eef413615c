#!/usr/bin/env python3
"""Fails when a source of src/ includes a file of a higher floor, when rooms of one floor include
each other in a circle, or when an include that names the project resolves to no file.

The floors, from the ground up, are in LAYERS below: a folder belongs to the room of its longest
prefix there ("x/*": each folder of x is a room, and the files of x itself one more), and a room
may use its own floor and every floor below, never one above. Rooms of
one floor may use each other, but never in a circle: a circle is one room that was never drawn.

Every include is read, quoted or bracketed, in sources, headers and the grammar files (`.y`,
`.l`), and resolved the way the compiler finds it: beside the including file (quoted includes
only), then in `src/`, in `include/` and in the generated mirror, whose headers stand for the
files they are generated from. Usage: check-layers.py [checkout]
"""
import os
import re
import sys

LAYERS = [
    ("foundation", 0, "exception types, result codes, value-type enumerations"),
    ("utils/*", 1, "one room a folder: files, text, numbers, FFT, statistics, push streams, the kj "
                   "event loop; the loose files are one more"),
    ("logging", 1, "log records and files, logged exceptions"),
    ("threading", 1, "worker threads"),
    ("tracing", 1, "span tracing"),
    ("nodes", 2, "node paths, node properties and node texts, which know device models"),
    ("device", 2, "device identity and discovery"),
    ("io/protocol/device/qvcom", 3, "framing of vector values"),
    ("qvInterface/qvCore", 3, "node data: nodes, waves, grids, file formats"),
    ("qvInterface/qvCore/poll", 4, "the poll pipeline"),
    ("io/protocol/session/client", 4, "the connection interface the session is built on"),
    ("qvInterface/qvCore/command_log", 4, "the command log"),
    ("qvInterface/qvCore/session", 4, "the client session and its poll commands"),
    ("qvInterface/qvCore/settings", 4, "device settings and connectivity"),
    ("modules", 4, "measurement modules"),
    ("qvAWG", 4, "the sequencer compiler"),
    ("api/mivo_compiler", 4, "the compiler entry"),
    ("qvControlSystems", 4, "control-system maths"),
    ("api/common", 5, "the session facade and the module map"),
    ("io", 5, "transports"),
    ("api/c", 6, "the C interface"),
    ("qvInterface/qvPython", 6, "the Python binding"),
]

# Headers the build generates away from their source, by the name they are included as, with
# the room they belong to. A generated header that mirrors its source's path (`.capnp.h`,
# `.pb.h`, a grammar's `_parser.hpp`) is found by GENERATED_SUFFIXES instead.
GENERATED = {
    "build_info.hpp": "foundation",  # the build's own facts, below every floor
}
GENERATED_SUFFIXES = [(".capnp.h", ".capnp"), (".grpc.pb.h", ".proto"), (".pb.h", ".proto"),
                      ("_parser.hpp", ".y"), ("_scanner.hpp", ".l")]

SOURCE = (".cpp", ".hpp", ".h", ".c", ".ipp", ".inl", ".c++", ".y", ".l")
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(path):
    """(prefix, floor) of the longest prefix of LAYERS that holds `path`, or None."""
    best = None
    for prefix, floor, _ in LAYERS:
        shelf = prefix.endswith("/*")
        if shelf:
            prefix = prefix[:-2]
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, floor)
                folders = path[len(prefix) + 1:].split("/")
                if shelf and len(folders) > 1:
                    best = (f"{prefix}/{folders[0]}", floor)
    return best


def walk(top):
    found = set()
    for folder, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), top).replace(os.sep, "/"))
    return found


class Tree:
    def __init__(self, root):
        self.src = os.path.join(root, "src")
        self.files = walk(self.src)
        self.public = walk(os.path.join(root, "include"))
        # An unresolved include that starts with one of these names the project, not the system.
        self.project_names = {p.split("/")[0] for p in self.files | self.public}

    def _in_src(self, path):
        """The file of src/ that the src-rooted `path` is, or is generated from."""
        if path in self.files:
            return path
        for header, source in GENERATED_SUFFIXES:
            stem = path[:-len(header)]
            if path.endswith(header) and stem + source in self.files:
                return stem + source
        return None

    def resolve(self, including, quote, name):
        """(file of src/ or "" for a public or system header, None), or (None, reason) when an
        include that names the project resolves nowhere."""
        candidates = [os.path.normpath(name)]
        if quote == '"':
            candidates.insert(0, os.path.normpath(os.path.join(os.path.dirname(including), name)))
        for candidate in candidates:
            candidate = candidate.replace(os.sep, "/")
            found = None if candidate.startswith("..") else self._in_src(candidate)
            if found:
                return found, None
        if name in GENERATED:
            return GENERATED[name], None
        if name in self.public:
            return "", None
        if quote == '"' or name.startswith(".") or name.split("/")[0] in self.project_names:
            return None, f"includes {quote}{name}, which resolves to no file of src/ or include/"
        return "", None


def check(root):
    tree = Tree(root)
    failures = []
    arrows = {}  # (room, room) of one floor -> the first include that draws it
    for path in sorted(f for f in tree.files if f.endswith(SOURCE)):
        here = room_of(path)
        if here is None:
            failures.append(f"{path}: in no room; add its folder to scripts/check-layers.py")
            continue
        with open(os.path.join(tree.src, path), errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target, reason = tree.resolve(path, match.group(1), match.group(2))
                if target is None:
                    failures.append(f"{path}:{number}: {reason}")
                    continue
                there = room_of(target) if target else None
                if there is None or there[0] == here[0]:
                    continue
                if there[1] > here[1]:
                    failures.append(f"{path}:{number}: includes {target} "
                                    f"({there[0]}, a higher floor than {here[0]})")
                elif there[1] == here[1]:
                    arrows.setdefault((here[0], there[0]), f"{path}:{number}")
    for circle in circles(arrows):
        drawn = "".join(f"\n  {arrows[(a, b)]}: {a} -> {b}"
                        for a in circle for b in circle if (a, b) in arrows)
        failures.append(f"rooms of one floor include each other in a circle: "
                        f"{', '.join(circle)}{drawn}")
    return failures


def circles(arrows):
    """The strongly connected sets of more than one room (Tarjan's algorithm), each sorted."""
    graph = {}
    for a, b in arrows:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(room):
        index[room] = low[room] = len(index)
        stack.append(room)
        on_stack.add(room)
        for other in graph[room]:
            if other not in index:
                visit(other)
                low[room] = min(low[room], low[other])
            elif other in on_stack:
                low[room] = min(low[room], index[other])
        if low[room] == index[room]:
            members = []
            while not members or members[-1] != room:
                members.append(stack.pop())
                on_stack.discard(members[-1])
            if len(members) > 1:
                found.append(sorted(members))

    for room in sorted(graph):
        if room not in index:
            visit(room)
    return sorted(found)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "..")
    failures = check(root)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
