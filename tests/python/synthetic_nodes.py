"""Loads `_synthetic_nodes`, the test-only builder of wave and vector nodes (built next to the
C++ tests, never installed), and converts its nodes through `_core`."""

import importlib
import os
import pathlib
import sys

import pytest

_ROOT = pathlib.Path(__file__).resolve().parents[2]
_DIR = os.environ.get("VORNAK_SYNTHETIC_NODES_DIR", str(_ROOT / "build" / "tests" / "python_nodes"))


def builder():
    if _DIR not in sys.path:
        sys.path.insert(0, _DIR)
    try:
        return importlib.import_module("_synthetic_nodes")
    except ImportError as e:  # pragma: no cover - only without a build tree
        pytest.skip(f"_synthetic_nodes not built: {e}")


def convert(kind, chunks, *, debug=False, **options):
    """The Python value of a node of `kind` whose chunks hold the described values."""
    from vornak.core import _core

    return _core._node_value(builder().make_node(kind, chunks, **options), debug)
