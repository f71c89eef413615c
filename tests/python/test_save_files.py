"""Files written by the CSV, ZView and SXM writers, read back by readers of their own."""

import json
import re
import struct
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import h5py
import numpy as np
import pandas as pd
import pytest
import scipy.io

from tests.python.save_fixture import environment, fixture_program, run_measured, save, save_polled

pd = pytest.importorskip("pandas")

DEMOD3 = [
    [987, 0.0001234567, -0.000045, 1000000.12345, 0.5, 0, 1, 0, 0],
    [988, 1.5, 2.25, 1000000.5, -0.125, 7, 0, 0.001, -3.75],
    [989, -1e-9, 3e12, 2e6, 3.14159265, 4294967295, 2, 1e-300, 42],
]
DEMOD_COLUMNS = ["chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"]


def read_csv(path):
    return pd.read_csv(path, sep=";", skipinitialspace=True)


def check_demod_frame(frame, samples):
    assert list(frame.columns) == DEMOD_COLUMNS
    assert len(frame) == len(samples)
    expected = np.array(samples, dtype=float)
    assert (frame["timestamp"].to_numpy() == expected[:, 0].astype(np.uint64)).all()
    # Six significant digits, the frequency fourteen.
    for k, name in enumerate(["x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"], start=1):
        rtol = 1e-13 if name == "freq" else 1e-5
        np.testing.assert_allclose(frame[name].to_numpy(dtype=float), expected[:, k], rtol=rtol, atol=0, err_msg=name)


def test_csv_demodulator_samples_read_back_in_pandas(tmp_path):
    report = save("csv", "demod3", tmp_path)
    assert report["result"] == 1
    data = tmp_path / "stream_000" / "dev1234_demods_0_sample_00000.csv"
    assert report["bytes"] == data.stat().st_size
    frame = read_csv(data)
    check_demod_frame(frame, DEMOD3)
    assert (frame["chunk"] == 0).all()


def test_csv_of_samples_polled_from_the_emulator_reads_back_in_pandas(tmp_path, emulator):
    path = "/dev1234/demods/0/sample"
    values = [[0.5 * k, -0.25 * k, 1e6 + 0.125 * k, 0.1 * k, k, k % 2, 1e-3 * k, -1e-3 * k] for k in range(6)]

    def stream():
        emulator.control("stream", path=path, value_type=3, count=3, per_block=2, timestamp=5000,
                         timestamp_step=100, values=values)

    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    report = save_polled("csv", emulator, tmp_path, path, 6, stream)
    samples = report["samples"]
    assert [s[0] for s in samples] == [5000 + 100 * k for k in range(6)]
    frame = read_csv(tmp_path / "stream_000" / "dev1234_demods_0_sample_00000.csv")
    check_demod_frame(frame, samples)


def test_csv_text_with_separator_and_line_feed_reads_back_whole(tmp_path):
    save("csv", "text", tmp_path)
    frame = read_csv(tmp_path / "stream_000" / "dev1_text_00000.csv")
    assert list(frame["value"].fillna("")) == ["plain", "semi; colon\nnew line", 'say "hi"', ""]


def test_csv_comma_locale_writes_decimal_commas(tmp_path):
    probe = subprocess.run([fixture_program(), "csv", "all-types", str(tmp_path / "probe"), "--locale", "de_DE.UTF-8"],
                           capture_output=True, text=True, env=environment(tmp_path / "probe"))
    if probe.returncode != 0:
        pytest.skip("de_DE.UTF-8 is not installed: " + probe.stderr)
    text = (tmp_path / "probe" / "stream_000" / "dev1_double_00000.csv").read_text()
    assert text.splitlines()[1] == "0; 5; 0,5"
    frame = pd.read_csv(tmp_path / "probe" / "stream_000" / "dev1_double_00000.csv", sep=";",
                        skipinitialspace=True, decimal=",")
    assert frame["value"].tolist() == [0.5]


