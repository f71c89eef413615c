"""How the package is built and shipped: the commit it names, where `pip install .` builds,
and the type stubs that come with it."""
import ast
import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tomllib

import pytest

import vornak.core as core

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(core.__file__).parent


def git(*arguments, cwd=ROOT):
    return subprocess.run(["git", *arguments], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def configure_build_info(source, build_type):
    """Configures a small project that takes the build info as the library does; returns the
    commit hash it found, or the configure error."""
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(probe VERSION 1.2.3 LANGUAGES NONE)\n"
        "include(cmake/BuildInfo.cmake)\n")
    build = source / "build"
    done = subprocess.run(["cmake", "-S", str(source), "-B", str(build), f"-DCMAKE_BUILD_TYPE={build_type}"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return "error: " + done.stderr
    text = (build / "generated" / "build_info.cpp").read_text()
    return re.search(r'commitHash = "([^"]*)"', text).group(1)


def copy_build_info(destination):
    (destination / "cmake").mkdir(parents=True)
    for name in ("BuildInfo.cmake", "build_info.hpp.in", "build_info.cpp.in", "commit_hash.txt"):
        shutil.copy(ROOT / "cmake" / name, destination / "cmake" / name)


@pytest.fixture
def head():
    if not (ROOT / ".git").exists():
        pytest.skip("needs the git checkout")
    return git("rev-parse", "HEAD")


def test_a_git_archive_names_its_commit(tmp_path, head):
    archive = subprocess.run(["git", "archive", "--format=tar", "HEAD", "cmake"], cwd=ROOT, check=True,
                             capture_output=True).stdout
    (tmp_path / "source.tar").write_bytes(archive)
    with tarfile.open(tmp_path / "source.tar") as tar:
        tar.extractall(tmp_path / "source")
    assert configure_build_info(tmp_path / "source", "Release") == head


def test_a_copy_inside_another_repository_does_not_take_its_commit(tmp_path, head):
    outer = tmp_path / "outer"
    outer.mkdir()
    git("init", "-q", cwd=outer)
    git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "outer", cwd=outer)
    copy = outer / "copy"
    copy_build_info(copy)
    (copy / "cmake" / "commit_hash.txt").write_text("$Format:%H$\n")
    # A release build must not report "unknown"; a debug build may.
    assert "commit of this source is unknown" in configure_build_info(copy, "Release")
    assert configure_build_info(copy, "Debug") == "unknown"
    # With the packaged hash (as an sdist carries it) the release build takes that one.
    (copy / "cmake" / "commit_hash.txt").write_text(head + "\n")
    shutil.rmtree(copy / "build")
    assert configure_build_info(copy, "RelWithDebInfo") == head


def test_an_sdist_carries_its_commit(tmp_path, head):
    pytest.importorskip("scikit_build_core.build")
    before = (ROOT / "cmake" / "commit_hash.txt").read_text()
    subprocess.run(["bash", str(ROOT / "scripts" / "make-sdist.sh"), str(tmp_path)], check=True,
                   capture_output=True, env={**os.environ, "PYTHON": sys.executable})
    assert (ROOT / "cmake" / "commit_hash.txt").read_text() == before
    [sdist] = tmp_path.glob("*.tar.gz")
    with tarfile.open(sdist) as tar:
        names = tar.getnames()
        [member] = [n for n in names if n.endswith("/cmake/commit_hash.txt")]
        assert tar.extractfile(member).read().decode().strip() == head
        assert not any("/build/" in n or n.endswith("/build") for n in names)
        assert any(n.endswith("/python/vornak/py.typed") for n in names)
        assert any(n.endswith("/python/vornak/core/_core/__init__.pyi") for n in names)


def test_a_plain_pip_install_builds_the_extension_alone_outside_the_source_tree():
    settings = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]
    # No fixed build folder: scikit-build-core then builds in a temporary one.
    assert "build-dir" not in settings
    assert settings["build"]["targets"] == ["_core"]
    assert settings["cmake"]["define"]["VORNAK_BUILD_TESTS"] == "OFF"
    # The test command reuses the tree of scripts/build.sh instead, tests included.
    script = (ROOT / "scripts" / "install-python.sh").read_text()
    assert 'build-dir="$root/build"' in script
    assert "cmake.define.VORNAK_BUILD_TESTS=ON" in script


