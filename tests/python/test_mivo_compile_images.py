"""Program images of the compile driver, read back with pyelftools, readelf and zlib.

The C++ tests of tests/cpp/prefetch write the images into VORNAK_KEEP_IMAGES."""

import json
import math
import os
import pathlib
import shutil
import struct
import subprocess
import zlib

import pytest

elftools = pytest.importorskip("elftools")
from elftools.elf.constants import SH_FLAGS  # noqa: E402
from elftools.elf.elffile import ELFFile  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("VORNAK_BUILD_DIR", ROOT / "build")) / "tests" / "test_prefetch"

METADATA = [".filename", ".c", ".asm", ".linenr", ".nodes", ".channels", ".timing",
            ".waveforms", ".arguments", ".version_json", ".version_bin"]


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    if not BINARY.exists():
        pytest.skip(f"{BINARY} is not built")
    folder = tmp_path_factory.mktemp("images")
    subprocess.run(
        [str(BINARY), "--gtest_filter=MivoDriver.*"],
        check=True,
        env={**os.environ, "VORNAK_KEEP_IMAGES": str(folder)},
        stdout=subprocess.DEVNULL,
    )
    return folder


def load(images, name):
    stream = open(images / name, "rb")
    return ELFFile(stream)


def data(elf, name):
    return elf.get_section_by_name(name).data()


def test_pbawg_image_header_and_section_order(images):
    elf = load(images, "pbawg.elf")
    assert elf.elfclass == 32 and elf.little_endian
    assert elf.header.e_type == "ET_EXEC"
    assert elf.header.e_machine == "EM_NONE"
    assert elf.header.e_entry == 0x80000000
    names = [s.name for s in elf.iter_sections()]
    # The played wave comes before the code, the metadata after it.
    assert names[:2] == ["", ".shstrtab"]
    assert names[2].startswith(".wf_") and names[3:] == [".text"] + METADATA
    wave = elf.get_section_by_name(names[2])
    assert wave.header.sh_flags == SH_FLAGS.SHF_ALLOC and wave.header.sh_addralign == 64
    # 1024 samples of one channel, 16 bits each.
    assert wave.data_size == 2048
    text = elf.get_section_by_name(".text")
    assert text.header.sh_flags == SH_FLAGS.SHF_ALLOC | SH_FLAGS.SHF_EXECINSTR
    assert text.header.sh_addralign == 64
    assert text.header.sh_addr == 0x80000000
    for name in METADATA:
        section = elf.get_section_by_name(name)
        assert section.header.sh_type == "SHT_PROGBITS" and section.header.sh_flags == 0
        assert section.header.sh_addralign == 4


def test_pbawg_metadata_contents(images):
    elf = load(images, "pbawg.elf")
    assert data(elf, ".filename") == b"b.elf"
    assert data(elf, ".arguments") == b'{"destination":"a\\/b.elf","waves":""}\n'
    assert data(elf, ".timing") == b""
    release, tag, bitstream, zero = struct.unpack("<4I", data(elf, ".version_bin"))
    assert (tag, bitstream, zero) == (0x6C6C6170, 69315, 0)
    version = json.loads(data(elf, ".version_json"))
    assert version == {"compiler": str(release), "target": "pallun", "bitstream": "69315"}
    waves = json.loads(data(elf, ".waveforms"))["waveforms"]
    assert len(waves) == 1
    assert waves[0]["timestamp"] == "0000000000000000"
    assert waves[0]["length"] == "1024" and waves[0]["channels"] == "1"
    assert int(waves[0]["play_config"]) > 0
    assert "." + "wf_" + waves[0]["name"] in [s.name for s in elf.iter_sections()]
    assert data(elf, ".c") == b"wave w = sine(1024, 1, 0, 1);\nwhile (1) {\n  playWave(w);\n}\n"
    # The wave is fetched once at the start and played from wave memory in the loop.
    listing = data(elf, ".asm").decode()
    assert "\tprf R" in listing and "\twvfe R" in listing.split("while0:")[1]
    channels, four = struct.unpack("<2I", data(elf, ".channels"))
    assert channels & 1 and not four

    # One record per instruction word; word 1 is the word's index in ".text", word 0 the same
    # in an image that starts at offset 0, and labels push the record number ahead.
    elf = load(images, "listing.elf")
    words = len(data(elf, ".text")) // 4
    records = list(struct.iter_unpack("<4I", data(elf, ".linenr")))
    assert [r[1] for r in records] == list(range(len(records)))
    assert all(r[0] == r[1] for r in records)
    assert len(records) <= words
    assert any(r[2] > r[1] + 1 for r in records)


