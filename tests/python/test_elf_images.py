"""Images written by the compiler's ELF writer, read back with pyelftools.

The C++ tests write the images; with VORNAK_KEEP_IMAGES set they leave them in that folder."""

import os
import pathlib
import subprocess

import pytest

elftools = pytest.importorskip("elftools")
from elftools.elf.constants import P_FLAGS, SH_FLAGS  # noqa: E402
from elftools.elf.elffile import ELFFile  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("VORNAK_BUILD_DIR", ROOT / "build")) / "tests" / "test_waveform"


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    if not BINARY.exists():
        pytest.skip(f"{BINARY} is not built")
    folder = tmp_path_factory.mktemp("images")
    subprocess.run(
        [str(BINARY), "--gtest_filter=ElfImage.*:WaveFiles.*"],
        check=True,
        env={**os.environ, "VORNAK_KEEP_IMAGES": str(folder)},
        stdout=subprocess.DEVNULL,
    )
    return folder


def test_program_image_layout(images):
    with open(images / "program.elf", "rb") as stream:
        elf = ELFFile(stream)
        assert elf.elfclass == 32 and elf.little_endian
        assert elf.header.e_machine == "EM_NONE"
        assert elf.header.e_type == "ET_EXEC"
        assert elf.header.e_entry == 0x80000000
        assert elf.header.e_shstrndx == 1
        assert elf.get_section(1).name == ".shstrtab"

        text = elf.get_section_by_name(".text")
        assert text.header.sh_type == "SHT_PROGBITS"
        assert text.header.sh_flags == SH_FLAGS.SHF_ALLOC | SH_FLAGS.SHF_EXECINSTR
        assert text.header.sh_addralign == 64
        assert text.header.sh_addr == 0x80000000
        assert text.data() == bytes.fromhex("44332211ddccbbaa07000000")

        reserved = elf.get_section_by_name(".wf_reserved")
        assert reserved.header.sh_type == "SHT_NOBITS"
        assert reserved.header.sh_addr == 0x80020000

        segments = list(elf.iter_segments())
        assert all(s.header.p_type == "PT_LOAD" for s in segments)
        code = [s for s in segments if s.section_in_segment(text)]
        assert len(code) == 1
        assert code[0].header.p_flags == P_FLAGS.PF_R | P_FLAGS.PF_X
        assert code[0].header.p_vaddr == 0x80000000
        holder = [s for s in segments if s.header.p_vaddr == 0x80020000]
        assert len(holder) == 1
        assert holder[0].header.p_filesz == 0 and holder[0].header.p_memsz == 64

        wave = elf.get_section_by_name(".wf_samples")
        words = [int.from_bytes(wave.data()[i : i + 2], "little") for i in range(0, 8, 2)]
        assert words == [0x7FFF, 0x8001, 0x4000, 0x0000]


def test_absolute_layout_gap_sections(images):
    with open(images / "absolute.elf", "rb") as stream:
        elf = ELFFile(stream)
        names = [s.name for s in elf.iter_sections()]
        assert names == ["", ".shstrtab", ".wf_first", ".dd_second", ".wf_second"]
        gap = elf.get_section_by_name(".dd_second")
        assert gap.data() == bytes(128)
        second = [s for s in elf.iter_segments() if s.header.p_vaddr == 0xD0000040]
        assert len(second) == 1 and second[0].header.p_filesz == 128 + 64


def test_cache_data_file(images):
    cache = images / "cache_keeps_parsed_files_between_compilations" / "cache"
    files = sorted(cache.glob("csv*.wave"))
    assert len(files) == 1
    import hashlib

    source = images / "cache_keeps_parsed_files_between_compilations" / "wave.csv"
    assert files[0].name == "csv" + hashlib.sha1(source.read_bytes()).hexdigest() + ".wave"
    with open(files[0], "rb") as stream:
        elf = ELFFile(stream)
        assert elf.elfclass == 32 and elf.little_endian
        assert elf.header.e_type == "ET_DYN"  # object type 3
        sizes = {name: len(elf.get_section_by_name(name).data()) for name in (".channels", ".marker_bits", ".data", ".marker")}
        assert sizes == {".channels": 4, ".marker_bits": 1, ".data": 24, ".marker": 3}
        assert elf.get_section_by_name(".format").data() == b"3"
        for name in (".channels", ".data"):
            section = elf.get_section_by_name(name)
            assert section.header.sh_type == "SHT_PROGBITS" and section.header.sh_addralign == 4
    assert (cache / "index").read_text().startswith("22 serialization::archive 19")