def stub_names(path):
    """The classes and their members, and the functions, that a stub file declares."""
    tree = ast.parse(path.read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {item.name for item in node.body
                                if isinstance(item, (ast.FunctionDef, ast.AnnAssign, ast.ClassDef))
                                for item in [item] if not isinstance(item, ast.AnnAssign)} | {
                item.target.id for item in node.body if isinstance(item, ast.AnnAssign)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
    return names


def public_members(cls):
    """What a class defines itself: its public names, and its constructor unless it has none
    of its own (then it inherits the default slot)."""
    names = {name for name in vars(cls) if not name.startswith("_")}
    if "__init__" in vars(cls) and type(vars(cls)["__init__"]).__name__ != "wrapper_descriptor":
        names.add("__init__")
    return names


@pytest.mark.parametrize("module", [core._core, core._core.errors, core._core._tracing],
                         ids=["_core", "errors", "_tracing"])
def test_type_stubs_ship_and_declare_every_class_method_and_keyword(module):
    assert (PACKAGE.parent / "py.typed").is_file()
    relative = module.__name__.split(".")[2:]
    stub = PACKAGE.joinpath(*relative[:-1], relative[-1] + ".pyi")
    if not stub.exists():
        stub = PACKAGE.joinpath(*relative, "__init__.pyi")
    declared = stub_names(stub)
    for name, value in vars(module).items():
        if name.startswith("__") or inspect.ismodule(value):
            continue
        assert name in declared, f"{module.__name__}.{name} has no stub"
        if inspect.isclass(value) and not issubclass(value, BaseException):
            missing = public_members(value) - declared[name]
            assert not missing, f"{name} lacks stubs for {sorted(missing)}"


def test_stubs_agree_with_the_module_but_for_the_listed_binding_artefacts(tmp_path):
    pytest.importorskip("mypy.stubtest")
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "vornak.core",
                           "--allowlist", str(ROOT / "tests/python/stubtest_allowlist.txt")],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stub_docstrings_are_the_modules():
    done = subprocess.run([sys.executable, str(ROOT / "scripts/stub-docstrings.py"), "--check"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_export_list_is_written_out_and_names_every_public_name():
    assert sorted(core.__all__) == sorted(name for name in vars(core._core) if not name.startswith("_"))
    tree = ast.parse((ROOT / "python/vornak/core/__init__.py").read_text())
    [assignment] = [node for node in tree.body if isinstance(node, ast.Assign)
                    and [target.id for target in node.targets] == ["__all__"]]
    assert ast.literal_eval(assignment.value) == core.__all__


MODULE_SCRIPT = """
import vornak.core as core

daq = core.qvDAQServer("localhost", 8004, 6)
module = daq.dataAcquisitionModule()
module.set("grid/cols", 100)
module.subscribe("/dev1234/demods/0/sample.x")
module.{call}()
done: bool = module.finished()
module.save("first_grid")
"""


@pytest.mark.parametrize("call, errors", [("execute", []), ("exceute", ['"DataAcquisitionModule" has no attribute "exceute"'])])
def test_a_strict_type_check_knows_the_module_classes(tmp_path, call, errors):
    pytest.importorskip("mypy")
    script = tmp_path / "measure.py"
    script.write_text(MODULE_SCRIPT.format(call=call))
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(script)],
                          capture_output=True, text=True, cwd=tmp_path)
    found = [line for line in done.stdout.splitlines() if ": error: " in line]
    assert len(found) == len(errors) and all(e in line for e, line in zip(errors, found)), done.stdout
    assert done.returncode == (1 if errors else 0), done.stdout + done.stderr


def test_the_wheel_metadata_carries_the_readme_and_names_no_license_or_address_it_lacks():
    from importlib.metadata import metadata

    described = metadata("vornak")
    assert described["Description-Content-Type"] == "text/markdown"
    assert described.get_payload() == (ROOT / "README.md").read_text()
    assert described["Requires-Dist"] == "numpy>=2"
    # The repository states no license and no project address; the metadata invents none.
    assert described["License"] is None and described["Project-URL"] is None and described["Home-page"] is None
