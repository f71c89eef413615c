"""The node access list of a compiled program, read from its ".nodes" section with pyelftools.

The C++ test binary test_nodewrite writes the image into VORNAK_KEEP_IMAGES."""

import os
import pathlib
import subprocess

import pytest

elftools = pytest.importorskip("elftools")
from elftools.elf.elffile import ELFFile  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("VORNAK_BUILD_DIR", ROOT / "build")) / "tests" / "test_nodewrite"


def test_frequency_write_is_listed_once_as_address_and_width(tmp_path):
    if not BINARY.exists():
        pytest.skip(f"{BINARY} is not built")
    subprocess.run(
        [str(BINARY), "--gtest_filter=NodeAccessImage.*"],
        check=True,
        env={**os.environ, "VORNAK_KEEP_IMAGES": str(tmp_path)},
        stdout=subprocess.DEVNULL,
    )
    with open(tmp_path / "node_access.elf", "rb") as stream:
        nodes = ELFFile(stream).get_section_by_name(".nodes")
        assert nodes is not None
        assert nodes.data() == bytes([0x18, 0x14, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00])