def test_csv_structure_file_parses_and_describes_each_node(tmp_path):
    save("csv", "all-types", tmp_path, saves=2)
    text = (tmp_path / "stream_000" / "structure.xml").read_text()
    assert text.startswith('<?xml version="1.0" encoding="utf-8"?>')
    root = ET.fromstring(text.encode())
    header = root.find("header")
    assert header.find("version").text == "1"
    assert header.find("sessionID").text == "sessionID"
    assert header.find("author").text == "Halvorn AG"
    assert header.find("description").text == "Kestro Data Structure"
    nodes = root.find("stream_000").findall("node")
    keys = [n.get("key") for n in nodes]
    # Waves other than scope waves and vectors have no element; a scope node gets one per save.
    assert keys.count("/dev1/scope") == 2
    assert keys.count("/dev1/double") == 1
    assert "/dev1/pwa" not in keys and "/dev1/vector/double" not in keys
    node = next(n for n in nodes if n.get("key") == "/dev1/imps")
    assert [child.tag for child in node] == ["type", "files", "header_files", "file_count", "chunk_count",
                                             "chunk_size", "signals"]
    assert node.find("type").get("description") == "impedance sample"
    assert node.find("chunk_count").text == "2"
    assert node.find("chunk_size").text == "3 3"
    demod_tree = tmp_path / "demod"
    save("csv", "demod3", demod_tree)
    demod = ET.parse(demod_tree / "stream_000" / "structure.xml").getroot().find("stream_000/node")
    signals = demod.find("signals")
    assert [c.tag for c in signals] == ["col%d" % i for i in range(1, 11)]
    assert signals.find("col7").attrib == {"name": "digital", "datatype": "uint32", "signal": "bits"}


@pytest.mark.parametrize("base, element", [("my run", "my_run_000"), ("2024", "_2024_000")])
def test_csv_structure_file_of_awkward_base_names_parses(tmp_path, base, element):
    save("csv", "demod3", tmp_path, base=base)
    root = ET.parse(tmp_path / (base + "_000") / "structure.xml").getroot()
    group = root.find(element)
    assert group.get("directory") == base + "_000"
    assert group.find("node").get("key") == "/dev1234/demods/0/sample"


def test_csv_header_file_of_a_chunked_node(tmp_path):
    save("csv", "chunked", tmp_path, separator=";")
    frame = pd.read_csv(tmp_path / "stream_000" / "dev1234_demods_0_sample_header_00000.csv", sep=";")
    assert len(frame.columns) == 36
    assert frame["chunk_size"].tolist() == [2, 3, 4]
    assert frame["history_name"].tolist()[:2] == ["history #0", "history #1"]
    assert frame["grid_reserved"].tolist()[:2] == [0, 0]
    assert frame.iloc[2, 10:].isna().all()


def test_zview_sweep_reads_in_numpy(tmp_path):
    save("zview", "sweeper", tmp_path / "out")
    path = tmp_path / "out" / "stream_000" / "dev1_sweeper_sample_00000.txt"
    assert (tmp_path / "out_home" / "Halvorn" / "Kestro" / "WebServer" / "savefile_template.txt").exists()
    raw = path.read_bytes()
    assert raw.startswith(b"ZPLOT2 ASCII\r\n")
    assert raw.count(b"\n") == raw.count(b"\r\n")
    assert b"  Data Points:                7\r\n" in raw
    table = np.loadtxt(path, skiprows=24, delimiter="\t")
    assert table.shape == (7, 9)
    np.testing.assert_allclose(table[:, 0], [1000.0 * 10 ** (i / 2) + 0.123456789012 for i in range(7)], rtol=1e-12)
    np.testing.assert_allclose(table[:, 3], [i * 1e-3 for i in range(7)], rtol=1e-6)
    np.testing.assert_allclose(table[:, 4], [50 + i for i in range(7)])


def read_sxm(path):
    """A reader of the SXM layout: keyword header up to ":SCANIT_END:", two more line feeds,
    the bytes 0x1A 0x04, then big-endian float32 images, forward and backward per channel."""
    raw = path.read_bytes()
    end = raw.index(b":SCANIT_END:")
    assert raw[end:end + 17] == b":SCANIT_END:\n\n\n\x1a\x04"
    header = {}
    key = None
    for line in raw[:end].decode("latin-1").split("\n"):
        if re.fullmatch(r":.*:", line):
            key = line[1:-1]
            header[key] = []
        elif key is not None:
            header[key].append(line)
    cols, rows = (int(v) for v in header["SCAN_PIXELS"][0].split("\t"))
    info = [row.split("\t") for row in header["DATA_INFO"][1:] if row]
    pixels = np.frombuffer(raw[end + 17:], dtype=">f4")
    assert pixels.size == 2 * len(info) * cols * rows
    return header, info, pixels.reshape(len(info), 2, rows, cols)


