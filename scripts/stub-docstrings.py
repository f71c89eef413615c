"""Copies the docstrings of the built extension module into its type stubs, which editors show
instead of the module's own, or with --check lists the stub docstrings that differ.

Usage: PYTHONPATH=build/python-site python3 scripts/stub-docstrings.py [--check]

Only docstrings change: the stubs' declarations are written by hand and checked against the
module by `python -m mypy.stubtest vornak.core`. The binding puts each function's signature in
front of its docstring; a stub declares the signature itself, so that line is left out, and an
overloaded function's text is split among the stub's overloads in their order."""

import ast
import importlib
import inspect
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STUBS = ROOT / "python" / "vornak" / "core" / "_core"
MODULES = {"__init__.pyi": "vornak.core._core", "errors.pyi": "vornak.core.errors",
           "_tracing.pyi": "vornak.core._tracing"}


def texts_of(name, doc, count):
    """The docstring of each of `count` declarations of `name`, signature lines left out."""
    if doc is None:
        return [None] * count
    overloaded = f"{name}(*args, **kwargs)\nOverloaded function.\n\n"
    if doc.startswith(overloaded):
        parts = re.split(rf"(?m)^\d+\. {re.escape(name)}\(.*\n\n?", doc[len(overloaded):])[1:]
        parts = [part.strip("\n") or None for part in parts]
        return parts if len(parts) == count else [None] * count
    first, _, rest = doc.partition("\n")
    if re.fullmatch(rf"{re.escape(name)}\(.*\)( -> .*)?", first):
        doc = rest
    return [doc.strip("\n") or None] * count


def docstring_lines(text, indent):
    body = inspect.cleandoc(text).split("\n")
    lines = [indent + '"""'] + [(indent + line).rstrip() for line in body] + [indent + '"""']
    return [line + "\n" for line in lines]


def runtime_member(owner, name):
    """The runtime object of a stub name: class members through the class's own dictionary, so
    that a property is found as the property."""
    if isinstance(owner, type):
        for cls in owner.__mro__:
            if name in vars(cls):
                return vars(cls)[name]
        return None
    return getattr(owner, name, None)


def edits_of(tree, runtime):
    """(first line, last line, new lines) for every declaration whose docstring should change;
    the line range is the old docstring's, or empty where the text goes in before the body."""
    edits = []

    def visit(body, owner, indent):
        declared = {}
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                declared.setdefault(node.name, []).append(node)
        for name, nodes in declared.items():
            if name.startswith("__") and name != "__init__":
                continue
            value = runtime_member(owner, name)
            if value is None:
                continue
            setters = [n for n in nodes if any(isinstance(d, ast.Attribute) and d.attr == "setter"
                                                for d in n.decorator_list)]
            nodes = [n for n in nodes if n not in setters]
            for node, text in zip(nodes, texts_of(name, getattr(value, "__doc__", None), len(nodes))):
                if text is None:
                    continue
                inner = indent + "    "
                first = node.body[0]
                if isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) \
                        and isinstance(first.value.value, str):
                    if inspect.cleandoc(first.value.value) != inspect.cleandoc(text):
                        edits.append((first.lineno, first.end_lineno, docstring_lines(text, inner)))
                else:
                    edits.append((first.lineno, first.lineno - 1, docstring_lines(text, inner)))
            for node in nodes:
                if isinstance(node, ast.ClassDef) and isinstance(value, type):
                    visit(node.body, value, indent + "    ")

    visit(tree.body, runtime, "")
    return edits


def main(argv):
    check = "--check" in argv
    differing = []
    for file, module_name in MODULES.items():
        path = STUBS / file
        source = path.read_text()
        edits = edits_of(ast.parse(source), importlib.import_module(module_name))
        if not edits:
            continue
        differing.append(f"{path.relative_to(ROOT)}: {len(edits)} docstrings differ from {module_name}")
        if check:
            continue
        lines = source.splitlines(keepends=True)
        for first, last, new in sorted(edits, reverse=True):
            lines[first - 1:last] = new
        path.write_text("".join(lines))
    print("\n".join(differing) if differing else "The stub docstrings are the module's.")
    return 1 if check and differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
