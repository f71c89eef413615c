"""Compensation data of the impedance module in its two file forms, checked against readers and a
writer that the library did not produce: a struct-based parser and writer of the calibration blob,
Python's json module, and scipy's PCHIP. The C++ side runs through the converter program
vornak_impedance_files (tests/fixtures/impedance_files)."""

import json
import math
import struct
import subprocess

import numpy as np
import pytest
from scipy.interpolate import PchipInterpolator

from tests.python.built_programs import built_program

MODES = {"NONE": 0, "S": 1, "O": 2, "SO": 3, "L": 4, "SL": 5, "OL": 6, "SOL": 7, "LLL": 8, "INTERNAL": 16}
LISTS = ["short", "open", "load", "commonMode", "short2T", "load2T"]
PAIRS = ["shortRL", "openRC", "loadRC", "short2TRL", "open2TRC", "load2TRC"]
DEFAULT_4T = [(0.01, 1e7), (0.001, 1e6), (1e-5, 1000.0)] + [(0.0, 0.0)] * 5
DEFAULT_2T = [(0.01, 1e7), (0.001, 1e6), (1e-4, 50000.0), (1e-5, 1000.0)] + [(0.0, 0.0)] * 4
TEXTS = [("device", 24, 8), ("preamp", 32, 8), ("time", 40, 32), ("comment", 72, 32), ("lastInternalCalib", 104, 32)]


def converter():
    return built_program("vornak_impedance_files", "VORNAK_IMPEDANCE_FILES")


def run(command, data, tmp_path, device=None):
    """Hands bytes to the converter; returns the converted bytes, or raises with its message."""
    source = tmp_path / f"in-{command}"
    target = tmp_path / f"out-{command}"
    source.write_bytes(data)
    arguments = [converter(), command, str(source), str(target)] + ([device] if device else [])
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip())
    return target.read_bytes()


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ---- the blob, written and parsed with struct -------------------------------------------------


def write_blob(header, traces):
    compdelay, limits4, limits2 = header["compDelay"], header["freqLimit4T"], header["freqLimit2T"]
    out = bytearray(184 + 8 * len(compdelay) + 16 * (len(limits4) + len(limits2)))
    struct.pack_into("<IIIII", out, 4, header["version"], 0, header["mode"], len(traces), header["version"])
    for name, offset, width in TEXTS:
        text = header[name].encode()[:width]
        out[offset:offset + len(text)] = text
    struct.pack_into("<ddqI", out, 136, header["start"], header["stop"], header["points"], len(compdelay))
    position = 168
    for delay in compdelay:
        struct.pack_into("<d", out, position, delay)
        position += 8
    for table in (limits4, limits2):
        struct.pack_into("<I", out, position, len(table))
        position += 8
        for pair in table:
            struct.pack_into("<dd", out, position, *pair)
            position += 16
    struct.pack_into("<I", out, 8, position - 8)
    for trace in traces:
        start = len(out)
        record = bytearray()
        record += struct.pack("<III", trace["flags"], trace["voltageChannel"], len(trace["voltageRanges"]))
        record += struct.pack(f"<{len(trace['voltageRanges'])}f", *trace["voltageRanges"])
        record += struct.pack("<II", trace["currentChannel"], len(trace["currentRanges"]))
        record += struct.pack(f"<{len(trace['currentRanges'])}f", *trace["currentRanges"])
        record += struct.pack("<6dIff4xdd6d", *trace["shortRL"], *trace["openRC"], *trace["loadRC"],
                              trace["outputChannel"], trace["extVoltageGain"], trace["extCurrentGain"],
                              trace["voltageOffset"], trace["currentOffset"], *trace["short2TRL"],
                              *trace["open2TRC"], *trace["load2TRC"])
        point_table = start + 8 + len(record)
        record += struct.pack("<II", len(trace["frequency"]), 104)
        for i, frequency in enumerate(trace["frequency"]):
            record += struct.pack("<d", frequency)
            for name in LISTS:
                value = trace[name][i]
                record += struct.pack("<dd", value.real, value.imag)
        out += struct.pack("<II", start + 8 + len(record), point_table) + record
    struct.pack_into("<I", out, 0, len(out))
    return bytes(out)


