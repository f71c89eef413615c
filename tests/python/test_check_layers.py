"""The layer check of src/ finds an include that climbs, whatever form it is written in, a circle
among the rooms of one floor, and an include of the project that resolves nowhere."""
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


@pytest.fixture
def tree(tmp_path):
    for folder in ("src", "include"):
        shutil.copytree(ROOT / folder, tmp_path / folder)
    return tmp_path


def test_the_checkout_passes():
    done = run_check(ROOT)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("where, include, expected", [
    # floor 1 reaching the session floor, by its src-rooted path
    ("utils/text/utf8.cpp", '"qvInterface/qvCore/session/ClientSession.hpp"', "a higher floor"),
    ("utils/text/utf8.cpp", "<qvInterface/qvCore/session/ClientSession.hpp>", "a higher floor"),
    # the session reaching a transport through a path relative to itself
    ("qvInterface/qvCore/session/ClientSession.cpp",
     '"../../../io/protocol/session/binmsg/BinmsgConnection.hpp"', "a higher floor"),
    # node data reaching the generated header of a transport's schema
    ("qvInterface/qvCore/nodes/CoreNode.cpp", '"io/protocol/capnp/session/session_protocol.capnp.h"',
     "a higher floor"),
    # the grammar of the compiler reaching the session facade
    ("qvAWG/qvAWGCompilerLib/parser/mivo.y", '"api/common/ApiSession.hpp"', "a higher floor"),
    # the poll pipeline and the client session, one floor, would use each other
    ("qvInterface/qvCore/poll/PathIndex.cpp", '"qvInterface/qvCore/session/ClientSession.hpp"',
     "in a circle"),
    ("nodes/common/node_path.cpp", '"qvInterface/qvCore/session/Nowhere.hpp"', "resolves to no file"),
    ("nodes/common/node_path.cpp", '"./no_such_header.hpp"', "resolves to no file"),
])
def test_a_planted_include_fails_the_check(tree, where, include, expected):
    source = tree / "src" / where
    source.write_text(f"#include {include}\n" + source.read_text())
    done = run_check(tree)
    assert done.returncode == 1
    assert f"{where}:1: " in done.stderr or "circle" in expected
    assert expected in done.stderr


def test_a_folder_in_no_room_fails_the_check(tree):
    (tree / "src" / "gadgets").mkdir()
    (tree / "src" / "gadgets" / "gadget.cpp").write_text('#include "foundation/Exception.hpp"\n')
    done = run_check(tree)
    assert done.returncode == 1
    assert "gadgets/gadget.cpp: in no room" in done.stderr
