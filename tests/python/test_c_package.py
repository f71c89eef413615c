"""The C interface as a user installs it: a versioned, stripped shared library whose debug
information is a component of its own, read back with pyelftools; a pkg-config file that the
two-line Makefile of the C example builds with; and the examples, which fail when nothing
streamed, say in one line when nothing listens on the port or the connection is lost, and print
what arrived before."""

import shutil
import socket
import subprocess
import sys
import time
import zlib
from pathlib import Path

import pytest

import vornak.core as core
from tests.emulator.process import EmulatorProcess
from tests.python.installed_library import BUILD, installed  # noqa: F401 (fixture)

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = "/dev1234/demods/0/sample"
elffile = pytest.importorskip("elftools.elf.elffile")


def elf(path):
    handle = open(path, "rb")
    return handle, elffile.ELFFile(handle)


def debug_sections(path):
    handle, image = elf(path)
    with handle:
        return {s.name for s in image.iter_sections() if s.name.startswith(".debug") and s.data_size > 0}


def test_the_installed_library_is_versioned_stripped_and_links_its_debug_information(installed):  # noqa: F811
    major = core.__version__.split(".")[0]
    library = installed.libdir / f"libvornak_core.so.{core.__version__}"
    assert (installed.libdir / "libvornak_core.so").resolve() == library.resolve()
    assert (installed.libdir / f"libvornak_core.so.{major}").resolve() == library.resolve()
    handle, image = elf(library)
    with handle:
        [soname] = [tag.soname for tag in image.get_section_by_name(".dynamic").iter_tags()
                    if tag.entry.d_tag == "DT_SONAME"]
        assert soname == f"libvornak_core.so.{major}"
        assert not [s.name for s in image.iter_sections() if s.name.startswith(".debug")]
        assert image.get_section_by_name(".symtab") is None
        link = image.get_section_by_name(".gnu_debuglink").data()
    name, _, rest = link.partition(b"\0")
    debug = installed.libdir / ".debug" / name.decode()
    assert name.decode() == library.name + ".debug"
    # The link's checksum, after the name padded to four bytes, is the CRC-32 of the debug file.
    assert int.from_bytes(rest[-4:], "little") == zlib.crc32(debug.read_bytes())
    # It holds the debug information that the built library carries (none in a tree built
    # without, as the test command's tree beside the sanitized one).
    assert debug_sections(debug) == debug_sections(BUILD / "src" / library.name)


def test_pkg_config_describes_the_installed_library(installed):  # noqa: F811
    assert installed.pkg_config("--modversion") == [core.__version__]
    libdir, library = installed.pkg_config("--libs")
    assert Path(libdir.removeprefix("-L")).resolve() == installed.libdir.resolve() and library == "-lvornak_core"
    [include] = installed.pkg_config("--cflags")
    assert (Path(include.removeprefix("-I")) / "qvAPI.h").is_file()


@pytest.fixture(scope="module")
def c_example(tmp_path_factory, installed):  # noqa: F811
    """The C example built by its two-line Makefile, as the README says."""
    folder = tmp_path_factory.mktemp("c_example")
    for name in ("Makefile", "poll_demodulator.c"):
        shutil.copy(ROOT / "examples" / "c" / name, folder / name)
    assert len((folder / "Makefile").read_text().splitlines()) == 2
    subprocess.run(["make", "poll_demodulator"], cwd=folder, env=installed.env, check=True, capture_output=True)
    return [str(folder / "poll_demodulator")], installed.env


@pytest.fixture(scope="module")
def python_example():
    return [sys.executable, str(ROOT / "examples" / "python" / "poll_demodulator.py")], None


