#!/usr/bin/env python3
"""Fails when a file of src/ uses a file of a higher floor, when rooms of one floor use each other
in a circle, or when an include that names the project resolves to no file.

The floors, from the ground up, are in LAYERS below: a folder belongs to the room of its longest
prefix there ("x/*": each folder of x is a room, and the files of x itself one more; a room named
on its own inside such a shelf keeps its floor; "x/{a,b}": one room of the folders x/a and x/b),
and a room may use its own floor and every floor below, never one above; a floor may be a
fraction (4.5 lies between 4 and 5). Rooms of one floor may use each other, but never in a
circle: a circle is one room that was never drawn. The headers of include/ have rooms too
(PUBLIC).

Two checks apply this one rule:
- By default, the includes as written: every include directive, quoted or bracketed, of the
  sources, headers and grammar files of src/, of the headers of include/ and of every file that
  one of them includes, whatever its extension; read as the preprocessor reads it (continued
  lines joined, comments dropped, `%:` for `#`, `#include_next` alike) and resolved the way the
  compiler finds it: beside the including file (quoted includes only), then in src/, in include/
  and in the generated mirror, whose files stand for those they are generated from. An include
  through a macro fails: only the compiler follows it.
- With --deps BUILD, what the compiler read: the dependency lists that ninja keeps of the objects
  of the build tree BUILD (`ninja -t deps`; run it after a build). A source of src/, or a file
  generated from one, may depend only on files of its own floor and below; the system's files
  have no floor. A batch (one object of many sources, cmake/Batches.cmake) charges a header to
  the first of its sources that reads it.

The include check also refuses a static made as `= *new T(...)` in src/: a static that must
outlive the program's end is made by neverDestroyed (foundation/never_destroyed.hpp), which says
why, or is constexpr data when it needs no construction.

Usage: check-layers.py [--deps BUILD] [checkout]
"""
import argparse
import os
import re
import subprocess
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
    ("qvInterface/qvCore/*", 3, "one room a folder"),
    ("qvInterface/qvCore/{nodes,waves}", 3, "node data: the nodes, with their grids, and the waves "
                                            "and vectors, which the node factory knows"),
    ("qvInterface/qvCore/grids", 3.3, "triggers and the signals they watch"),
    ("qvInterface/qvCore/files", 3.5, "the file formats"),
    ("qvInterface/qvCore/poll", 4, "the poll pipeline"),
    ("io/protocol/session/client", 4, "the connection interface the session is built on"),
    ("qvInterface/qvCore/command_log", 4, "the command log"),
    ("qvInterface/qvCore/session", 4, "the client session and its poll commands"),
    ("qvInterface/qvCore/settings", 4, "device settings and connectivity"),
    ("modules/common", 4, "the module framework"),
    ("modules/triggers", 4, "the trigger engine of the data acquisition and the recorder"),
    ("modules/*", 4.5, "one room a module"),
    ("modules/factory", 4.7, "the module factory, which knows every module"),
    ("qvAWG", 4, "the sequencer compiler's device descriptions and utilities"),
    ("qvAWG/qvAWGCompilerLib/*", 4.5, "the sequencer compiler, a room a stage; its loose files are "
                                      "the evaluator and the driver that runs the stages"),
    ("qvAWG/qvAWGCompilerLib/base", 4.1, "the values the stages share: types, evaluation "
                                         "results, instruction records, prefetch-tree nodes, "
                                         "waves"),
    ("qvAWG/qvAWGCompilerLib/parser", 4.2, "scanner, parser and syntax tree"),
    ("qvAWG/qvAWGCompilerLib/elf", 4.2, "the ELF image, read and written"),
    ("qvAWG/qvAWGCompilerLib/nodemaps", 4.2, "the register maps of the device types"),
    ("qvAWG/qvAWGCompilerLib/scope", 4.3, "scopes, names and registers"),
    ("qvAWG/qvAWGCompilerLib/waveform", 4.3, "waveform generation and wave memory"),
    ("qvAWG/qvAWGCompilerLib/asm", 4.3, "instruction builders and the assembler"),
    ("qvAWG/qvAWGCompilerLib/nodewrite", 4.4, "node writes from a program"),
    ("qvAWG/qvAWGCompilerLib/functions", 4.4, "the built-in functions"),
    ("qvAWG/qvAWGCompilerLib/prefetch", 4.4, "wave prefetch planning"),
    ("qvAWG/qvAWGCompilerLib/optimize", 4.4, "the optimiser and register allocation"),
    ("qvAWG/qvAWGCompilerLib/timing", 4.4, "timing analysis and report"),
    ("api/mivo_compiler", 4.5, "the compiler entry"),
    ("qvControlSystems", 4, "control-system maths"),
    ("io/session", 4.8, "TCP sockets and the framing of the blocks they carry"),
    ("io/protocol/capnp", 4.8, "the Cap'n Proto schemas, and the kernels an orchestrator names"),
    ("io/protocol/session/*", 5.6, "the session protocols, one room a folder; its loose files "
                                   "are the factories that pick among the connections, and the "
                                   "connection through an orchestrator"),
    ("io/protocol/session/binmsg", 5, "the binary-message connection"),
    ("io/protocol/session/client-async", 5, "the asynchronous connection interface, its "
                                            "handshake and the adapters to and from blocking"),
    ("io/protocol/session/capnp", 5.2, "the Cap'n Proto kernel connection"),
    ("io/protocol/session/broker", 5.4, "the broker that routes to kernels, and the fair queue "
                                        "of their streamed values"),
    ("api/common", 5, "the session facade and the module map"),
    ("io", 5, "transports"),
    ("api/c", 6, "the C interface"),
    ("qvInterface/qvPython", 6, "the Python binding"),
]

