"""The AWG module and the multi-device sync module through the server's factories, against the
emulator's "awg" scenario; the uploaded image is checked with binascii and pyelftools."""

import binascii
import io
import struct
import time

import pytest

import vornak.core as core
from tests.python.conftest import scenario_fixture


awg_emulator = scenario_fixture("awg")


@pytest.fixture
def server(awg_emulator):
    server = core.qvDAQServer(awg_emulator.host, awg_emulator.port, 6)
    yield server
    server.disconnect()


def wait_for(ready, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(0.05)
    return False


def elf_image(version_words, code_words):
    """A little-endian 32-bit ELF with a ".text" and a ".version_bin" section, built by hand so
    that the module reads an image it did not write."""
    names = b"\0.shstrtab\0.text\0.version_bin\0"
    text = bytes(code_words) if isinstance(code_words, (bytes, bytearray)) else \
        struct.pack(f"<{len(code_words)}I", *code_words)
    version = struct.pack(f"<{len(version_words)}I", *version_words)
    body_offset = 52
    offsets = [body_offset, body_offset + len(names), body_offset + len(names) + len(text)]
    shoff = offsets[2] + len(version)
    shoff += (-shoff) % 4
    header = struct.pack("<4sBBBB8sHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, b"\0" * 8, 2, 0xF3, 1, 0, 0, shoff, 0,
                         52, 0, 0, 40, 4, 1)
    sections = [struct.pack("<10I", *([0] * 10)),
                struct.pack("<10I", 1, 3, 0, 0, offsets[0], len(names), 0, 0, 1, 0),
                struct.pack("<10I", 11, 1, 6, 0, offsets[1], len(text), 0, 0, 4, 0),
                struct.pack("<10I", 17, 1, 0, 0, offsets[2], len(version), 0, 0, 4, 0)]
    data = header + names + text + version
    data += b"\0" * (shoff - len(data))
    return data + b"".join(sections)


def test_upload_writes_the_file_and_its_crc(server, awg_emulator, tmp_path):
    from elftools.elf.elffile import ELFFile

    image = elf_image([1, 2, 0, 0], list(range(1000, 1100)))
    assert ELFFile(io.BytesIO(image)).get_section_by_name(".version_bin").data() == struct.pack("<4I", 1, 2, 0, 0)
    awg = server.awgModule()
    awg.set("directory", str(tmp_path))
    awg.set("device", "dev1000")
    awg.set("elf/file", "prog.elf")
    # The module makes its folders on its own thread; the image goes there first.
    (tmp_path / "awg" / "elf").mkdir(parents=True, exist_ok=True)
    (tmp_path / "awg" / "elf" / "dev1000_0_prog.elf").write_bytes(image)
    awg.execute()
    awg.set("elf/upload", 1)
    assert wait_for(lambda: awg.getInt("elf/status") == 0), awg.getString("compiler/statusstring")
    assert awg.getDouble("progress") == 1.0
    assert awg.getInt("elf/checksum") == binascii.crc_hqx(image, 0xFFFF)
    node = awg_emulator.control("node", path="/dev1000/awgs/0/elf/data")
    assert bytes.fromhex(node["value"]["hex"]) == image
    awg.clear()


@pytest.mark.parametrize("devices, message", [
    ("dev3001", "Error: Too few devices detected!"),
    # One instrument twice is not a group of two.
    ("dev3001,dev3001", "Error: Device dev3001 is listed more than once."),
    ("dev3001,DEV3001", "Error: Device DEV3001 is listed more than once."),
])
def test_mds_needs_two_devices_and_releases_the_group(server, awg_emulator, devices, message):
    mds = server.multiDeviceSyncModule()
    mds.set("group", 1)
    mds.set("devices", devices)
    mds.set("start", 1)
    # A read returns once the module thread has applied the writes before it, at the start of a
    # pass: the second one, once the pass that took "start" is over.
    assert mds.getInt("start") == 1
    mds.set("recover", 0)
    assert mds.getInt("recover") == 0
    # Not executed: no node is read or written.
    assert [e["path"] for e in awg_emulator.log() if e["path"].startswith(("/qv/mds", "/dev"))] == []
    mds.execute()
    assert wait_for(lambda: mds.getInt("status") == -1 and mds.getInt("start") == 0)
    assert mds.getString("message") == message
    assert awg_emulator.control("node", path="/qv/mds/groups/1/locked")["value"] == 0
    mds.clear()


def test_compile_writes_an_image_that_is_uploaded(server, awg_emulator, tmp_path):
    from elftools.elf.elffile import ELFFile

    source = "var x = 1;\nvar y = x + 2;\n"
    awg = server.awgModule()
    awg.set("directory", str(tmp_path))
    awg.set("device", "dev1000")
    awg.execute()
    awg.set("compiler/sourcestring", source)
    assert wait_for(lambda: awg.getInt("elf/status") in (0, 1)), awg.getString("compiler/statusstring")
    lines = awg.getString("compiler/statusstring").split("\n")
    assert lines[:4] == ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                         "Compiling source string", "Compilation successful"]
    assert awg.getInt("compiler/status") == 0
    assert awg.getInt("elf/status") == 0
    assert awg.getString("elf/file") == "awg_default.elf"

    path = tmp_path / "awg" / "elf" / "dev1000_0_awg_default.elf"
    image = path.read_bytes()
    elf = ELFFile(io.BytesIO(image))
    assert elf.elfclass == 32 and elf.little_endian
    assert len(elf.get_section_by_name(".text").data()) > 0
    assert elf.get_section_by_name(".c").data() == source.encode()
    assert len(elf.get_section_by_name(".version_bin").data()) == 16

    node = awg_emulator.control("node", path="/dev1000/awgs/0/elf/data")
    assert bytes.fromhex(node["value"]["hex"]) == image
    assert awg.getInt("elf/checksum") == binascii.crc_hqx(image, 0xFFFF)
    assert awg.getDouble("progress") == 1.0
    awg.clear()