@pytest.mark.parametrize("example", ["c_example", "python_example"])
@pytest.mark.parametrize("scenario, status, says", [
    ("modules", 0, "samples"),
    ("default", 1, "No samples arrived from /dev1234/demods/0/sample."),
])
def test_the_examples_succeed_only_when_samples_stream(request, example, scenario, status, says):
    command, env = request.getfixturevalue(example)
    emulator = EmulatorProcess(scenario)
    try:
        done = subprocess.run([*command, emulator.host, str(emulator.port)], capture_output=True, text=True,
                              env=env, timeout=120)
    finally:
        emulator.stop()
    assert done.returncode == status, done.stdout + done.stderr
    assert says in done.stdout + done.stderr


@pytest.mark.parametrize("example", ["c_example", "python_example"])
def test_the_examples_find_the_samples_of_a_device_named_in_capitals(request, example):
    command, env = request.getfixturevalue(example)
    emulator = EmulatorProcess("modules")
    try:
        done = subprocess.run([*command, emulator.host, str(emulator.port), "DEV1234"], capture_output=True,
                              text=True, env=env, timeout=120)
    finally:
        emulator.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    assert "samples" in done.stdout and "No samples" not in done.stdout + done.stderr


@pytest.mark.parametrize("example", ["c_example", "python_example"])
def test_the_examples_print_what_arrived_and_one_line_when_the_server_goes_away(request, example):
    command, env = request.getfixturevalue(example)
    emulator = EmulatorProcess("modules")
    try:
        running = subprocess.Popen([*command, emulator.host, str(emulator.port)], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=env)
        try:
            deadline = time.monotonic() + 60
            while SAMPLE not in emulator.control("subscriptions")["subscriptions"]:
                assert running.poll() is None and time.monotonic() < deadline, "the example never subscribed"
                time.sleep(0.02)
            # Well inside the second the examples poll for.
            time.sleep(0.3)
            emulator.control("close")
            out, err = running.communicate(timeout=120)
        finally:
            running.kill()
            running.wait()
    finally:
        emulator.stop()
    assert running.returncode == 1, out + err
    assert len(err.splitlines()) == 1 and "connection to the device was" in err, err
    assert "samples" in out and "No samples" not in out, out


@pytest.mark.parametrize("port", ["70000", "0", "-1", "8004x", "x"])
def test_the_c_example_refuses_a_port_that_is_not_one(c_example, port):
    command, env = c_example
    done = subprocess.run([*command, "127.0.0.1", port], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 2, done.stdout + done.stderr
    assert (done.stdout + done.stderr).splitlines() == [f"The port must be a number from 1 to 65535, not '{port}'."]


@pytest.mark.parametrize("example", ["c_example", "python_example"])
def test_the_examples_say_in_one_line_that_nothing_listens_and_how_to_start_the_emulator(request, example):
    command, env = request.getfixturevalue(example)
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
        port = bound.getsockname()[1]
        done = subprocess.run([*command, "127.0.0.1", str(port)], capture_output=True, text=True, env=env,
                              timeout=120)
    assert done.returncode == 1, done.stdout + done.stderr
    assert (done.stdout + done.stderr).splitlines() == [
        f"Nothing listens on 127.0.0.1:{port}. Start a data server there, or the emulator from the repository's "
        f"folder: python3 -m tests.emulator --scenario modules --port {port}"]


@pytest.mark.parametrize("example", ["c_example", "python_example"])
def test_the_examples_hear_that_the_server_knows_no_such_device(request, example):
    command, env = request.getfixturevalue(example)
    emulator = EmulatorProcess("modules")
    try:
        done = subprocess.run([*command, emulator.host, str(emulator.port), "dev9999"], capture_output=True,
                              text=True, env=env, timeout=120)
    finally:
        emulator.stop()
    assert done.returncode == 1, done.stdout + done.stderr
    assert ("Warning: The data server knows no device dev9999: the subscription to /dev9999/demods/0/sample "
            "delivers nothing. Check the serial, or connect the device to the server first.") in done.stderr
    assert "No samples arrived from /dev9999/demods/0/sample." in done.stdout + done.stderr