# The headers of include/, the C interface's, with the room each belongs to. The files of src/
# name one by its path from src/, "../include/<name>".
PUBLIC = {
    "qvResult.h": "foundation",
    "qvTypes.h": "foundation",
    "qvAPI.h": "api/c",
}
PUBLIC_PREFIX = "../include/"

# Files the build generates away from their source, by their path in the generated mirror (the
# name a header is included as), with the file or room they stand for. A generated file that
# mirrors its source's path (`.capnp.h`, `.pb.h`, a grammar's `_parser.hpp`, and the sources
# generated beside them) is found by GENERATED_SUFFIXES instead.
GENERATED = {
    "build_info.hpp": "foundation",  # the build's own facts, below every floor
    "build_info.cpp": "foundation",
    "embedded/nodePropsXml.cpp": "nodes/paths_and_props/node_props.xml",
    "embedded/moduleNodePropsXml.cpp": "modules/common/module_node_props.xml",
}
GENERATED_SUFFIXES = [(".capnp.h", ".capnp"), (".capnp.c++", ".capnp"),
                      (".grpc.pb.h", ".proto"), (".grpc.pb.cc", ".proto"),
                      (".pb.h", ".proto"), (".pb.cc", ".proto"),
                      ("_parser.hpp", ".y"), ("_parser.cpp", ".y"),
                      ("_scanner.hpp", ".l"), ("_scanner.cpp", ".l")]
GENERATED_ENDINGS = tuple(suffix for suffix, _ in GENERATED_SUFFIXES)
UNPLACED = object()  # a generated file that stands for nothing known

SOURCE = (".cpp", ".hpp", ".h", ".c", ".ipp", ".inl", ".c++", ".y", ".l")
# What a batch includes: in its dependency list, the headers after such a source were read for it.
COMPILED = (".cpp", ".cc", ".cxx", ".c++", ".c")