def test_sxm_grid_reads_in_numpy(tmp_path):
    save("sxm", "sxm-grid", tmp_path, base="run", file_counter=7)
    path = tmp_path / "run_000" / "dev1234_demods_3_sample_00007.sxm"
    header, info, images = read_sxm(path)
    assert header["SCAN_PIXELS"] == ["4\t2"]
    assert header["SCAN_FILE"] == [str(path)]
    assert len(info) == 8
    assert all(row[0] == "3" for row in info)
    assert [row[1] for row in info] == ["auxin0", "auxin1", "freq", "phase", "phi", "r", "x", "y"]
    x = images[6]
    np.testing.assert_array_equal(x[0], [[0, 1, 2, 3], [4, 5, 6, 7]])
    np.testing.assert_array_equal(x[1], x[0][:, ::-1])


def test_sxm_bidirectional_grid(tmp_path):
    save("sxm", "sxm-bidirectional", tmp_path / "bi")
    header, info, images = read_sxm(tmp_path / "bi" / "stream_000" / "dev1234_demods_3_sample_00000.sxm")
    assert header["SCAN_PIXELS"] == ["4\t2"]
    np.testing.assert_array_equal(images[6][0], [[0, 1, 2, 3], [8, 9, 10, 11]])
    np.testing.assert_array_equal(images[6][1], [[4, 5, 6, 7], [12, 13, 14, 15]])


@pytest.mark.parametrize("tree, cols, rows", [("sxm-short", 4, 2), ("sxm-declared:20000:20000:5", 20000, 20000)],
                         ids=["short", "declared"])
def test_sxm_grid_its_samples_do_not_fill_is_refused_in_the_memory_of_its_samples(tmp_path, tree, cols, rows):
    # The images are made of the samples held: 5 samples declaring 20000 x 20000 would ask for
    # 16 images of 400 million pixels.
    run = run_measured(["sxm", tree, tmp_path / "out"], tmp_path, timeout=60)
    assert run.returncode == 1, run.stdout
    assert run.stderr.strip() == (f"error: The grid of /dev1234/demods/3/sample declares images of {cols} x {rows} "
                                  "pixels; its samples fill 5. SXM files hold whole grids: none is written.")
    assert not list((tmp_path / "out").rglob("*.sxm*"))
    assert run.peak_rss < 100 << 20


# ---- node paths -------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt", ["csv", "mat", "hdf5"])
def test_every_writer_saves_odd_paths_as_their_plain_paths_and_leaves_out_only_what_it_cannot(tmp_path, fmt):
    # /dev1/./x and //dev1/w/ are saved as /dev1/x and /dev1/w; /dev1/./y would be /dev1/y, which
    # another node holds, and /dev1/../z leads above its device: those two alone are left out.
    save(fmt, "odd-paths", tmp_path)
    folder = tmp_path / "stream_000"
    if fmt == "csv":
        values = {}
        for name in ("w", "x", "y"):
            frame = pd.read_csv(folder / f"dev1_{name}_00000.csv", sep="; ", engine="python")
            values[name] = frame["value"].tolist()
        assert sorted(p.name for p in folder.glob("*.csv")) == [f"dev1_{n}_00000.csv" for n in ("w", "x", "y")]
    elif fmt == "mat":
        dev = scipy.io.loadmat(folder / "stream_00000.mat", struct_as_record=True)["dev1"][0, 0]
        assert dev.dtype.names == ("w", "x", "y")
        values = {name: dev[name][0, 0]["value"][0].tolist() for name in dev.dtype.names}
    else:
        with h5py.File(folder / "stream_00000.h5", "r") as f:
            assert sorted(f["/000/dev1"]) == ["w", "x", "y"]
            values = {name: f[f"/000/dev1/{name}/value"][()].tolist() for name in ("w", "x", "y")}
    assert values == {"w": [1.5], "x": [0.5], "y": [2.5]}


def mat_struct_chain(path):
    """Follows a MAT file's first variable down through structs of the one field "g", element by
    element and without recursion (readers that recurse give up long before such depths).
    Returns the number of such structs and the bytes of the element below the last (the node's)."""
    data = Path(path).read_bytes()
    position = 128
    structs = 0
    while True:
        kind, size = struct.unpack_from("<II", data, position)
        assert kind == 14, kind  # a matrix
        body = position + 8
        element = slice(position, body + size)  # copied only for the answer: a copy per level is quadratic
        flags = struct.unpack_from("<I", data, body + 8)[0]
        if flags & 0xFF != 2:
            return structs, data[element]
        # flags (16 bytes), dimensions (16), the name (8 and its padded length), the field-name
        # length (8, small format), the field names (8 and their padded length).
        at = body + 32
        name_length = struct.unpack_from("<I", data, at + 4)[0]
        at += 8 + (name_length + 7) // 8 * 8
        field_length = struct.unpack_from("<I", data, at + 4)[0]
        at += 8
        names_bytes = struct.unpack_from("<I", data, at + 4)[0]
        names = data[at + 8:at + 8 + names_bytes]
        if names.rstrip(b"\0") != b"g":  # the node's own struct
            return structs, data[element]
        assert names_bytes == field_length, names
        at += 8 + (names_bytes + 7) // 8 * 8
        structs += 1
        position = at


