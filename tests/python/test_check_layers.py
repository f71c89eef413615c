"""The layer check of src/ finds an include that climbs, whatever form it is written in, a circle
among the rooms of one floor, and an include of the project that resolves nowhere; its second
form finds a climb in what the compiler read, whatever made the compiler read it."""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers.py"


def run_check(root, *options):
    return subprocess.run([sys.executable, str(CHECK), *options, str(root)], capture_output=True,
                          text=True)


def load_check():
    spec = importlib.util.spec_from_file_location("check_layers", CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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
    ("nodes/paths_and_props/node_path.cpp", '"qvInterface/qvCore/session/Nowhere.hpp"', "resolves to no file"),
    ("nodes/paths_and_props/node_path.cpp", '"./no_such_header.hpp"', "resolves to no file"),
])
def test_a_planted_include_fails_the_check(tree, where, include, expected):
    source = tree / "src" / where
    source.write_text(f"#include {include}\n" + source.read_text())
    done = run_check(tree)
    assert done.returncode == 1
    assert f"{where}:1: " in done.stderr or "circle" in expected
    assert expected in done.stderr


@pytest.mark.parametrize("planted, failure", [
    ("src/gadgets/gadget.cpp", "gadgets/gadget.cpp: in no room; add its folder"),
    ("include/qvGadget.h", "../include/qvGadget.h: in no room; add it to PUBLIC"),
])
def test_a_file_in_no_room_fails_the_check(tree, planted, failure):
    (tree / planted).parent.mkdir(exist_ok=True)
    (tree / planted).write_text("#include <stdint.h>\n")
    done = run_check(tree)
    assert done.returncode == 1
    assert failure in done.stderr


# A static made as `= *new`, in the forms it can be written in, fails the check at its line;
# the same text in a comment or a literal does not.
@pytest.mark.parametrize("planted, line", [
    ('static const std::string& planted = *new std::string("x");\n', 1),
    ("static std::mutex&planted=*new std::mutex;\n", 1),
    ("// a comment first\nstatic const std::string& planted =\n    * new std::string;\n", 2),
    ("#define PLANTED(T) static T& planted = \\\n  *new T\n", 1),
    ("// static T& planted = *new T;\n", None),
    ('const char* planted = "= *new";\n', None),
    ("/* = *new\n */ static T& planted = neverDestroyed<T>();\n", None),
])
def test_a_bare_never_destroyed_static_fails_the_check(tree, planted, line):
    plant(tree, {"src/utils/text/base64.cpp": planted})
    done = run_check(tree)
    if line is None:
        assert done.returncode == 0, done.stderr
    else:
        assert done.returncode == 1
        assert (f"utils/text/base64.cpp:{line}: makes an object as `= *new`" in done.stderr
                and "neverDestroyed" in done.stderr)


