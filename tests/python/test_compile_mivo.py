"""Compiling Mivo programs without a server: images read back with pyelftools, the settings
that are refused, compile errors, and handing the call to an installed compiler package."""

import io
import json
import math
import re
import sys
import threading
import time
import warnings

import pytest

import vornak.core as core
from vornak.core import errors

elftools = pytest.importorskip("elftools")
from elftools.elf.elffile import ELFFile  # noqa: E402

PLAY = "wave w = sine(1024, 1, 0, 1); while (1) { playWave(w); }"


def read_elf(image):
    return ELFFile(io.BytesIO(image))


def section(elf, name):
    found = elf.get_section_by_name(name)
    assert found is not None, f"{name} missing"
    return found.data()


@pytest.fixture(autouse=True)
def no_installed_compiler(monkeypatch):
    """Tests see the built-in compiler unless they install a fake package themselves."""
    monkeypatch.setitem(sys.modules, "vornak.mivo_compiler", None)


@pytest.mark.parametrize("devtype, options, settings, maxelfsize", [
    ("PBAWG8", "", {"samplerate": 2.4e9}, 2147483648),
    ("VRXLI", "", {}, 268435456),
    ("wqtqc", ["A", "B"], {"sequencer": "sg"}, None),
])
def test_a_program_compiles_into_an_elf_image_padded_to_words(devtype, options, settings,
                                                              maxelfsize):
    elf_bytes, extra = core.compile_mivo(PLAY, devtype, options, 0, **settings)
    assert isinstance(elf_bytes, bytes) and isinstance(extra, dict)
    assert len(elf_bytes) % 4 == 0
    elf = read_elf(elf_bytes)
    if devtype == "PBAWG8":
        assert elf.header["e_entry"] == 0x80000000
    assert len(section(elf, ".text")) > 0
    for name in (".filename", ".version_json", ".arguments", ".waveforms"):
        section(elf, name)
    assert section(elf, ".filename").rstrip(b"\0") == b"output"
    assert list(extra) == ["messages", "maxelfsize"]
    assert isinstance(extra["maxelfsize"], int)
    if maxelfsize is not None:
        assert extra["maxelfsize"] == maxelfsize


def test_the_built_in_function_gives_the_same_result_without_a_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        forwarded = core.compile_mivo(PLAY, "PBAWG8", "", 0, samplerate=2.4e9)
        built_in = core._compile_mivo(PLAY, "PBAWG8", "", 0, samplerate=2.4e9)
    assert forwarded == built_in


def test_both_functions_carry_their_documentation():
    plain = core._compile_mivo.__doc__
    assert plain.startswith("Compile the sequencer code.\n\nThis function is a purely static")
    assert plain.endswith("    dictionary with compiler output.\n")
    assert core.compile_mivo.__doc__.startswith(plain + "\nNote:\n    The same function is")
    assert core.compile_mivo.__doc__.endswith("    match.\n")


@pytest.mark.parametrize("devtype, settings, message", [
    ("PBAWG8", {}, "'samplerate' is mandatory for PBAWG."),
    ("PBAWG8", {"samplerate": 2400000000}, "'samplerate' must be a floating point value."),
    ("VRXQA", {"samplerate": 1.8e9}, "'samplerate' is relevant for PBAWG only."),
    ("VRXLI", {"sequencer": 1}, "'sequencer' must be one of 'qa', 'sg', or 'auto'."),
    ("VRXLI", {"sequencer": "both"}, "'sequencer' must be one of 'qa', 'sg', or 'auto'."),
    ("FOO", {}, "Unsupported device or sequencer type (unknown, sequencer: auto)."),
    ("", {}, "Unsupported device or sequencer type (, sequencer: auto)."),
    ("WQTQC", {}, "Unsupported device or sequencer type (WQTQC, sequencer: auto)."),
    ("VRXLI", {"filename": 5}, "'filename' must be a valid string."),
    ("VRXLI", {"wavepath": 5}, "'wavepath' must be a string."),
    ("VRXLI", {"waveforms": 3}, "'waveforms' must be a string."),
])
def test_refused_settings_and_models_are_invalid_arguments(devtype, settings, message):
    with pytest.raises(errors.InvalidArgumentError) as raised:
        core.compile_mivo("wait(100);", devtype, "", 0, **settings)
    assert str(raised.value) == message
    assert raised.value.code == 0x801F


@pytest.mark.parametrize("devtype, index, settings, message", [
    ("PBAWG8", 99, {"samplerate": 2.4e9},
     "AWG core index 99 does not exist on PBAWG8, which has AWG cores 0 to 3."),
    ("PBAWG8", 4, {"samplerate": 2.4e9},
     "AWG core index 4 does not exist on PBAWG8, which has AWG cores 0 to 3."),
    ("VRXLI", 1, {}, "AWG core index 1 does not exist on VRXLI, which has AWG cores 0 to 0."),
    ("PBAWG8", 0, {"samplerate": 0.0}, "'samplerate' must be a positive finite number."),
    ("PBAWG8", 0, {"samplerate": -2.4e9}, "'samplerate' must be a positive finite number."),
    ("PBAWG8", 0, {"samplerate": 1e400}, "Sequencer keyword arguments must not be NaN or infinite."),
    ("PBAWG8", 0, {"samplerate": float("nan")},
     "Sequencer keyword arguments must not be NaN or infinite."),
    ("VRXLI", 0, {"filename": float("-inf")},
     "Sequencer keyword arguments must not be NaN or infinite."),
])
def test_cores_and_clocks_that_cannot_exist_are_invalid_arguments(devtype, index, settings,
                                                                  message):
    with pytest.raises(errors.InvalidArgumentError) as raised:
        core.compile_mivo("wait(100);", devtype, "", index, **settings)
    assert str(raised.value) == message
    assert raised.value.code == 0x801F


def test_the_last_core_of_a_model_compiles():
    core.compile_mivo("wait(100);", "PBAWG8", "", 3, samplerate=2.4e9)
    core.compile_mivo("wait(100);", "WQTSG8", "", 7)


@pytest.mark.parametrize("options", [[1, 2], ["A", 2], [None], [b"A", 3.5]])
def test_options_that_are_neither_text_nor_bytes_are_refused(options):
    with pytest.raises(RuntimeError, match="Each device option must be a str or bytes"):
        core.compile_mivo("wait(100);", "VRXLI", options, 0)


def test_options_may_be_bytes():
    core.compile_mivo("wait(100);", "VRXLI", [b"A", "B"], 0)


@pytest.mark.parametrize("wave", ["zeros(4294967295)", "sine(300000000,1,0,1)"])
def test_a_wave_beyond_wave_memory_fails_at_its_line(wave):
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo(f"wait(1);\nwave w = {wave};\nplayWave(w);\n", "WQTSG8", "", 0)
    assert str(raised.value) == ("Compilation failed: Compiler Error (line: 2): waveforms are "
                                 "not fitting into wave memory\n")