# Of the preprocessor's first phases, what a directive needs: a backslash at the end of a line
# (spaces may follow it) continues it on the next, and a comment is one space, found around
# string and character literals, raw ones too. A comment or raw string over several lines leaves
# the line it starts on open; MORE marks each line it held, for counting.
CONTINUED = re.compile(r"\\[ \t]*\r?$", re.M)
LEXEME = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|R"([^()\\\s]{0,16})\(.*?\)\1"'
                    r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
MORE = "\x01"
# At the start of a line, `#` or its digraph; include, include_next or import; a header name or
# a macro.
DIRECTIVE = re.compile(r'^[ \t\f\v\r\x01]*(?:#|%:)[ \t\f\v\r\x01]*(?:include_next|include|import)\b'
                       r'[ \t\f\v\r\x01]*(?:([<"])([^>"\n]+)[>"]|([A-Za-z_]\w*))', re.M)


def prefixes(name):
    """The folders that a room's name in LAYERS stands for: "x/{a,b}" stands for x/a and x/b."""
    braces = re.search(r"\{([^{}]*)\}", name)
    if braces is None:
        return [name]
    return [name[:braces.start()] + folder + name[braces.end():]
            for folder in braces.group(1).split(",")]


def room_of(path, layers=LAYERS):
    """(room, floor) of `path`, relative to src/: the room of its longest prefix in `layers`, a
    shelf's prefix counting for its own length and not for the folder it expands to, so that a
    room named on its own inside a shelf holds its folder whatever their order; or None."""
    best = None  # (length of the prefix, room, floor)
    for name, floor, _ in layers:
        shelf = name.endswith("/*")
        for prefix in prefixes(name[:-2] if shelf else name):
            if path != prefix and not path.startswith(prefix + "/"):
                continue
            if best is not None and len(prefix) <= best[0]:
                continue
            room = name if not shelf else prefix
            folders = path[len(prefix) + 1:].split("/")
            if shelf and len(folders) > 1:
                room = f"{prefix}/{folders[0]}"
            best = (len(prefix), room, floor)
    return best and best[1:]


class FloorPlan:
    """The floor rule, over the uses that a check finds of one file (relative to src/) by
    another."""

    def __init__(self, layers=LAYERS):
        self.layers = layers
        self.failures = {}  # in the order found, each once
        self.arrows = {}  # (room, room) of one floor -> where it is first drawn
        self.rooms = {}  # path -> its room, or None

    def fail(self, failure):
        self.failures.setdefault(failure)

    def room(self, path):
        if path not in self.rooms:
            self.rooms[path] = self._room(path)
        return self.rooms[path]

    def _room(self, path):
        public = path.startswith(PUBLIC_PREFIX)
        placed = PUBLIC.get(path[len(PUBLIC_PREFIX):]) if public else path
        found = room_of(placed, self.layers) if placed else None
        if found is None:
            self.fail(f"{path}: in no room; add {'it to PUBLIC in' if public else 'its folder to'}"
                      f" scripts/check-layers.py")
        return found

    def use(self, path, target, where, verb):
        here, there = self.room(path), self.room(target)
        if here is None or there is None or here[0] == there[0]:
            return
        if there[1] > here[1]:
            self.fail(f"{where}: {verb} {target} ({there[0]}, a higher floor than {here[0]})")
        elif there[1] == here[1]:
            self.arrows.setdefault((here[0], there[0]), where)

    def verdict(self):
        for circle in circles(self.arrows):
            drawn = "".join(f"\n  {self.arrows[(a, b)]}: {a} -> {b}"
                            for a in circle for b in circle if (a, b) in self.arrows)
            self.fail(f"rooms of one floor use each other in a circle: {', '.join(circle)}{drawn}")
        return list(self.failures)


def walk(top):
    found = set()
    for folder, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), top).replace(os.sep, "/"))
    return found