def parse_blob(blob):
    size, version, length, mode, count, version2 = struct.unpack_from("<6I", blob, 0)
    assert size == len(blob)
    header = {"version": version, "mode": mode}
    for name, offset, width in TEXTS:
        header[name] = blob[offset:offset + width].split(b"\0")[0].decode()
    header["start"], header["stop"], header["points"], nc = struct.unpack_from("<ddqI", blob, 136)
    header["compDelay"] = list(struct.unpack_from(f"<{nc}d", blob, 168))
    position = 168 + 8 * nc
    for key in ("freqLimit4T", "freqLimit2T"):
        (n,) = struct.unpack_from("<I", blob, position)
        position += 8
        header[key] = [struct.unpack_from("<dd", blob, position + 16 * i) for i in range(n)]
        position += 16 * n
    assert position == 8 + length
    traces, layout = [], []
    for _ in range(count):
        end, point_table, flags, voltage_channel, nv = struct.unpack_from("<5I", blob, position)
        trace = {"flags": flags, "voltageChannel": voltage_channel}
        q = position + 20
        trace["voltageRanges"] = list(struct.unpack_from(f"<{nv}f", blob, q))
        q += 4 * nv
        trace["currentChannel"], ni = struct.unpack_from("<II", blob, q)
        q += 8
        trace["currentRanges"] = list(struct.unpack_from(f"<{ni}f", blob, q))
        q += 4 * ni
        condition = q
        values = struct.unpack_from("<6dIff4xdd6d", blob, q)
        for k, name in enumerate(PAIRS[:3]):
            trace[name] = values[2 * k:2 * k + 2]
        trace["outputChannel"], trace["extVoltageGain"], trace["extCurrentGain"] = values[6:9]
        trace["voltageOffset"], trace["currentOffset"] = values[9:11]
        for k, name in enumerate(PAIRS[3:]):
            trace[name] = values[11 + 2 * k:13 + 2 * k]
        assert point_table == condition + 128
        np_, point_size = struct.unpack_from("<II", blob, point_table)
        assert point_size == 104
        trace["frequency"] = []
        for name in LISTS:
            trace[name] = []
        for i in range(np_):
            point = struct.unpack_from("<13d", blob, point_table + 8 + 104 * i)
            trace["frequency"].append(point[0])
            for k, name in enumerate(LISTS):
                trace[name].append(complex(point[1 + 2 * k], point[2 + 2 * k]))
        assert end == point_table + 8 + 104 * np_
        layout.append((position, condition, point_table, end))
        traces.append(trace)
        position = end
    return header, traces, layout


# ---- test data --------------------------------------------------------------------------------


def make_trace(points, seed, current_range=0.01, voltage_range=3.0):
    rng = np.random.default_rng(seed)
    frequency = list(np.geomspace(100.0, 1e6, points))
    trace = {
        "flags": int(rng.integers(0, 0x4000)), "voltageChannel": 0, "currentChannel": 0, "outputChannel": 1,
        "voltageRanges": [f32(voltage_range)], "currentRanges": [f32(current_range)],
        "extVoltageGain": f32(1.0), "extCurrentGain": f32(0.5),
        "voltageOffset": float(rng.normal()), "currentOffset": float(rng.normal() * 1e-6),
        "frequency": frequency,
    }
    for name in PAIRS:
        trace[name] = (float(rng.uniform(0, 1000)), float(rng.uniform(0, 1e-9)))
    for name in LISTS:
        trace[name] = [complex(rng.normal() * 100, rng.normal()) for _ in range(points)]
    return trace


def make_header(mode="SOL", compdelay=()):
    return {
        "version": 1, "mode": MODES[mode], "device": "dev1", "preamp": "", "time": "2026/12/14 10:00:00",
        "comment": 'probe "A" \\ 1', "lastInternalCalib": "", "start": 100.0, "stop": 1e6, "points": 5,
        "compDelay": list(compdelay), "freqLimit4T": list(DEFAULT_4T), "freqLimit2T": list(DEFAULT_2T),
    }


def close(a, b, rel=1e-7):
    """Equal to the 8 significant digits that the JSON file keeps."""
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-300)