def test_a_null_sample_rate_is_accepted_outside_the_pbawg_family():
    elf_bytes, _ = core.compile_mivo("wait(100);", "VRXQA", "", 0, samplerate=None)
    assert len(elf_bytes) % 4 == 0


@pytest.mark.parametrize("sequencer, bitstream", [("Qa", "68491"), ("sg", "68893")])
def test_the_wqtqc_compiles_for_the_chosen_sequencer(sequencer, bitstream):
    elf_bytes, _ = core.compile_mivo("wait(100);", "WQTQC", "", 0, sequencer=sequencer)
    version = json.loads(section(read_elf(elf_bytes), ".version_json").rstrip(b"\0"))
    assert version["target"] == "morsk"
    assert str(version["bitstream"]) == bitstream


def test_the_file_name_recorded_is_the_last_path_component():
    elf_bytes, _ = core.compile_mivo("wait(100);", "VRXLI", "", 0, filename="d/x.elf")
    assert section(read_elf(elf_bytes), ".filename").rstrip(b"\0") == b"x.elf"


def wave_folder(tmp_path):
    folder = tmp_path / "waves"
    folder.mkdir()
    (folder / "a.csv").write_text("0.5\n-0.5\n" * 16)
    (folder / "b.csv").write_text("0.25\n" * 32)
    return folder


def test_named_wave_files_are_registered_from_the_wave_folder(tmp_path):
    folder = wave_folder(tmp_path)
    elf_bytes, _ = core.compile_mivo('while (1) { playWave("a"); }', "VRXLI", "", 0,
                                     wavepath=str(folder), waveforms="a.csv;;b.csv")
    elf = read_elf(elf_bytes)
    waves = json.loads(section(elf, ".arguments").rstrip(b"\0"))["waves"]
    assert waves == [str(folder / "a.csv"), str(folder / "b.csv")]
    assert "a" in section(elf, ".waveforms").decode()


@pytest.mark.parametrize("name", ["pipe.csv", "pipe.bin"])
def test_a_wave_file_that_is_not_a_regular_file_is_refused_by_its_name(tmp_path, name):
    import os
    # A pipe nothing writes: reading it would wait until something does.
    os.mkfifo(tmp_path / name)
    outcome = []

    def compile_it():
        try:
            core.compile_mivo(f'wait(1);\nplayWave("{name[:-4]}");\n', "WQTSG8", "", 0,
                              wavepath=str(tmp_path), waveforms=name)
            outcome.append("compiled")
        except errors.CoreError as failure:
            outcome.append(str(failure))

    thread = threading.Thread(target=compile_it)
    thread.start()
    thread.join(timeout=60)
    if thread.is_alive():
        # Blocked in the pipe: a writer that closes at once ends its read.
        with open(tmp_path / name, "wb"):
            pass
        thread.join()
        pytest.fail("the compilation waited for the pipe")
    assert outcome[0].endswith(
        f"'{tmp_path / name}' is not a regular file; waveforms are read from regular files and "
        "folders only"), outcome
    # In a folder, it is passed over as any other kind of entry that is not a file.
    (tmp_path / "a.csv").write_text("0.5\n" * 32)
    core.compile_mivo('wait(1);\nplayWave("a");\n', "WQTSG8", "", 0, wavepath=str(tmp_path),
                      waveforms=None)


def test_no_wave_list_registers_the_wave_folder(tmp_path):
    folder = wave_folder(tmp_path)
    elf_bytes, _ = core.compile_mivo('while (1) { playWave("b"); }', "VRXLI", "", 0,
                                     wavepath=str(folder), waveforms=None)
    waves = json.loads(section(read_elf(elf_bytes), ".arguments").rstrip(b"\0"))["waves"]
    assert waves == [str(folder)]


