#!/usr/bin/env python3
"""Lists helpers that two sources of one target define under one name with internal linkage.

Batched builds (cmake/Batches.cmake) compile several sources as one translation unit. Two such
helpers of one signature then fail to compile, which the batched build shows by itself; of
different signatures they silently become overloads, and a call may bind to the other file's
helper. This reads the objects of an unoptimised build tree, batched or not, whose line tables
name the source of each function, and prints every function name of internal linkage defined in
more than one source of one target. Variables and types cannot overload: the compiler refuses
those. Operators are left out: overloading them is what they are for. (An optimised tree is no
use: it drops the helpers it inlines and makes local clones of external functions.)

Usage: check-batches.py <unoptimised build tree>   (exit status 1 when something is listed)
"""
import collections
import os
import pathlib
import re
import subprocess
import sys

# `nm -l -C` prints "<address> <type> <name>\t<file>:<line>"; local functions have the type t.
SYMBOL = re.compile(r"^[0-9a-f]+ t (?P<name>.*?)\t(?P<file>[^\t]+):\d+$")


def bare_name(symbol):
    """The qualified name of a demangled function, without return type and parameters."""
    depth = 0
    start = 0
    for i, c in enumerate(symbol):
        if c in "<(" and symbol.startswith("(anonymous namespace)", i):
            continue
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == " " and depth == 0 and not symbol.startswith("namespace)", i + 1):
            start = i + 1  # what came before was the return type
        elif c == "(" and depth == 0:
            return symbol[start:i]
    return symbol[start:]


def internal_functions(obj):
    """(name, defining source) of each function of internal linkage defined in a .cpp."""
    out = subprocess.run(["nm", "-l", "-C", "--defined-only", str(obj)],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        match = SYMBOL.match(line)
        # Generated sources (parsers, schemas) are never batched.
        if not match or not match["file"].endswith(".cpp") or "/generated/" in match["file"]:
            continue
        # A local symbol defined in a source: a static or anonymous-namespace function, or a
        # member of a class of the anonymous namespace. Lambdas belong to the function that holds
        # them (under a deduced return type their operator demangles as "decltype (...)"); the
        # rest is the compiler's. Operators are meant to overload.
        name = bare_name(match["name"])
        if ("{lambda" in name or match["name"].startswith("decltype")
                or name.startswith(("_GLOBAL", "_sub_", "__"))
                or name.rsplit("::", 1)[-1].startswith("operator")):
            continue
        yield name.split("<")[0], os.path.normpath(match["file"])


def main():
    tree = pathlib.Path(sys.argv[1])
    found = False
    for target in sorted(tree.rglob("*.dir")):
        defined = collections.defaultdict(set)
        for obj in target.rglob("*.o"):
            for name, source in internal_functions(obj):
                defined[name].add(source)
        for name, sources in sorted(defined.items()):
            if len(sources) > 1:
                found = True
                print(f"{target.name}: {name}: {', '.join(sorted(sources))}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