def to_json_text(header, traces):
    """The compensation file as another writer would make it: standard JSON, any layout."""
    names = {v: k for k, v in MODES.items()}
    keys = {"short": "SHORT", "open": "OPEN", "load": "LOAD", "commonMode": "COMMONMODE",
            "short2T": "SHORT2PT", "load2T": "LOAD2PT"}
    document = {
        "HEADER": {
            "MODE": names[header["mode"]], "VERSION": header["version"], "TIME": header["time"],
            "DEVICE": header["device"], "COMMENT": header["comment"], "PREAMP": header["preamp"],
            "LASTINTERNALCALIB": header["lastInternalCalib"], "START": header["start"],
            "STOP": header["stop"], "POINTS": header["points"], "COMPDELAY": header["compDelay"],
            "FREQLIMIT4T": [list(p) for p in header["freqLimit4T"]],
            "FREQLIMIT2T": [list(p) for p in header["freqLimit2T"]],
            "CURRENTINPUT": "CURRENTINPUT1", "VOLTAGEINPUT": "VOLTAGEINPUT1",
        },
        "TRACES": [],
    }
    for t in traces:
        condition = {k.upper(): t[k] for k in ("flags", "voltageChannel", "voltageRanges", "currentChannel",
                                                 "currentRanges", "outputChannel", "extVoltageGain",
                                                 "extCurrentGain", "voltageOffset", "currentOffset")}
        condition.update({k.upper(): list(t[k]) for k in PAIRS})
        data = {"FREQUENCY": t["frequency"]}
        data.update({keys[k]: [[v.real, v.imag] for v in t[k]] for k in LISTS})
        document["TRACES"].append({"CONDITION": condition, "TRACE": data})
    return json.dumps(document, indent=1).encode()


# ---- tests ------------------------------------------------------------------------------------


def test_one_trace_layout_as_the_instrument_expects(tmp_path):
    header = make_header()
    header["points"] = 2
    blob = write_blob(header, [make_trace(2, 1)])
    assert len(blob) == 820
    _, _, layout = parse_blob(blob)
    assert layout == [(440, 476, 604, 820)]
    # The library writes the same bytes from the same data.
    assert run("blob-to-blob", blob, tmp_path) == blob


def test_python_blob_reads_in_the_library(tmp_path):
    header = make_header(compdelay=[1e-9, 2.5e-9])
    traces = [make_trace(5, 2), make_trace(5, 3, current_range=1e-4, voltage_range=0.3)]
    blob = write_blob(header, traces)
    assert run("blob-to-blob", blob, tmp_path) == blob

    document = json.loads(run("blob-to-json", blob, tmp_path))
    read = document["HEADER"]
    assert read["MODE"] == "SOL"
    assert read["COMMENT"] == header["comment"]
    assert read["COMPDELAY"] == [1e-09, 2.5e-09]
    assert read["FREQLIMIT2T"] == [list(p) for p in DEFAULT_2T]
    assert len(document["TRACES"]) == 2
    for written, trace in zip(traces, document["TRACES"]):
        assert trace["CONDITION"]["FLAGS"] == written["flags"]
        assert trace["CONDITION"]["CURRENTRANGES"] == pytest.approx(written["currentRanges"], rel=1e-7)
        assert all(close(a, b) for a, b in zip(trace["TRACE"]["FREQUENCY"], written["frequency"]))
        for key, name in (("SHORT", "short"), ("LOAD2PT", "load2T"), ("COMMONMODE", "commonMode")):
            got = [complex(*v) for v in trace["TRACE"][key]]
            assert all(close(a.real, b.real) and close(a.imag, b.imag) for a, b in zip(got, written[name]))


def test_library_blob_parses_in_python(tmp_path):
    header = make_header(compdelay=[3e-9])
    traces = [make_trace(4, 4), make_trace(4, 5, current_range=1e-6)]
    blob = run("json-to-blob", to_json_text(header, traces), tmp_path, device="dev1")
    read_header, read_traces, layout = parse_blob(blob)
    for key in ("version", "mode", "device", "time", "comment", "start", "stop", "points", "compDelay"):
        assert read_header[key] == header[key], key
    assert read_header["freqLimit4T"] == DEFAULT_4T
    assert layout[0][0] == 440 + 8
    for written, trace in zip(traces, read_traces):
        for key in ["flags", "voltageRanges", "currentRanges", "frequency", "voltageOffset"] + LISTS:
            assert trace[key] == written[key], key
        for key in PAIRS:
            assert tuple(trace[key]) == written[key], key