def test_no_wave_list_without_a_default_folder_registers_nothing(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    elf_bytes, _ = core.compile_mivo("wait(100);", "VRXLI", "", 0, waveforms=None)
    waves = json.loads(section(read_elf(elf_bytes), ".arguments").rstrip(b"\0"))["waves"]
    assert waves == ""


def test_options_may_be_text_a_list_or_an_array():
    numpy = pytest.importorskip("numpy")
    results = [core.compile_mivo("wait(100);", "VRXLI", options, 0)[0]
               for options in ("A\nB\n", ["A", "B"], numpy.array(["A", "B"]))]
    assert all(len(image) % 4 == 0 for image in results)


def test_a_syntax_error_reports_the_compiler_messages():
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo("wait(100);\nwhile (1 {\n", "VRXLI", "", 0)
    assert raised.value.code == 32768
    assert str(raised.value).startswith(
        "Compilation failed: Compiler Error (line: 2): syntax error, unexpected")


def test_a_program_too_large_for_the_memory_says_how_large_it_is():
    # The VRXLI's sequencer memory holds 1024 instructions; the program's end adds a few.
    fits = "\n".join(["wait(1);"] * 1000)
    core.compile_mivo(fits, "VRXLI", "", 0)
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo(fits + "\nwait(1);" * 100, "VRXLI", "", 0)
    assert str(raised.value).startswith("Compilation failed: ")
    assert re.search(r"Compiler Error: program is too large to fit into memory - has \d+ "
                     r"instructions, maximum is 1024", str(raised.value))


def fake_package(tmp_path, monkeypatch, version, body):
    package = tmp_path / "fake" / "vornak" / "mivo_compiler"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text(f"__version__ = {version!r}\n{body}")
    monkeypatch.delitem(sys.modules, "vornak.mivo_compiler")
    import vornak
    monkeypatch.setattr(vornak, "__path__", list(vornak.__path__) + [str(package.parent)])
    return package


def own_version(revision_step=0, minor_step=0):
    major, minor, revision = (int(part) for part in core.__version__.split(".")[:3])
    return f"{major}.{minor + minor_step}.{revision + revision_step}"


def test_a_compatible_package_receives_the_call_and_its_result_is_returned(tmp_path,
                                                                           monkeypatch):
    fake_package(tmp_path, monkeypatch, own_version(revision_step=1),
                 "def compile_mivo(*args, **kwargs):\n    return ('forwarded', args, kwargs)\n")
    assert core.compile_mivo("code", "PBAWG8", "A", 2, samplerate=1.0) == (
        "forwarded", ("code", "PBAWG8", "A", 2), {"samplerate": 1.0})


@pytest.mark.parametrize("version", [own_version(revision_step=-1), own_version(minor_step=1),
                                     own_version(minor_step=-1)])
def test_an_incompatible_package_falls_back_with_a_warning(tmp_path, monkeypatch, version):
    if "-" in version:
        pytest.skip("this build has no lower version of that kind")
    fake_package(tmp_path, monkeypatch, version,
                 "def compile_mivo(*args, **kwargs):\n    raise AssertionError('called')\n")
    with pytest.warns(UserWarning, match="Installed version of vornak-mivo-compiler is not "
                                         "compatible with this version of vornak.core. "
                                         "Falling back to own version."):
        elf_bytes, extra = core.compile_mivo("wait(100);", "VRXLI", "", 0)
    assert (elf_bytes, extra) == core._compile_mivo("wait(100);", "VRXLI", "", 0)


def test_package_failures_become_core_errors_unless_they_are_not_runtime_errors(tmp_path,
                                                                               monkeypatch):
    fake_package(tmp_path, monkeypatch, own_version(),
                 "def compile_mivo(code, *args, **kwargs):\n"
                 "    raise (RuntimeError if code == 'r' else ValueError)('m')\n")
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo("r", "VRXLI")
    assert str(raised.value) == "m" and raised.value.code == 32768
    with pytest.raises(ValueError, match="^m$"):
        core.compile_mivo("v", "VRXLI")


def test_other_threads_run_while_a_long_program_compiles():
    # Long by construction: 4 million samples of a sine go into the image.
    program = "wave w = sine(4000000, 1, 0, 1);\nplayWave(w);\n"
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            stop.wait(0.001)

    worker = threading.Thread(target=count)
    worker.start()
    try:
        started = time.monotonic()
        core.compile_mivo(program, "PBAWG8", "", 0, samplerate=2.4e9)
        ended = time.monotonic()
    finally:
        stop.set()
        worker.join()
    assert any(started < tick < ended for tick in ticks)


@pytest.fixture
def exporter():
    from vornak.core import _tracing as tracing
    text = tracing.OstreamExporter()
    tracing.configure({"service.name": "x"},
                      tracing.BatchSpanProcessor(text, 2048, 65535, 2048), debug=True)
    yield text
    tracing.disable_tracing()


def test_a_compilation_is_traced_with_its_arguments(exporter):
    from vornak.core import _tracing as tracing
    from tests.python.span_text import parse_spans
    core._compile_mivo(PLAY, "PBAWG8", ["A"], 1, samplerate=2.4e9)
    tracing.force_flush()
    (span,) = [span for span in parse_spans(exporter.read_traces())
               if span["name"] == "compile_mivo()"]
    assert span["scope"] == "vornak.core"
    assert span["attributes"] == {
        "compileMivo.mivoCode.sizeBytes": str(len(PLAY)),
        "compileMivo.device.type": "PBAWG8",
        "compileMivo.device.awgCore": "1",
        "compileMivo.options": "['A']",
        "compileMivo.kwargs": "{'samplerate': 2400000000.0}",
    }


# ---- Programs of every shape: memory, steps, cancels and messages -----------------------------

# Compiles the program on standard input (a long one does not fit an argument) for the model
# argv[1] with the settings in argv[2] (JSON) in a process of its own and prints the outcome and
# how far the process's peak memory grew during the compilation. argv[3] (JSON) may limit the
# process's address space to "room" bytes beyond what it has mapped, and give a cancel function
# that answers true from its "cancel_from"th question on.
PEAK_OF_A_COMPILATION = """
import json, resource, sys
import vornak.core as core
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
def mapped():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
program = sys.stdin.read()
child = json.loads(sys.argv[3])
settings = json.loads(sys.argv[2])
questions = []
if "cancel_from" in child:
    settings["cancel"] = lambda: questions.append(1) or len(questions) >= child["cancel_from"]
if "reserve" in child:
    # Address space that holds no memory (PROT_NONE): what the process has mapped before the
    # limit is set is then about the same on every machine, whatever its threads' arenas take.
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int, ctypes.c_long]
    assert libc.mmap(None, child["reserve"], 0, 0x22, -1, 0) not in (None, 2**64 - 1)
if "room" in child:
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + child["room"], resource.RLIM_INFINITY))
before = peak()
try:
    elf, extra = core.compile_mivo(program, sys.argv[1], "", 0, **settings)
    outcome = {"size": len(elf), "messages": extra["messages"]}
    if "words" in child:
        # Each wave's size and its 16-bit words at the positions asked for, read where they lie.
        import io
        from elftools.elf.elffile import ELFFile
        image = io.BytesIO(elf)
        outcome["waves"] = []
        for found in ELFFile(image).iter_sections():
            if found.name.startswith(".wf_"):
                words = []
                for k in child["words"]:
                    image.seek(found["sh_offset"] + 2 * k)
                    words.append(int.from_bytes(image.read(2), "little", signed=True))
                outcome["waves"].append([found["sh_size"], words])
        del image
    del elf
except Exception as failure:
    outcome = {"error": str(failure), "kind": type(failure).__name__}
outcome["growth"] = peak() - before
outcome["questions"] = len(questions)
print(json.dumps(outcome))
"""

MIB = 1 << 20


def compile_in_child(program, devtype="WQTSG8", child=None, timeout=120, **settings):
    from tests.python.fresh_interpreter import run_fresh_interpreter
    done = run_fresh_interpreter(PEAK_OF_A_COMPILATION, devtype, json.dumps(settings),
                                 json.dumps(child or {}), stdin_text=program, timeout=timeout)
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_waves_no_name_reaches_any_more_are_not_kept():
    # Each pass makes a wave of almost all of the device's wave memory, and none is played.
    outcome = compile_in_child(
        "cvar i; for (i = 0; i < 3000; i++) { wave w = sine(190000, 1, i * 0.001, 1); }")
    assert "error" not in outcome, outcome
    assert outcome["growth"] < 256 * MIB, outcome


def test_waves_a_compilation_holds_beyond_what_the_device_can_hold_fail_at_their_line():
    # Played waves stay; past a small multiple of the wave memory the compilation ends.
    outcome = compile_in_child(
        "wait(1);\ncvar i; for (i = 0; i < 600; i++) {\n"
        "  wave w = sine(190000, 1, i * 0.001, 1); playWave(w); }")
    assert outcome["error"] == ("Compilation failed: Compiler Error (line: 3): waveforms are not "
                                "fitting into wave memory\n"), outcome
    assert outcome["growth"] < 256 * MIB, outcome


def test_waves_variables_and_results_hold_stay_while_the_others_are_forgotten():
    # Eighty waves of 90,000 samples pass through; together they would hold more than the
    # compilation may. The two kept by a variable and a function's result are played intact.
    program = ("wave make(const k) { wave w = sine(90000, 1, k * 0.001, 1); return w; }\n"
               "wave pick() {\n"
               "  cvar i;\n"
               "  for (i = 0; i < 40; i++) {\n"
               "    wave t = sine(90000, 1, i * 0.002, 1);\n"
               "    if (i == 39) { return cosine(90000, 1, 0, 2); }\n"
               "  }\n"
               "}\n"
               "wave kept = make(0);\n"
               "cvar i;\n"
               "for (i = 1; i < 40; i++) { wave t = make(i); }\n"
               "wave picked = pick();\n"
               "while (1) { playWave(kept); playWave(picked); }\n")
    elf_bytes, _ = core.compile_mivo(program, "WQTSG8", "", 0)
    waves = [found.data() for found in read_elf(elf_bytes).iter_sections()
             if found.name.startswith(".wf_")]

    def samples(data, *positions):
        return [int.from_bytes(data[2 * k:2 * k + 2], "little", signed=True) for k in positions]

    assert [len(data) for data in waves] == [180000, 180000]
    # A sine from phase 0, one period; a cosine of two periods.
    assert samples(waves[0], 0, 22500, 67500) == [0, 32767, -32767]
    assert samples(waves[1], 0, 22500, 45000) == [32767, -32767, 32767]


@pytest.mark.parametrize("outer, inner", [(4000, 1000), (100000, 100000)])
def test_the_unroll_cap_bounds_the_product_of_nested_loops(outer, inner):
    outcome = compile_in_child(f"cvar i; cvar j;\nfor (i = 0; i < {outer}; i++) {{\n"
                               f"  for (j = 0; j < {inner}; j++) {{ }}\n}}\n")
    assert outcome["error"] == (
        "Compilation failed: Compiler Error (line: 3): too many iterations to unroll this loop, "
        "use a const variable for infinite loop or a var variable for this many iterations\n"), \
        outcome
    assert outcome["growth"] < 128 * MIB, outcome


def test_nested_unrolled_loops_keep_no_state_per_pass():
    # 100 x 1,000 passes, below the cap: what one pass made is gone after it.
    outcome = compile_in_child("cvar i; cvar j;\nfor (i = 0; i < 100; i++) {\n"
                               "  for (j = 0; j < 1000; j++) { }\n}\n")
    assert "error" not in outcome, outcome
    assert outcome["growth"] < 64 * MIB, outcome


def test_a_long_else_if_chain_lets_go_of_each_branch_once_it_is_done():
    # 20,000 run-time branches, each 13 instructions of 128 bytes held once in the chain's
    # list and once while it is joined, its node of the prefetch tree and its syntax tree:
    # under 8 KiB a branch. A chain that keeps each branch's scopes, condition and separate
    # then-list until its end took over 10 KiB a branch. Too large for the sequencer's memory,
    # it is refused after it has been compiled.
    branches = "else ".join(f"if (x == {i}) {{ setUserReg(1, {i % 1000}); }}\n"
                            for i in range(20000))
    program = f"var x = getUserReg(0);\n{branches}else {{ setUserReg(1, 0); }}\n"
    outcome = compile_in_child(program)
    assert outcome["error"].startswith(
        "Compilation failed: Compiler Error: program is too large to fit into memory"), outcome
    assert outcome["growth"] < 172 * MIB, outcome


def test_a_fifo_wave_of_zeros_is_held_about_twice_at_most_while_its_image_is_made():
    outcome = compile_in_child("wave w = zeros(268435456);\nplayWave(w);", "PBAWG8",
                               samplerate=2.4e9)
    assert "error" not in outcome, outcome
    image = 268435456 * 2
    assert outcome["size"] > image
    # The image itself, its bytes object in Python, and what the compiler and the interpreter
    # take besides.
    assert outcome["growth"] < 2 * image + 128 * MIB, outcome


PBAWG = {"samplerate": 2.4e9}


@pytest.mark.parametrize("wave, samples", [
    ("sine(100000000, 1, 0, 1)", 100000000),
    # Scaled, a shape or a constant stays described until it is written.
    ("sine(25000000, 1, 0, 1) * 0.5", 25000000),
    ("-cosine(25000000, 1, 0, 3)", 25000000),
    ("ones(25000000) * 0.25", 25000000),
    ("marker(25000000, 1)", 25000000),
    # Drawn in order from the compilation's engine, and drawn again as they are written.
    ("randomUniform(25000000, 0.5)", 25000000),
    ("randomGauss(25000000, 0.5, 0, 0.2)", 25000000),
])
def test_a_fifo_wave_is_made_in_its_encoding_once_and_held_about_twice_at_most(wave, samples):
    # A generated shape goes straight from its samples into the image's words.
    outcome = compile_in_child(f"wave w = {wave};\nplayWave(w);", "PBAWG8", **PBAWG)
    assert "error" not in outcome, outcome
    image = samples * 2
    assert outcome["size"] > image
    # Its samples at nine bytes each would take 4.5 times the image.
    assert outcome["growth"] < 2 * image + 32 * MIB, outcome


@pytest.mark.parametrize("devtype, settings", [("WQTSG8", {}), ("PBAWG8", PBAWG)])
def test_a_scaled_shape_plays_the_samples_of_the_shape_scaled(devtype, settings):
    def waves(program):
        elf_bytes, extra = core.compile_mivo(program, devtype, "", 0, **settings)
        return [found.data() for found in read_elf(elf_bytes).iter_sections()
                if found.name.startswith(".wf_")], extra["messages"]

    scaled, report = waves("wave w = sine(4096, 1, 0, 3) * 0.5;\nplayWave(w);")
    assert report == ""
    assert scaled == waves("wave w = sine(4096, 0.5, 0, 3);\nplayWave(w);")[0]
    _, report = waves("wave w = sine(4096, 1, 0, 3) * 2;\nplayWave(w);")
    assert report == ("Warning (line: 1): scale has a higher amplitude than 1.0, waveform "
                      "amplitude will be limited to 1.0\n")


@pytest.mark.parametrize("program, devtype, settings, bound", [
    # Each pass makes a wave of its own that no name reaches once the pass is over.
    ("cvar i;\nfor (i = 0; i < 300; i++) {\n  wave w = sine(190000, 1, i * 0.001, 1) * 0.5;\n}\n",
     "PBAWG8", PBAWG, 256 * MIB),
    # The wave a variable names is replaced in every pass: the one before is forgotten.
    ("wave w = sine(2500000, 1, 0, 1);\ncvar i;\nfor (i = 0; i < 40; i++) { w = w + w; }\n"
     "playWave(w);\n", "PBAWG8", PBAWG, 512 * MIB),
])
def test_waves_nothing_reaches_are_forgotten_on_every_device(program, devtype, settings, bound):
    outcome = compile_in_child(program, devtype, **settings)
    assert "error" not in outcome, outcome
    assert outcome["growth"] < bound, outcome


@pytest.mark.parametrize("devtype, settings, limit", [("WQTSG8", {}, "27"), ("PBAWG8", PBAWG, None)])
def test_strings_count_toward_the_memory_a_compilation_may_hold(devtype, settings, limit):
    # The process may take 2 GiB more than it has mapped: the bound is half of that where the
    # device's own is larger.
    outcome = compile_in_child('string s = "ab";\ncvar i;\nfor (i = 0; i < 40; i++) {\n'
                               '  s = s + s;\n}\n', devtype, child={"room": 2048 * MIB},
                               **settings)
    match = re.fullmatch(r"Compilation failed: Compiler Error \(line: 4\): a string grows past "
                         r"the memory a compilation may hold for its strings and waves "
                         r"\((\d+) MiB\)\n", outcome.get("error", ""))
    assert match, outcome
    if limit:
        assert match.group(1) == limit
    assert outcome["growth"] < 1200 * MIB, outcome


def test_a_text_many_times_the_instruction_memory_is_refused_before_it_takes_memory():
    # 54 MB of text, no wave: refused where the text passes 256 bytes per instruction.
    outcome = compile_in_child("setUserReg(0, 1);\n" * 3000000)
    assert outcome["error"] == (
        "Compilation failed: Compiler Error (line: 466034): the program text is longer than "
        "8388608 bytes here, 64 times the sequencer's instruction memory (32768 instructions of 4 "
        "bytes); it could never fit\n"), outcome
    assert outcome["growth"] < 128 * MIB, outcome


UNROLLED_IF_ELSE = ("var x = getUserReg(0);\ncvar i;\nfor (i = 0; i < 131072; i++) { if (x == 1) { "
                    "x = 2; } else { x = 3; } }\n")
UNROLLED_BRANCH_PLAYS = ("wave w = sine(64, 1, 0, 1);\nwave v = cosine(64, 1, 0, 1);\n"
                         "var x = getUserReg(0);\ncvar i;\nfor (i = 0; i < 131072; i++) {\n"
                         "  if (x == i) { playWave(1, w, 2, v); } else { playWave(1, v); }\n}\n")
UNROLLED_ASSIGNMENTS = ("var x = getUserReg(0);\nvar y = 0;\ncvar i;\nfor (i = 0; i < 131072; "
                        "i++) { x = x + 1; y = x; }\n")
UNROLLED_PLAYS = ("wave w = sine(64, 1, 0, 1);\nwave v = cosine(64, 1, 0, 1);\ncvar i;\n"
                  "for (i = 0; i < 131072; i++) {\n  playWave(1, w, 2, v); playWave(1, v, 2, w);\n"
                  "  playWave(1, w, 2, w); playWave(1, v, 2, v);\n}\n")
RECORDS_BOUND = ("Compilation failed: Compiler Error (line: {}): the program's instructions take "
                 "more than {} MiB here (8192 bytes for each of the {} instructions the "
                 "sequencer's memory holds); it could never fit\n")
TOO_LARGE = "Compilation failed: Compiler Error: program is too large to fit into memory"


@pytest.mark.parametrize("program, devtype, outcome_of", [
    # A few lines that make a million instructions end at the line that takes their records
    # past the bound, or, below it, when the program is seen to be too large.
    (UNROLLED_IF_ELSE, "WQTSG8", RECORDS_BOUND.format(3, 256, 32768)),
    (UNROLLED_BRANCH_PLAYS, "WQTSG8", RECORDS_BOUND.format(5, 256, 32768)),
    (UNROLLED_ASSIGNMENTS, "WQTSG8", TOO_LARGE),
    (UNROLLED_PLAYS, "WQTSG8", TOO_LARGE),
    (UNROLLED_IF_ELSE, "VRXLI", RECORDS_BOUND.format(3, 8, 1024)),
    (UNROLLED_PLAYS, "VRXLI", RECORDS_BOUND.format(5, 8, 1024)),
])
def test_the_instructions_unrolled_loops_make_hold_at_most_three_times_their_bound(
        program, devtype, outcome_of):
    # The records and prefetch nodes an evaluation makes may take 8 KiB for each instruction of
    # the sequencer's memory; the compilation holds them at most three times.
    outcome = compile_in_child(program, devtype)
    assert outcome.get("error", "").startswith(outcome_of), outcome.get("error", "")[:300]
    records = 8192 * (32768 if devtype == "WQTSG8" else 1024)
    assert outcome["growth"] < 3 * records + 32 * MIB, outcome


@pytest.mark.parametrize("statement, count, program", [
    # A megabyte of each of the shapes that take most: a case label repeated (each refused, and
    # reported), a run-time assignment, the values of one wave.
    ("case 1:\n", 131072, "var x = getUserReg(0);\nswitch (x) {{\n{}default: wait(1);\n}}\n"),
    ("x=x+1;", 174763, "var x = 0;\n{}\n"),
    ("1,", 524288, "wave w = vect({}1);\n"),
])
def test_a_program_takes_at_most_350_bytes_of_memory_per_byte_of_its_text(statement, count,
                                                                             program):
    text = program.format(statement * count)
    outcome = compile_in_child(text)
    assert outcome["growth"] < 350 * len(text) + 32 * MIB, outcome.get("error", "")[:200]


@pytest.mark.parametrize("program, message", [
    # The wave costs nothing until its image is written, which needs more than is left.
    ("wave w = zeros(268435456);\nplayWave(w);",
     "Compiler Error: the process ran out of memory while the program image was written"),
    # Within the compilation's bound (half of what the process may map, which the reservation
    # below keeps above 600 MiB), beyond the 200 MiB left.
    ("wait(1);\nwave w = randomUniform(30000000) + ones(30000000);\nplayWave(w);",
     "Compiler Error (line: 2): the process ran out of memory while this line was compiled"),
])
def test_running_out_of_memory_is_said_so_and_never_taken_for_a_wave_that_does_not_fit(
        program, message):
    outcome = compile_in_child(program, "PBAWG8", child={"reserve": 1024 * MIB, "room": 200 * MIB},
                               filename="x.elf", **PBAWG)
    assert outcome["error"] == f"Compilation failed: {message}\n", outcome


@pytest.mark.parametrize("text, growth", [
    # 40 MiB of text, more than the 27 MiB the compilation may hold: refused before it is read.
    ("0.5\n" * (10 << 20), 32 * MIB),
    # 12 MiB of text fits; the places of its 6 million lines and their samples (250 MB) do not.
    ("0\n" * (6 << 20), 64 * MIB),
])
def test_a_wave_file_counts_toward_the_memory_a_compilation_may_hold(tmp_path, text, growth):
    folder = tmp_path / "waves"
    folder.mkdir()
    (folder / "big.csv").write_text(text)
    outcome = compile_in_child('wait(1);\nplayWave("big");\n', wavepath=str(folder),
                               waveforms="big.csv")
    assert outcome["error"] == ("Compilation failed: Compiler Error (line: 2): waveforms are not "
                                "fitting into wave memory\n"), outcome
    assert outcome["growth"] < growth, outcome


# A string of 2^n bytes, made by doubling.
def doubled_string(n):
    return f'string s = "ab";\ncvar i;\nfor (i = 0; i < {n - 1}; i++) {{ s = s + s; }}\n'


REPORT_FULL = r"MiB of texts of info and error the report of a compilation holds"
BOUND = r"memory a compilation may hold for its messages, strings and waves \(27 MiB\)"


@pytest.mark.parametrize("program, line, function, limit", [
    # Widths the formatter would pad to: refused before the text is made.
    ('wait(1);\ninfo("%1$1500000000d", 1);\n', 2, "info", REPORT_FULL),
    ('wait(1);\nerror("%1$1000000000d", 1);\n', 2, "error", REPORT_FULL),
    ('wait(1);\ninfo("%|1$.900000000f|", 0.5);\n', 2, "info", REPORT_FULL),
    # The texts a loop makes, each held in its record until the report takes it.
    (doubled_string(20) + 'for (i = 0; i < 200; i++) {\n  info("%d %s", i, s);\n}\n', 5, "info",
     REPORT_FULL),
    # One text of 4 MiB, held six times, past what the device's bound holds.
    (doubled_string(22) + 'wait(1);\ninfo("%s", s);\n', 5, "info", BOUND),
])
def test_message_texts_count_toward_the_memory_a_compilation_may_hold(program, line, function,
                                                                      limit):
    outcome = compile_in_child(program)
    assert re.fullmatch(rf"Compilation failed: Compiler Error \(line: {line}\): the text of "
                        rf"{function} \(up to \d+ bytes\) grows past the (16 )?{limit}\n",
                        outcome.get("error", "")), outcome
    assert outcome["growth"] < 128 * MIB, outcome


def test_the_report_of_a_compilation_keeps_16_mib_of_messages():
    # 131,072 texts of about 103 bytes: less than the report holds, with their prefixes more.
    outcome = compile_in_child(doubled_string(6) + 'for (i = 0; i < 131072; i++) {\n  info("%d '
                               '%s' + "." * 32 + '", i, s);\n}\n', "PBAWG8", **PBAWG)
    assert "error" not in outcome, outcome
    report = outcome["messages"]
    assert report.startswith("Info: 0 abab")
    assert report.endswith("Warning: the report holds 16 MiB of messages; the later ones are "
                           "left out\n"), report[-200:]
    assert 100000 < report.count("Info: ") < 131072
    assert len(report) < 16 * MIB


@pytest.mark.parametrize("form, values, text", [
    ("%1$5d|%2%|[%|3$-4s|]%%", "3, \"ab\", \"cd\"", "    3|ab|[cd  ]%"),
    ("%s and %.3f", "\"x\", 2.5", "x and 2.500"),
    ("%08.2f", "-1.5", "-0001.50"),
])
def test_message_texts_are_formatted_as_written(form, values, text):
    _, extra = core.compile_mivo(f'info("{form}", {values});', "WQTSG8", "", 0)
    assert extra["messages"] == f"Info: {text}\n"


def sparse_file(path, size):
    """A file of `size` zero bytes that takes no room on disk."""
    with open(path, "wb") as out:
        out.truncate(size)


def test_a_binary_wave_file_the_program_does_not_use_is_never_read(tmp_path):
    folder = tmp_path / "waves"
    folder.mkdir()
    sparse_file(folder / "big.bin", 100 * MIB)
    # The samples 4/32767 with both marker bits, and -4/32767.
    (folder / "small.wave").write_bytes(b"\x07\x00\xfc\xff" * 64)
    # Every file of the wave folder is registered.
    outcome = compile_in_child('playWave("small");\n', wavepath=str(folder), waveforms=None)
    assert "error" not in outcome, outcome
    assert outcome["growth"] < 32 * MIB, outcome


def test_a_binary_wave_file_is_sized_before_it_is_read(tmp_path):
    sparse_file(tmp_path / "big.bin", 100 * MIB)
    outcome = compile_in_child('wait(1);\nplayWave("big");\n', wavepath=str(tmp_path),
                               waveforms="big.bin")
    assert outcome["error"] == ("Compilation failed: Compiler Error (line: 2): waveforms are not "
                                "fitting into wave memory\n"), outcome
    assert outcome["growth"] < 32 * MIB, outcome


def test_a_binary_wave_file_is_read_with_questions_between_its_blocks(tmp_path):
    # 50 million samples the device could hold: the third question, 10 ms on, ends the reading.
    sparse_file(tmp_path / "big.bin", 100 * MIB)
    outcome = compile_in_child('playWave("big");\n', "PBAWG8", child={"cancel_from": 3},
                               wavepath=str(tmp_path), waveforms="big.bin", **PBAWG)
    assert outcome["error"] == "Compilation cancelled", outcome
    assert outcome["questions"] == 3, outcome
    assert outcome["growth"] < 160 * MIB, outcome


@pytest.mark.parametrize("text, message", [
    ("0.5\n% late\n\nnan\n", "Compiler Error (line: 2): value in CSV file '{}' (line 4) out of "
                               "range"),
    ("0.5\n-inf\n", "Compiler Error (line: 2): value in CSV file '{}' (line 2) out of range"),
    ("0.5\n1.5\n", "Warning (line: 2): CSV file '{}' has a higher amplitude than 1.0, waveform "
                   "amplitude will be limited to 1.0"),
])
def test_values_of_a_csv_wave_file_are_checked_as_generated_ones_are(tmp_path, text, message):
    path = tmp_path / "w.csv"
    path.write_text(text)
    try:
        _, extra = core.compile_mivo('wait(1);\nplayWave("w");\n', "WQTSG8", "", 0,
                                     wavepath=str(tmp_path), waveforms="w.csv")
        report = extra["messages"]
    except errors.CoreError as failure:
        report = str(failure)
    assert message.format(path) + "\n" in report, report


def test_an_index_beyond_the_wave_table_is_named_at_the_play_that_needed_it():
    # 16,001 distinct waves played, where the table holds 16,000 indexes.
    outcome = compile_in_child("wait(1);\ncvar i;\nfor (i = 0; i < 16001; i++) {\n"
                               "  playWave(rect(32, 0.5 + i * 0.00002));\n}\n")
    assert outcome["error"] == ("Compilation failed: Compiler Error (line: 4): waveform index "
                                "exceeds wavetable size\n"), outcome


@pytest.mark.parametrize("program", [
    # 200,000 samples of one channel, where wave memory holds 196,608.
    "wait(1);\nwave w = vect(" + ",".join(["0.5"] * 200000) + ");\nplayWave(w);\n",
    # Each fits alone; the second no longer fits behind the first.
    "wait(1);\nwave a = zeros(150000);\nwave b = ones(150000);\nplayWave(a);\nplayWave(b);\n",
])
def test_a_wave_that_does_not_fit_is_refused_at_its_line(program):
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo(program, "WQTSG8", "", 0)
    assert str(raised.value).endswith(
        "Compiler Error (line: 3): waveforms are not fitting into wave memory\n" if "wave b" in
        program else "Compiler Error (line: 2): waveforms are not fitting into wave memory\n"), \
        str(raised.value)


def test_the_step_budget_counts_the_samples_waves_are_made_of():
    # 131,072 passes of about 250,000 samples each: the budget (64 samples a step) ends it
    # after about 320 million, not hours of work later.
    outcome = compile_in_child("cvar i; for (i = 0; i < 131072; i++) { wave w = marker(190000 + i, "
                               "1); }", "PBAWG8", **PBAWG)
    assert outcome["error"] == (
        "Compilation failed: Compiler Error (line: 1): the program takes more than 5000000 steps "
        "to evaluate at compile time; the waves made compute too much here\n"), outcome
    assert outcome["growth"] < 256 * MIB, outcome


BUDGET_ENDS = ("Compilation failed: Compiler Error (line: {line}): the program takes more than "
               "5000000 steps to evaluate at compile time; the {work} compute too much here\n")
# A string of 4 MiB, made by doubling.
FOUR_MIB = 'string s = "ab";\ncvar i;\nfor (i = 0; i < 21; i++) { s = s + s; }\n'


@pytest.mark.parametrize("program, words, waves", [
    # A scaled shape whose bound stays within full scale is made once, as it is written.
    ("wave w = sine(40000000, 1, 0, 1) * 0.5;\nplayWave(w);", [0, 10000000],
     [[80000000, [0, 16384]]]),
    # Random waves: the engine is moved past the wave where it is made, the samples drawn once,
    # as they are written.
    ("wave w = randomGauss(30000000, 1, 0, 0.1);\nplayWave(w);", [], [[60000000, []]]),
    ("wave w = randomUniform(50000000);\nplayWave(w);", [], [[100000000, []]]),
    ("wave w = rrc(60000000, 1, 0.5, 1);\nplayWave(w);", [], [[120000000, []]]),
    ("wave w = sine(150000000, 1, 0, 1);\nplayWave(w);", [0, 37500000],
     [[300000000, [0, 32767]]]),
    ("wave w = gauss(220000000, 1, 110000000, 20000000);\nplayWave(w);", [110000000],
     [[440000000, [32767]]]),
    # Eight waves of their own, 160 million samples together.
    ("cvar i;\nfor (i = 0; i < 8; i++) {\n  playWave(sine(20000000, 1, i * 0.1, 1));\n}",
     [5000000], [[40000000, [round(32767 * math.cos(i * 0.1))]] for i in range(8)]),
    # Two channels, interleaved.
    ("playWave(1, sine(40000000, 1, 0, 1), 2, cosine(40000000, 1, 0, 1));", [0, 1],
     [[160000000, [0, 32767]]]),
])
def test_waves_that_fit_the_device_compile_whatever_their_samples_cost(program, words, waves):
    # The device's wave memory bounds what a program may ask for: the step budget never refuses
    # the samples of waves that fit it, however costly each sample is to make.
    outcome = compile_in_child(program, "PBAWG8", child={"words": words}, **PBAWG)
    assert "error" not in outcome, outcome
    assert outcome["waves"] == waves, outcome


@pytest.mark.parametrize("program, devtype, line, work", [
    # Waves made over and over beyond what the device's wave memory holds: the budget weighs
    # those samples by their cost and ends the loop that makes them at its line.
    ("cvar i;\nfor (i = 0; i < 131072; i++) {\n  wave w = add(sine(190000, 0.5, i * 0.001, 1), "
     "cosine(190000, 0.5, 0, 1));\n}\n", "PBAWG8", 3, "waves made"),
    # The bytes strings copy: a literal put in front of a growing string, copied whole each
    # pass, and a copy of a long string in every pass.
    ('string s = "";\ncvar i;\nfor (i = 0; i < 8000; i++) {\n  s = "' + "a" * 1000 + '" + s;\n}\n',
     "WQTSG8", 4, "strings copied"),
    (FOUR_MIB + 'cvar j;\nfor (j = 0; j < 20000; j++) { string t = s + "x"; }\n', "WQTSG8", 5,
     "strings copied"),
])
def test_the_step_budget_weighs_the_work_of_each_wave_function_and_string_copy(program, devtype,
                                                                               line, work):
    outcome = compile_in_child(program, devtype, **(PBAWG if devtype == "PBAWG8" else {}))
    assert outcome.get("error") == BUDGET_ENDS.format(line=line, work=work), outcome
    assert outcome["growth"] < 256 * MIB, outcome


def test_a_long_string_is_shared_where_it_is_not_changed():
    # A literal of a megabyte assigned in every pass: the values share its bytes, and its
    # text in the timing report is cut; copied in every pass, it was 128 GiB of copies.
    outcome = compile_in_child('string s = "";\ncvar i;\nfor (i = 0; i < 131072; i++) {\n  s = "'
                               + "a" * 1000000 + '";\n}\nsetUserReg(0, i);\n', timeout=120)
    assert "error" not in outcome, outcome
    assert outcome["growth"] < 128 * MIB, outcome


NO_SUCH_WAVE = ("Compiler Error (line: 5): waveform '" + "ab" * 256 + "... (4194304 bytes)' does "
                "not exist\n")


@pytest.mark.parametrize("passes, report", [
    # Reported once, its name cut: a name of megabytes neither fills the report nor is copied
    # into a message in every pass.
    (1000, NO_SUCH_WAVE),
    # The copies of the name that are still made count as work: the budget ends the loop.
    (131072, NO_SUCH_WAVE + BUDGET_ENDS.format(line=4, work="strings copied")[20:]),
])
def test_a_long_name_that_names_no_wave_is_cut_in_its_message_and_its_copies_count(passes,
                                                                                   report):
    outcome = compile_in_child(FOUR_MIB + f"for (i = 0; i < {passes}; i++) "
                               "{\n  playWave(s);\n}\n")
    assert outcome.get("error") == "Compilation failed: " + report, outcome.get("error", "")[:2000]


def test_a_cancel_is_asked_while_a_wave_is_made_and_encoded():
    # One statement, one wave: the cancel is asked inside its generation and its encoding, and
    # the third question's yes ends the compilation without an image.
    outcome = compile_in_child("wave w = sine(268435456, 1, 0, 1);\nplayWave(w);", "PBAWG8",
                               child={"cancel_from": 3}, **PBAWG)
    assert outcome["error"] == "Compilation cancelled", outcome
    assert outcome["questions"] == 3, outcome
    assert outcome["growth"] < 256 * MIB, outcome


def test_compile_time_evaluation_ends_at_its_step_budget_with_a_message_at_the_line():
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo("const fib(const n) { if (n < 2) return n; return fib(n-1) + "
                          "fib(n-2); }\nsetUserReg(0, fib(30));", "WQTSG8", "", 0)
    assert re.fullmatch(r"Compilation failed: Compiler Error \(line: [12]\): the program takes "
                        r"more than 5000000 steps to evaluate at compile time; a recursive "
                        r"function or loops unrolled into one another compute too much here\n",
                        str(raised.value)), str(raised.value)
    # The depth limit stays.
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo("const f(const n) { return f(n + 1); }\nsetUserReg(0, f(0));",
                          "WQTSG8", "", 0)
    assert "more than 499 levels deep here" in str(raised.value)
    assert "(line: 1)" in str(raised.value)


@pytest.mark.parametrize("program, message", [
    ("wait(1);\nwait(1e20);", "argument 1 of wait out of range, positive overflow"),
    ("wait(1);\nplayZero(1e20);", "argument 1 of playZero out of range, positive overflow"),
    ("wait(1);\nsetUserReg(1e12, 1);", "argument 1 of setUserReg out of range, positive overflow"),
    ("wait(1);\nassignWaveIndex(zeros(64), 1e10);",
     "argument 2 of assignWaveIndex out of range, positive overflow"),
    ("wait(1);\nvar a[3];", "can't declare 'a' as an array: there are no arrays, only the samples "
                            "of a wave are indexed, as in w[0]"),
    ("wait(1);\n/* the rest\nwait(2);",
     "comment opened with '/*' is never closed; the rest of the program would be ignored"),
    ("wait(1);\nwait(2);\0\nplayWave(nothing);",
     "the program text holds a NUL character (byte 0), which a Mivo program cannot hold"),
])
@pytest.mark.parametrize("devtype, settings", [("WQTSG8", {}), ("PBAWG8", {"samplerate": 2.4e9})])
def test_mistakes_are_reported_at_the_users_line_in_the_users_words(program, message, devtype,
                                                                    settings):
    with pytest.raises(errors.CoreError) as raised:
        core.compile_mivo(program, devtype, "", 0, **settings)
    assert str(raised.value) == f"Compilation failed: Compiler Error (line: 2): {message}\n"


@pytest.mark.parametrize("branches", [500, 1700, 20000])
def test_long_sums_and_else_if_chains_compile(branches):
    total = "const s = 0" + "".join(f" + {i}" for i in range(1, 601)) + ";\nsetUserReg(0, s);\n"
    core.compile_mivo(total, "WQTSG8", "", 0)
    chain = "var x = getUserReg(0);\nif (x == 0) { setUserReg(1, 0); }\n" + "".join(
        f"else if (x == {i}) {{ wait({i}); }}\n" for i in range(1, branches))
    chain += "else { wait(1); }\n"
    if branches * 5 < 32768:
        core.compile_mivo(chain, "WQTSG8", "", 0)
        return
    # Longer than the sequencer's memory: compiled to the end and refused for its size alone.
    with pytest.raises(errors.CoreError, match="program is too large to fit into memory"):
        core.compile_mivo(chain, "WQTSG8", "", 0)


def test_no_dead_address_instructions_follow_a_wave_index():
    for name in (', "a"', ""):
        elf_bytes, _ = core.compile_mivo(
            f"wave w=zeros(100); wave a=zeros(64); assignWaveIndex(w,5{name}); playWave(a);",
            "PBAWG8", "", 0, samplerate=2.4e9)
        listing = [line.strip()
                   for line in section(read_elf(elf_bytes), ".asm").decode().splitlines()]
        assert listing == ["cwvf 5242753", "addiu R1, R0, 524288", "prf R1, R0, 4096", "st R0, 146",
                           "wvfe R1, 128", "wwvf", "nop", "end"], listing


LONG_PROGRAM = "".join(f"var a{i} = {i % 97};\nif (a{i} > 5) {{ a{i} -= 1; }} else {{ wait(3); }}\n"
                       for i in range(10000))


def test_a_cancel_at_any_time_leaves_no_image():
    started = time.monotonic()
    with pytest.raises(errors.CoreError):
        core.compile_mivo(LONG_PROGRAM, "WQTSG8", "", 0, cancel=lambda: False)
    whole = time.monotonic() - started
    for fraction in (0.0, 0.2, 0.5, 0.8, 0.9, 0.95, 0.99):
        said_yes = []

        def cancel(deadline=time.monotonic() + fraction * whole):
            if time.monotonic() >= deadline:
                said_yes.append(True)
            return bool(said_yes)

        with pytest.raises(errors.CoreError) as raised:
            core.compile_mivo(LONG_PROGRAM, "WQTSG8", "", 0, cancel=cancel)
        # Too large for the sequencer: without a cancel the compilation ends in that refusal,
        # after every stage has asked; once asked and answered, nothing else.
        if said_yes:
            assert str(raised.value) == "Compilation cancelled", fraction
            assert raised.value.code == 0x8000


def test_a_cancel_is_asked_while_the_compilation_runs_and_its_answer_is_taken():
    asked = []
    core.compile_mivo(PLAY, "WQTSG8", "", 0, cancel=lambda: asked.append(1) and False)
    assert asked
    with pytest.raises(errors.CoreError, match="^Compilation cancelled$"):
        core.compile_mivo(PLAY, "WQTSG8", "", 0, cancel=lambda: 1)
    with pytest.raises(ZeroDivisionError):
        core.compile_mivo(PLAY, "WQTSG8", "", 0, cancel=lambda: 1 / 0)
    with pytest.raises(TypeError, match="cancel must be callable or None, not int"):
        core.compile_mivo(PLAY, "WQTSG8", "", 0, cancel=3)


def test_ctrl_c_stops_a_long_compilation():
    import signal
    import subprocess
    # Most of the time goes to the wave's samples, made as its image is written.
    # The child's own handler: a run started in the background ignores SIGINT, and its children
    # inherit that.
    code = ("import signal\n"
            "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
            "import vornak.core as core\n"
            "print('ready', flush=True)\n"
            "try:\n"
            "    core.compile_mivo('wave w = sine(268435456, 1, 0, 1); playWave(w);', 'PBAWG8', "
            "'', 0, samplerate=2.4e9)\n"
            "    print('finished')\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted')\n")
    from tests.python.fresh_interpreter import ROOT
    child = subprocess.Popen([sys.executable, "-c", code],
                             cwd=ROOT, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        output, _ = child.communicate(timeout=60)
        assert output.strip() == "interrupted"
        assert time.monotonic() - sent < 2.0
    finally:
        child.kill()
        child.wait()