def test_pbawg_wave_section_holds_the_sine_samples(images):
    elf = load(images, "pbawg.elf")
    wave = [s for s in elf.iter_sections() if s.name.startswith(".wf_")][0]
    samples = struct.unpack("<1024h", wave.data())
    # One period over 1024 samples at full scale, as 16-bit words.
    for i in (0, 100, 256, 512, 700, 768):
        assert abs(samples[i] - round(32767 * math.sin(2 * math.pi * i / 1024))) <= 1


def test_absolute_layout_of_a_compiled_program(images):
    elf = load(images, "waves.elf")
    names = [s.name for s in elf.iter_sections()]
    waves = json.loads(data(elf, ".waveforms"))["waveforms"]
    assert [w["length"] for w in waves] == ["1000", "64"]
    # The first wave starts the layout; each wave sits on its alignment, in address order.
    assert names[2:4] == [".wf_" + w["name"] for w in waves] and names[4] == ".text"
    sections = [elf.get_section_by_name(n) for n in names[2:4]]
    assert [s.data_size for s in sections] == [2000, 128]
    end = 0xD0000000
    for section in sections:
        assert section.header.sh_addr >= end
        assert section.header.sh_addr % section.header.sh_addralign == 0
        end = section.header.sh_addr + section.data_size
    segments = [s for s in elf.iter_segments() if s.section_in_segment(sections[0])]
    assert segments[0].header.p_vaddr == sections[0].header.sh_addr
    # The program fetches each wave from its address before playing it.
    listing = data(elf, ".asm").decode()
    assert listing.count("\tprf R") == 2 and listing.count("\twvf R") == 2


def test_listing_section_puts_instructions_after_padded_labels(images):
    listing = data(load(images, "listing.elf"), ".asm").decode()
    assert "\nwhile0: \tbrz R1, end2\n" in listing
    assert "end2:   \twwvf\n" in listing


def test_required_sample_rate_compressed_sources_and_timing(images):
    elf = load(images, "rate.elf")
    assert data(elf, ".required_sample_rate") == bytes.fromhex("180D0F4F")
    assert zlib.decompress(data(elf, ".c")) == (
        b"const rate = DEVICE_SAMPLE_RATE;\nvar x = rate / 1e9;\n")
    assert zlib.decompress(data(elf, ".asm")).endswith(b"\tend\n")
    timing = json.loads(data(elf, ".timing"))
    assert "elements" in timing


def test_ostrel_image_starts_at_its_wave_memory_offset(images):
    elf = load(images, "vrxli.elf")
    assert elf.header.e_entry == 0xD0000000
    text = elf.get_section_by_name(".text")
    assert text.header.sh_addr == 0xD0000000
    assert struct.unpack("<2I", text.data()[:8]) == (0xF6000044, 0xF6000045)
    assert json.loads(data(elf, ".version_json"))["target"] == "ostrel"
    assert data(elf, ".version_bin")[4:8] == b"ostr"


def test_absolute_layout_gap_sections(images):
    start, first, second = (images / "absolute.txt").read_text().split()
    start = int(start)
    elf = load(images, "absolute.elf")
    names = [s.name for s in elf.iter_sections()]
    # The first wave sits at the start of wave memory and needs no gap.
    assert names[2:5] == [".wf_" + first, ".dd_" + second, ".wf_" + second]
    gap = elf.get_section_by_name(".dd_" + second)
    wave = elf.get_section_by_name(".wf_" + second)
    assert gap.data() == bytes(64)
    assert wave.header.sh_addr == start + 128 + 100
    assert gap.header.sh_addr == wave.header.sh_addr - 64
    segment = [s for s in elf.iter_segments() if s.section_in_segment(wave)]
    assert segment[0].header.p_vaddr == wave.header.sh_addr - 64


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf is not installed")
def test_readelf_accepts_the_images(images):
    for name in ("pbawg.elf", "listing.elf", "waves.elf", "vrxli.elf", "rate.elf", "absolute.elf"):
        result = subprocess.run(["readelf", "-W", "-S", "-l", str(images / name)],
                                capture_output=True, text=True, check=True)
        assert "Warning" not in result.stderr and "Error" not in result.stderr
        assert ".text" in result.stdout


def test_timing_section_holds_the_measured_links(images):
    timing = json.loads(data(load(images, "timing.elf"), ".timing"))
    codes = {e["id"]: e["code"] for e in timing["elements"]}
    body = [link for link in timing["links"]
            if codes[link["source"]] == "emitNops(1000)" and codes[link["target"]] == "i = i - 1"]
    # A thousand one-cycle instructions.
    assert len(body) == 1 and body[0]["delay"] == "3.33 us"