# Includes that compile under -Werror and climb from utils/text (floor 1) to the C interface
# (floor 6), one way each: the files planted (text put before a file's own, or a new file), the
# failure of the include check, and the file that the object of utils/text/base64.cpp then
# depends on.
CLIMBS = {
    "a macro": ({"src/utils/text/base64.cpp":
                 '#define PLANTED "api/c/implementation_name.hpp"\n#include PLANTED\n'},
                "utils/text/base64.cpp:2: includes through the macro PLANTED",
                "api/c/implementation_name.hpp"),
    "a comment before the directive's name": (
        {"src/utils/text/base64.cpp": '# /* planted */ include "api/c/implementation_name.hpp"\n'},
        "utils/text/base64.cpp:1: includes api/c/implementation_name.hpp",
        "api/c/implementation_name.hpp"),
    "a comment over two lines before the file": (
        {"src/utils/text/base64.cpp": '#include /* planted\n */ "api/c/implementation_name.hpp"\n'},
        "utils/text/base64.cpp:1: includes api/c/implementation_name.hpp",
        "api/c/implementation_name.hpp"),
    "a continued line": (
        {"src/utils/text/base64.cpp": '#inc\\\nlude "api/c/implementation_name.hpp"\n'},
        "utils/text/base64.cpp:1: includes api/c/implementation_name.hpp",
        "api/c/implementation_name.hpp"),
    "the digraph of #": (
        {"src/utils/text/base64.cpp": '%:include "api/c/implementation_name.hpp"\n'},
        "utils/text/base64.cpp:1: includes api/c/implementation_name.hpp",
        "api/c/implementation_name.hpp"),
    # the header is found in src/, so the search goes on in include/
    "include_next": ({"src/utils/text/base64.hpp": "#include_next <qvAPI.h>\n"},
                     "utils/text/base64.hpp:1: includes ../include/qvAPI.h",
                     "../include/qvAPI.h"),
    "a file of any extension": ({"src/utils/text/base64.cpp": '#include "planted.inc"\n',
                                 "src/utils/text/planted.inc": '#include "api/c/wide_text.hpp"\n'},
                                "utils/text/planted.inc:1: includes api/c/wide_text.hpp",
                                "api/c/wide_text.hpp"),
    "a header of include/": ({"src/utils/text/base64.cpp": '#include "qvTypes.h"\n',
                              "include/qvTypes.h": '#include "qvAPI.h"\n'},
                             "../include/qvTypes.h:1: includes ../include/qvAPI.h "
                             "(api/c, a higher floor than foundation)",
                             "../include/qvAPI.h"),
    "the C interface's header": ({"src/utils/text/base64.cpp": "#include <qvAPI.h>\n"},
                                 "utils/text/base64.cpp:1: includes ../include/qvAPI.h",
                                 "../include/qvAPI.h"),
}


def plant(tree, files):
    for name, text in files.items():
        path = tree / name
        path.write_text(text + (path.read_text() if path.exists() else ""))


def compile_objects(tree, sources):
    """Compiles `sources` (each a file of src/, or a batch: a list of them) with ninja in a small
    build tree of the checkout `tree`, as the project's build does; returns the build tree."""
    build = tree / "build"
    (build / "batches").mkdir(parents=True)
    script = [f"rule cxx\n  command = {os.environ.get('CXX', 'g++')} -std=c++20 -Wall -Wextra "
              f"-Werror -I{tree / 'src'} -I{tree / 'include'} -I{build / 'generated'} "
              f"-MD -MF $out.d -c $in -o $out\n  depfile = $out.d\n  deps = gcc\n"]
    for number, source in enumerate(sources):
        if isinstance(source, list):
            batch = build / "batches" / f"core_{number}.cpp"
            batch.write_text("".join(f'#include "{name}"\n' for name in source))
            source = batch
        else:
            source = tree / "src" / source
        script.append(f"build object_{number}.o: cxx {source}\n")
    (build / "build.ninja").write_text("".join(script))
    subprocess.run(["ninja"], cwd=build, check=True, capture_output=True)
    return build


@pytest.mark.parametrize("form", CLIMBS)
def test_a_climb_of_every_form_fails_the_include_check(tree, form):
    files, failure, _ = CLIMBS[form]
    plant(tree, files)
    done = run_check(tree)
    assert done.returncode == 1
    assert failure in done.stderr


@pytest.mark.parametrize("form", CLIMBS)
def test_a_climb_of_every_form_fails_the_dependency_check(tree, form):
    files, _, target = CLIMBS[form]
    plant(tree, files)
    done = run_check(tree, "--deps", compile_objects(tree, ["utils/text/base64.cpp"]))
    assert done.returncode == 1
    assert (f"utils/text/base64.cpp: depends on {target} (api/c, a higher floor than utils/text)"
            in done.stderr)