def test_compile_error_is_reported_and_nothing_uploaded(server, awg_emulator, tmp_path):
    awg = server.awgModule()
    awg.set("directory", str(tmp_path))
    awg.set("device", "dev1000")
    awg.execute()
    awg.set("compiler/sourcestring", "var x = ;")
    assert wait_for(lambda: awg.getInt("compiler/status") == 1), awg.getString("compiler/statusstring")
    text = awg.getString("compiler/statusstring")
    assert "Compiler Error (line: 1): " in text
    assert text.split("\n")[-1] == "Compilation failed"
    assert awg.getInt("elf/status") == -1
    assert not (tmp_path / "awg" / "elf" / "dev1000_0_awg_default.elf").exists()
    assert awg_emulator.control("awg_uploads")["uploads"] == []
    awg.clear()


def test_a_compile_stopped_by_a_parameter_write_reads_as_cancelled(server, awg_emulator,
                                                                   tmp_path):
    # Nested compile-time loops: hours of evaluation unless the compiler is stopped, and every
    # level would complain about the argument it never received.
    endless = ("cvar s = 0;\nfor (cvar i = 0; i < 100000; i++) {\n"
               "  for (cvar j = 0; j < 100000; j++) {\n    s = s + 1;\n  }\n}\n")
    awg = server.awgModule()
    awg.set("directory", str(tmp_path))
    awg.set("device", "dev1000")
    awg.set("compiler/upload", 0)
    awg.execute()
    awg.set("compiler/sourcestring", endless)
    assert wait_for(lambda: "Compiling source string" in awg.getString("compiler/statusstring"))
    time.sleep(0.3)
    awg.set("compiler/waveforms", "")
    assert wait_for(lambda: awg.getInt("compiler/status") == 1), \
        awg.getString("compiler/statusstring")
    assert awg.getString("compiler/statusstring").split("\n") == [
        "Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
        "Compiling source string", "Compilation cancelled"]
    assert not (tmp_path / "awg" / "elf" / "dev1000_0_awg_default.elf").exists()
    awg.clear()