class Tree:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.src = os.path.join(self.root, "src")
        self.files = walk(self.src)
        self.public = walk(os.path.join(self.root, "include"))
        # An unresolved include that starts with one of these names the project, not the system.
        self.project_names = {p.split("/")[0] for p in self.files | self.public}

    def exists(self, path):
        """Whether `path`, relative to src/, is a file of src/ or include/."""
        if path.startswith(PUBLIC_PREFIX):
            return path[len(PUBLIC_PREFIX):] in self.public
        return path in self.files

    def text(self, path):
        with open(os.path.join(self.src, path), errors="replace") as text:
            return text.read()

    def generated_from(self, path):
        """What the file `path` of the generated mirror stands for: a file of src/ or a room."""
        if path in GENERATED or not path.endswith(GENERATED_ENDINGS):
            return GENERATED.get(path)
        for suffix, source in GENERATED_SUFFIXES:
            if path.endswith(suffix) and path[:-len(suffix)] + source in self.files:
                return path[:-len(suffix)] + source
        return None

    def resolve(self, including, quote, name):
        """(file, None): the file an include names, relative to src/, or what a generated one
        stands for, or "" for a system header; (None, reason) when an include that names the
        project resolves nowhere."""
        candidates = [name, PUBLIC_PREFIX + name]
        if quote == '"':
            candidates.insert(0, os.path.join(os.path.dirname(including), name))
        for candidate in candidates:
            candidate = os.path.normpath(candidate).replace(os.sep, "/")
            found = candidate if self.exists(candidate) else self.generated_from(candidate)
            if found:
                return found, None
        if quote == '"' or name.startswith(".") or name.split("/")[0] in self.project_names:
            return None, f"includes {quote}{name}, which resolves to no file of src/ or include/"
        return "", None

    def place(self, path, build):
        """What the file `path` (absolute) that a compile in `build` read is, relative to src/:
        a file of src/ or include/ (or what a generated one stands for, UNPLACED when nothing),
        or "" for a file of the system or of the build's own (its batches); None when it is gone:
        the record is older than the checkout."""
        generated = os.path.join(build, "generated")
        if path.startswith(generated + os.sep):
            return self.generated_from(os.path.relpath(path, generated).replace(os.sep, "/")) \
                or UNPLACED
        if path.startswith(build + os.sep) or not path.startswith(self.root + os.sep):
            return ""
        relative = os.path.relpath(path, self.src).replace(os.sep, "/")
        if relative.startswith("../") and not relative.startswith(PUBLIC_PREFIX):
            return relative  # elsewhere in the checkout
        return relative if self.exists(relative) else None


def directives(text):
    """(line, quote, name) of each include directive of a file's text, read as the preprocessor
    reads it; an include through a macro has no quote, and the macro as its name."""
    starts = None  # the line each joined line starts on, when a line continues
    if CONTINUED.search(text):
        joined, starts, start = [], [], 1
        for number, line in enumerate(text.split("\n"), 1):
            if CONTINUED.search(line):
                joined.append(CONTINUED.sub("", line))
                continue
            joined.append(line + "\n")
            starts.append(start)
            start = number + 1
        text = "".join(joined)

    def blank(lexeme):
        token = lexeme.group()
        if token[0] == '"' or token[0] == "'":
            return token  # a header's name is one
        return (" " if token[0] == "/" else 'R""') + MORE * token.count("\n")

    text = LEXEME.sub(blank, text)
    line, done = 0, 0
    for directive in DIRECTIVE.finditer(text):
        start = directive.start()
        line += text.count("\n", done, start) + text.count(MORE, done, start)
        done = start
        quote, name, macro = directive.groups()
        yield starts[line] if starts else line + 1, quote, name if quote else macro


# `= *new`, whatever the spaces, outside comments and literals.
BARE_NEVER_DESTROYED = re.compile(r"=\s*\*\s*new\b")


def bare_never_destroyed(text):
    """The lines of a file's text that make an object as `= *new`."""
    def blank(lexeme):
        token = lexeme.group()
        return (" " if token[0] == "/" else '""') + "\n" * token.count("\n")

    text = LEXEME.sub(blank, CONTINUED.sub(" ", text))
    for found in BARE_NEVER_DESTROYED.finditer(text):
        yield text.count("\n", 0, found.start()) + 1