@pytest.mark.parametrize("generated, failure", [
    # a generated header stands for the file it is generated from
    ("io/protocol/capnp/common/result.capnp.h", "depends on io/protocol/capnp/common/result.capnp "
                                                "(io/protocol/capnp, a higher floor than "
                                                "utils/text)"),
    ("planted_table.hpp", "depends on generated/planted_table.hpp of the build tree, which "
                          "GENERATED in scripts/check-layers.py does not place"),
])
def test_a_generated_header_fails_the_dependency_check(tree, generated, failure):
    header = tree / "build" / "generated" / generated
    header.parent.mkdir(parents=True)
    header.write_text("#pragma once\n")
    plant(tree, {"src/utils/text/base64.cpp": f'#include "{generated}"\n'})
    done = run_check(tree, "--deps", compile_objects(tree, ["utils/text/base64.cpp"]))
    assert done.returncode == 1
    assert f"utils/text/base64.cpp: {failure}" in done.stderr


def test_the_objects_of_the_checkout_pass_the_dependency_check(tree):
    build = compile_objects(tree, ["utils/text/base64.cpp", ["foundation/api_error.cpp",
                                                              "utils/text/utf8.cpp"]])
    done = run_check(tree, "--deps", build)
    assert done.returncode == 0, done.stderr


def test_a_batch_charges_a_header_to_the_source_that_reads_it(tree):
    plant(tree, CLIMBS["a macro"][0])
    build = compile_objects(tree, [["foundation/api_error.cpp", "utils/text/base64.cpp"]])
    done = run_check(tree, "--deps", build)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        "utils/text/base64.cpp: depends on api/c/implementation_name.hpp "
        "(api/c, a higher floor than utils/text)"]


def test_a_tree_without_objects_of_src_fails_the_dependency_check(tree):
    build = tree / "build"
    build.mkdir()
    (build / "build.ninja").write_text("")
    done = run_check(tree, "--deps", build)
    assert done.returncode == 1
    assert "no object of src/" in done.stderr


# A shelf ("x/*") and a room named on its own inside it, in either order: the named room keeps
# its floor, and the shelf's other folders are rooms of its floor.
SHELF = ("modules/*", 4, "")
NAMED = [("modules/common", 3, ""), ("modules/common/factory", 2, "")]


@pytest.mark.parametrize("layers", [[SHELF, *NAMED], [*NAMED, SHELF]], ids=["after", "before"])
@pytest.mark.parametrize("path, room", [
    ("modules/common/core_module.hpp", ("modules/common", 3)),
    ("modules/common/factory/core_module_factory.hpp", ("modules/common/factory", 2)),
    ("modules/daq/data_acquisition_module.hpp", ("modules/daq", 4)),
    ("modules/loose.hpp", ("modules", 4)),
    ("modulesque/other.hpp", None),
])
def test_a_room_named_inside_a_shelf_keeps_its_floor(layers, path, room):
    assert load_check().room_of(path, layers) == room


# A room of several folders: each of them is the room, and a folder named on its own inside one
# of them is a room of its own.
FOLDERS = [("qvInterface/qvCore/*", 3, ""), ("qvInterface/qvCore/{nodes,waves}", 3, ""),
           ("qvInterface/qvCore/waves/vectors", 4, "")]


@pytest.mark.parametrize("path, room", [
    ("qvInterface/qvCore/nodes/CoreNode.hpp", ("qvInterface/qvCore/{nodes,waves}", 3)),
    ("qvInterface/qvCore/waves/CoreWaveNode.hpp", ("qvInterface/qvCore/{nodes,waves}", 3)),
    ("qvInterface/qvCore/waves/vectors/Vector.hpp", ("qvInterface/qvCore/waves/vectors", 4)),
    ("qvInterface/qvCore/grids/CoreTrigger.hpp", ("qvInterface/qvCore/grids", 3)),
    ("qvInterface/qvCore/wavesque/Other.hpp", ("qvInterface/qvCore/wavesque", 3)),
])
def test_a_room_of_several_folders_holds_each_of_them(path, room):
    assert load_check().room_of(path, FOLDERS) == room
