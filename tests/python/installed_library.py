"""The C interface of the build tree installed into a fresh prefix, as a user installs it, and
C programs compiled against it through pkg-config."""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"


class Installed:
    def __init__(self, prefix):
        self.prefix = prefix
        [pc] = prefix.rglob("vornak.pc")
        self.libdir = pc.parent.parent
        self.env = {**os.environ, "PKG_CONFIG_PATH": str(pc.parent), "LD_LIBRARY_PATH": str(self.libdir)}

    def pkg_config(self, *arguments):
        return subprocess.run(["pkg-config", *arguments, "vornak"], env=self.env, check=True,
                              capture_output=True, text=True).stdout.split()

    def compile(self, source, program):
        """Compiles a C file as the README shows: the flags of pkg-config and the library's
        folder as the program's run path."""
        subprocess.run([os.environ.get("CC", "cc"), str(source), *self.pkg_config("--cflags", "--libs"),
                        f"-Wl,-rpath,{self.libdir}", "-o", str(program)],
                       env=self.env, check=True, capture_output=True, text=True)
        return program


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    if not (BUILD / "cmake_install.cmake").is_file() or shutil.which("pkg-config") is None:
        pytest.skip("needs the build tree of scripts/build.sh and pkg-config")
    prefix = tmp_path_factory.mktemp("prefix")
    for component in ("c_interface", "c_interface_debug"):
        subprocess.run(["cmake", "--install", str(BUILD), "--component", component, "--prefix", str(prefix)],
                       check=True, capture_output=True)
    return Installed(prefix)