def test_internal_low_current_ranges_read_the_series_impedance(tmp_path):
    header = make_header("INTERNAL")
    traces = [make_trace(3, 6, current_range=1e-6), make_trace(3, 7, current_range=1e-5)]
    document = json.loads(run("blob-to-json", write_blob(header, traces), tmp_path))
    low, higher = document["TRACES"]
    assert low["TRACE"]["SHORT2PT"] == [[800, 0]] * 3
    assert higher["TRACE"]["SHORT2PT"][0] == pytest.approx([traces[1]["short2T"][0].real,
                                                            traces[1]["short2T"][0].imag], rel=1e-7)


def test_lists_with_nan_are_left_out_of_the_json(tmp_path):
    trace = make_trace(3, 8)
    trace["short"][1] = complex(1.0, math.nan)
    trace["open"][0] = complex(math.nan, 0.0)
    text = run("blob-to-json", write_blob(make_header(), [trace]), tmp_path)
    data = json.loads(text)["TRACES"][0]["TRACE"]
    assert "SHORT" not in data and "OPEN" not in data
    assert list(data) == ["FREQUENCY", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT"]


@pytest.mark.parametrize("change, message", [
    (lambda b: struct.pack_into("<I", b, 0, len(b) - 1), "Illegal length of calibration blob."),
    (lambda b: struct.pack_into("<I", b, 4, 2), "Calibration format is not yet supported by current software."),
    (lambda b: struct.pack_into("<I", b, 16, 1000), "Calibration blob is truncated."),
])
def test_malformed_blobs_are_refused(tmp_path, change, message):
    blob = bytearray(write_blob(make_header(), [make_trace(2, 9)]))
    change(blob)
    with pytest.raises(RuntimeError, match=message):
        run("blob-to-json", bytes(blob), tmp_path)


def test_internal_compensation_of_another_device_is_refused(tmp_path):
    text = to_json_text(make_header("INTERNAL"), [make_trace(2, 10)])
    with pytest.raises(RuntimeError, match="Internal calibration cannot be transferred between devices."):
        run("json-to-blob", text, tmp_path, device="dev2")
    assert len(run("json-to-blob", text, tmp_path, device="DEV1")) > 0


def pchip_through_library(tmp_path, x, y, queries):
    lines = [str(len(x))] + [f"{float(a)!r} {float(b.real)!r} {float(b.imag)!r}" for a, b in zip(x, y)]
    lines += [str(len(queries))] + [repr(float(q)) for q in queries]
    out = run("pchip", "\n".join(lines).encode(), tmp_path).decode().split("\n")
    values = [complex(*map(float, line.split())) for line in out[:len(queries)]]
    slopes = [complex(*map(float, line.split())) for line in out[len(queries):len(queries) + len(x)]]
    return np.array(values), np.array(slopes)


@pytest.mark.parametrize("n, seed, rising", [(3, 1, True), (4, 2, False), (7, 3, True), (25, 4, False)])
def test_pchip_of_monotone_real_values_matches_scipy(tmp_path, n, seed, rising):
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.uniform(0.1, 3.0, n))
    steps = rng.uniform(0.0, 5.0, n - 1)
    steps[rng.integers(0, n - 1)] = 0.0  # a flat step, whose secant forces zero slopes
    y = np.concatenate([[1.0], 1.0 + np.cumsum(steps if rising else -steps)])
    queries = np.sort(rng.uniform(x[0], x[-1], 40))
    values, slopes = pchip_through_library(tmp_path, list(x), [complex(v) for v in y], list(queries))
    reference = PchipInterpolator(x, y)
    np.testing.assert_allclose(values.real, reference(queries), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(values.imag, 0.0, atol=0)
    np.testing.assert_allclose(slopes.real, reference.derivative()(x), rtol=1e-12, atol=1e-12)


def test_pchip_of_complex_values_follows_each_part_when_they_move_together(tmp_path):
    # Real and imaginary parts proportional: the complex scheme is the real one, scaled.
    x = np.array([0.0, 1.0, 2.5, 3.0, 5.0])
    base = np.array([0.0, 1.0, 1.5, 4.0, 4.5])
    queries = list(np.linspace(0.0, 5.0, 23))
    values, _ = pchip_through_library(tmp_path, list(x), [complex(v, -2 * v) for v in base], queries)
    reference = PchipInterpolator(x, base)(queries)
    np.testing.assert_allclose(values.real, reference, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(values.imag, -2 * reference, rtol=1e-12, atol=1e-12)