def check(root, layers=LAYERS):
    """The failures of the includes as written, and the statics made as `= *new`."""
    tree = Tree(root)
    plan = FloorPlan(layers)
    # The sources, then each file that one of them includes, whatever its extension.
    sources = sorted(f for f in tree.files if f.endswith(SOURCE))
    pending = sources + sorted(PUBLIC_PREFIX + f for f in tree.public)
    read = set(pending)
    for index, path in enumerate(pending):
        plan.room(path)
        text = tree.text(path)
        if index < len(sources):
            for number in bare_never_destroyed(text):
                plan.fail(f"{path}:{number}: makes an object as `= *new`; a static that must "
                          f"outlive the program's end is made by neverDestroyed<T>(...) of "
                          f"foundation/never_destroyed.hpp, or is constexpr data")
        for number, quote, name in directives(text):
            where = f"{path}:{number}"
            if quote is None:
                plan.fail(f"{where}: includes through the macro {name}, which only the compiler "
                          f"follows; name the file")
                continue
            target, reason = tree.resolve(path, quote, name)
            if target is None:
                plan.fail(f"{where}: {reason}")
            elif target:
                plan.use(path, target, where, "includes")
                if tree.exists(target) and target not in read:
                    read.add(target)
                    pending.append(target)
    return plan.verdict()


def dependency_lists(build):
    """The files that ninja's dependency log in the tree `build` lists for each object, as ninja
    names them (relative to `build`, or absolute); valid records only."""
    listed = subprocess.run(["ninja", "-t", "deps"], cwd=build, capture_output=True, text=True)
    if listed.returncode:
        sys.exit(f"ninja -t deps in {build}: {listed.stderr.strip()}")
    files = None
    for line in listed.stdout.splitlines():
        if line.startswith(" "):
            if files is not None:
                files.append(line.strip())
            continue
        if files:
            yield files
        files = [] if line.endswith("(VALID)") else None
    if files:
        yield files


def check_dependencies(root, build, layers=LAYERS):
    """The failures of what the compiler read for the objects of the build tree `build`."""
    tree = Tree(root)
    plan = FloorPlan(layers)
    build = os.path.abspath(build)
    charged_any = False
    for names in dependency_lists(build):
        paths = [os.path.normpath(os.path.join(build, name)) for name in names]
        files = [tree.place(path, build) for path in paths]
        if None in files:
            continue  # older than the checkout: the object was built from a file now gone
        # The first file is the one compiled. A batch of the build's own (cmake/Batches.cmake)
        # is charged source by source, each header to the first of its sources that reads it.
        batch = paths[0].startswith(build + os.sep) and files[0] == ""
        charged = None  # the file of src/ whose compile read what follows; None for a test's
        for number, (path, file) in enumerate(zip(paths, files)):
            if number == 0 or batch and path.endswith(COMPILED):
                charged = file if file and file is not UNPLACED and file[:3] != "../" else None
                charged_any = charged_any or charged is not None
            elif charged is None or file == "":
                continue
            elif file is UNPLACED:
                plan.fail(f"{charged}: depends on {os.path.relpath(path, build)} of the build "
                          f"tree, which GENERATED in scripts/check-layers.py does not place")
            elif file[:3] == "../" and not file.startswith(PUBLIC_PREFIX):
                plan.fail(f"{charged}: depends on {file}, outside src/ and include/")
            else:
                plan.use(charged, file, charged, "depends on")
    if not charged_any:
        plan.fail(f"{build}: no object of src/ in ninja's dependency lists; build it first")
    return plan.verdict()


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
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deps", metavar="BUILD",
                        help="check the dependency lists of this ninja build tree instead")
    parser.add_argument("checkout", nargs="?",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    arguments = parser.parse_args()
    failures = check_dependencies(arguments.checkout, arguments.deps) if arguments.deps \
        else check(arguments.checkout)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