@pytest.mark.parametrize("fmt, depth", [("hdf5", 2000), ("mat", 20000), ("hdf5", 100000), ("mat", 100000)])
def test_a_deep_node_path_saves_in_time_and_memory_linear_in_its_length(tmp_path, fmt, depth):
    # Handled prefix by prefix, such paths took minutes (HDF5) or gigabytes (MAT), and a MAT
    # save that nested a call per level ran out of stack; the timeout only ends a save that
    # would not end. Time linear in the depth is a benchmark's (bench/deep_path_saves.py).
    run = run_measured([fmt, f"deep:{depth}", tmp_path], tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.peak_rss < (64 << 20) + depth * 4096
    if fmt == "hdf5":
        with h5py.File(tmp_path / "stream_000" / "stream_00000.h5", "r") as f:
            assert f["/000/dev1" + "/g" * (depth - 1) + "/value"][()].tolist() == [0.5]
    else:
        structs, node = mat_struct_chain(tmp_path / "stream_000" / "stream_00000.mat")
        # dev1 and every component but the node's own.
        assert structs == depth - 1
        assert struct.pack("<d", 0.5) in node


# ---- the CSV loader on saves prepared by someone else ----------------------------------------

def struct_xml(nodes):
    return ('<?xml version="1.0"?><root><run>' + nodes + "</run></root>").encode()


def double_entry(files, extra=""):
    return (f'<node key="/dev1/d"><type description="qvData CoreDouble"/><files>{files}</files>'
            f"<chunk_count>2</chunk_count>{extra}</node>")


def sparse(path, size):
    """A file of `size` zero bytes that takes no room on disk."""
    with open(path, "wb") as f:
        f.truncate(size)
    return path


@pytest.mark.parametrize("case", ["long line", "large structure file", "chunks of no rows", "more chunks than rows"])
def test_the_csv_loader_refuses_what_a_save_cannot_hold_in_bounded_memory(tmp_path, case):
    save_folder = tmp_path / "save"
    save_folder.mkdir()
    data = save_folder / "d.csv"
    if case == "long line":
        (save_folder / "struct.xml").write_bytes(struct_xml(double_entry("d.csv")))
        sparse(data, 3 << 30)
        message = f"The line 1 of '{data}' is longer than 16 MiB; lines load up to that length."
    elif case == "large structure file":
        sparse(save_folder / "struct.xml", 3 << 30)
        message = (f"The structure file '{save_folder / 'struct.xml'}' holds {3 << 30} bytes; structure files load up "
                   "to 64 MiB.")
    elif case == "chunks of no rows":
        zeros = " ".join(["0"] * 1_000_000)
        (save_folder / "struct.xml").write_bytes(struct_xml(double_entry("d.csv", f"<chunk_size>{zeros}</chunk_size>")))
        data.write_text("1,0.5\n2,1.5\n")
        message = f"The chunk sizes of the node /dev1/d of '{save_folder / 'struct.xml'}' list a chunk of no rows."
    else:
        ones = " ".join(["1"] * 1_000_000)
        (save_folder / "struct.xml").write_bytes(struct_xml(double_entry("d.csv", f"<chunk_size>{ones}</chunk_size>")))
        data.write_text("1,0.5\n2,1.5\n")
        message = (f"The chunk sizes of the node /dev1/d of '{save_folder / 'struct.xml'}' list 1000000 chunks; its "
                   "data files hold 2 rows.")
    run = run_measured(["csvload", save_folder], tmp_path, timeout=60)
    assert run.returncode == 1, run.stdout
    assert run.stderr.strip() == "error: " + message
    assert run.peak_rss < 150 << 20


@pytest.mark.parametrize("attributes", [10_000_000, 200_000])
def test_the_csv_loader_counts_every_attribute_of_the_structure_file(tmp_path, attributes):
    # A ">" quoted in an attribute value ends no tag: the attributes behind it count. Ten million
    # (50 MB) would take some gigabytes as a tree and are refused naming the file; 200,000 (1 MB)
    # load in about what the budget counts for them.
    def structure(count):
        return b'<root><run><a x="1>2"' + b' b=""' * count + b"/></run></root>"

    (tmp_path / "small").mkdir()
    (tmp_path / "small" / "struct.xml").write_bytes(structure(1))
    baseline = run_measured(["csvload", tmp_path / "small"], tmp_path).peak_rss
    (tmp_path / "struct.xml").write_bytes(structure(attributes))
    run = run_measured(["csvload", tmp_path], tmp_path, timeout=60)
    if attributes > 1_000_000:
        assert run.returncode == 1, run.stdout[:200]
        assert re.fullmatch(f"error: The tree of the structure file '{re.escape(str(tmp_path / 'struct.xml'))}' "
                            r"would bring what the load holds to \d+ bytes; a load holds at most 2147483648 bytes "
                            r"\(2 GiB\)\.", run.stderr.strip()), run.stderr
        assert run.peak_rss < 300 << 20
    else:
        # The budget counts about 640 bytes a node; the process holds no more than that.
        assert run.returncode == 0, run.stderr
        assert run.peak_rss < baseline + attributes * 640, (run.peak_rss, baseline)


def test_the_csv_loader_counts_what_the_structure_file_holds_as_a_tree(tmp_path):
    # 60 MB of empty elements, within the 64 MiB of a structure file, would take 9 GB as a tree.
    (tmp_path / "struct.xml").write_bytes(b"<root><run>" + b"<a/>" * 15_000_000 + b"</run></root>")
    run = run_measured(["csvload", tmp_path], tmp_path, timeout=60)
    assert run.returncode == 1, run.stdout[:200]
    assert re.fullmatch(f"error: The tree of the structure file '{re.escape(str(tmp_path / 'struct.xml'))}' would "
                        r"bring what the load holds to \d+ bytes; a load holds at most 2147483648 bytes \(2 GiB\)\.",
                        run.stderr.strip()), run.stderr
    assert run.peak_rss < 300 << 20


def double_node(key, files, sizes=None):
    chunks = f"<chunk_count>2</chunk_count><chunk_size>{sizes}</chunk_size>" if sizes else ""
    return f'<node key="{key}"><type description="qvData CoreDouble"/><files>{files}</files>{chunks}</node>'


def integer_node(key, files):
    return f'<node key="{key}"><type description="qvData CoreInteger"/><files>{files}</files></node>'


def test_the_csv_loader_reads_a_data_file_once_for_every_node_that_names_it(tmp_path):
    # Four nodes name one file, each with chunks of its own; one names it twice and gets its rows
    # twice, as it would from two files.
    rows = [[k, k + 0.25] for k in range(20_000)]
    data = tmp_path / "d.csv"
    data.write_text("".join(f"{t},{v}\n" for t, v in rows))
    (tmp_path / "e.csv").write_text("7,0.5\n")
    (tmp_path / "struct.xml").write_bytes(struct_xml(
        double_node("/dev1/a", "d.csv") + double_node("/dev1/b", "d.csv", "2 3 5") +
        double_node("/dev1/c", "e.csv,d.csv", "1 1") + double_node("/dev1/twice", "d.csv,,d.csv", "4 1")))
    run = run_measured(["csvload", tmp_path], tmp_path)
    assert run.returncode == 0, run.stderr
    nodes = json.loads(run.stdout)["nodes"]
    assert nodes["/dev1/a"]["rows"] == [rows]
    assert nodes["/dev1/b"]["rows"] == [rows[:2], rows[2:5], rows[5:]]
    assert nodes["/dev1/c"]["rows"] == [[[7, 0.5]], rows]
    assert nodes["/dev1/twice"]["rows"] == [rows[:4], rows[4:] + rows]
    # Read once: the four nodes would read its 278 KB five times.
    assert run.read_bytes < data.stat().st_size + (128 << 10), run.read_bytes
    assert run.peak_rss < 100 << 20


@pytest.mark.parametrize("types", [1, 2])
def test_every_node_that_names_a_data_file_holds_its_rows_within_the_load_budget(tmp_path, types):
    # 2,000 nodes naming one file of 100,000 rows would hold 2,000 copies of its rows (3.2 GB); of
    # two types, each type's reading besides.
    data = tmp_path / "d.csv"
    data.write_text("".join(f"{i},5\n" for i in range(100_000)))
    node = [double_node, integer_node]
    (tmp_path / "struct.xml").write_bytes(struct_xml("".join(node[k % types](f"/dev1/d{k}", "d.csv")
                                                             for k in range(2000))))
    run = run_measured(["csvload", tmp_path], tmp_path, timeout=120)
    assert run.returncode == 1, run.stdout[:200]
    structure = re.escape(str(tmp_path / "struct.xml"))
    refused = re.fullmatch(f"error: The rows of '{re.escape(str(data))}' up to line \\d+ for the node /dev1/d(\\d+) of "
                           f"'{structure}' would bring what the load holds to \\d+ bytes; "
                           r"a load holds at most 2147483648 bytes \(2 GiB\)\.", run.stderr.strip())
    assert refused and 500 < int(refused[1]) < 2000, run.stderr
    assert run.peak_rss < (2 << 30) + (100 << 20)


def test_a_data_file_named_by_nodes_of_two_types_is_read_once_for_each_type(tmp_path):
    # Three double and three integer nodes, their entries mixed: each type reads the file once.
    rows = [[k, k - 10_000] for k in range(20_000)]
    data = tmp_path / "d.csv"
    data.write_text("".join(f"{t},{v}\n" for t, v in rows))
    (tmp_path / "struct.xml").write_bytes(struct_xml(
        double_node("/dev1/d0", "d.csv") + integer_node("/dev1/i0", "d.csv") + double_node("/dev1/d1", "d.csv", "3 4 5") +
        integer_node("/dev1/i1", "d.csv,d.csv") + double_node("/dev1/d2", "d.csv") + integer_node("/dev1/i2", "d.csv")))
    run = run_measured(["csvload", tmp_path], tmp_path)
    assert run.returncode == 0, run.stderr
    nodes = json.loads(run.stdout)["nodes"]
    assert nodes["/dev1/d0"]["rows"] == nodes["/dev1/d2"]["rows"] == [rows]
    assert nodes["/dev1/d1"]["rows"] == [rows[:3], rows[3:7], rows[7:]]
    assert nodes["/dev1/i0"]["rows"] == nodes["/dev1/i2"]["rows"] == [rows]
    assert nodes["/dev1/i1"]["rows"] == [rows + rows]
    assert 2 * data.stat().st_size <= run.read_bytes < 2 * data.stat().st_size + (128 << 10), run.read_bytes
    assert run.peak_rss < 100 << 20


@pytest.mark.parametrize("case", ["missing data file", "malformed", "no root", "carriage return", "nul"])
def test_csv_loader_messages_name_the_file(tmp_path, case):
    structure = tmp_path / "struct.xml"
    if case in ("carriage return", "nul"):
        # A control character in a field is shown escaped, never raw.
        structure.write_bytes(struct_xml(double_entry("d.csv")))
        raw, shown = ("0.5\r2", r"0.5\r2") if case == "carriage return" else ("0.5\x002", r"0.5\02")
        (tmp_path / "d.csv").write_bytes(f"1,{raw}\n".encode())
        message = f"The row at line 1 of '{tmp_path / 'd.csv'}' holds '{shown}' where a number belongs."
    elif case == "missing data file":
        structure.write_bytes(struct_xml(double_entry("d.csv,gone.csv")))
        (tmp_path / "d.csv").write_text("1,0.5\n")
        message = f"The data file '{tmp_path / 'gone.csv'}' that the structure file names does not exist."
    elif case == "malformed":
        structure.write_bytes(b"<root><run>\n<node></run></root>")
        message = f"The structure file '{structure}' is no well-formed XML: unexpected end of data (line 2)."
    else:
        structure.write_bytes(b"<other/>")
        message = f"The structure file '{structure}' has no element \"root\"."
    run = run_measured(["csvload", tmp_path], tmp_path)
    assert (run.returncode, run.stderr.strip()) == (1, "error: " + message)


def test_the_csv_loader_reads_a_chunked_save(tmp_path):
    (tmp_path / "struct.xml").write_bytes(struct_xml(double_entry("d.csv,e.csv", "<chunk_size>2 1 2</chunk_size>")))
    (tmp_path / "d.csv").write_text("1,0.5\n2,1.5\n3,2.5\n")
    (tmp_path / "e.csv").write_text("4,3.5\r\n5,4.5")
    run = run_measured(["csvload", tmp_path], tmp_path)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["nodes"] == {"/dev1/d": {"chunked": True, "chunks": 3, "rows": [
        [[1, 0.5], [2, 1.5]], [[3, 2.5]], [[4, 3.5], [5, 4.5]]]}}
