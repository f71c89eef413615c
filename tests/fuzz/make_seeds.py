#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

Seeds are small valid inputs of each decoder, in the layout its entry expects (see
tests/cpp/fuzzing/fuzz_entries.hpp): chunked entries take a little-endian u16 length before
each chunk. Run again after changing an entry's layout.
"""
import json
import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def chunks(*parts):
    return b"".join(struct.pack("<H", len(p)) + p for p in parts)


def counted(text):
    data = text.encode()
    return struct.pack("<H", len(data)) + data


def block(kind, reference, payload):
    return struct.pack("<HHIHH", kind, 0, len(payload) + 12, reference, 0) + payload


def value(value_type, count, path, records):
    return struct.pack("<HI", value_type, count) + counted(path) + records


def scope_frame(number, total=2, length=8, pre=0, control=1, samples=4, sequence=1, trigger=1000, last=None):
    last = trigger + length - 1 - pre if last is None else last
    header = struct.pack("<IIIHHIIffiIIQ", sequence, total | (control << 24), number, 0,
                         0, trigger & 0xFFFFFFFF, length, 1.0, 1.0, pre, samples // 2, trigger >> 32, last)
    return header + b"".join(struct.pack("<h", (number * samples + k) % 32768) for k in range(samples))


def scope_packet(frames, path="/dev1/scopes/0/wave"):
    size = len(frames[0])
    return (struct.pack("<HI", 35, len(frames)) + counted(path) + struct.pack("<HdH", 2, 60e6, size)
            + b"".join(frames))


def vector_records(index, count, element_type, total, offset_words, data, extra=0, timestamp=1):
    frame = struct.pack("<IIIIIIII", count, index, element_type, total, 0, offset_words, 0, extra)
    return struct.pack("<QH", timestamp, len(frame) + len(data)) + frame + data


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def main():
    vector = struct.pack("<QHIIIIIIII", 1, 48, 1, 0, 5, 16, 0, 0, 0, 0) + bytes([3] * 16)
    two_frames = [scope_frame(0), scope_frame(1)]
    write("binmsg", "demod", b"\x23" + block(15, 0, value(3, 1, "/dev1/demods/0/sample", bytes([1] * 64))))
    write("binmsg", "bytes", b"\x23" + block(15, 0, value(38, 1, "/a", struct.pack("<QI", 1, 3) + b"abc")))
    write("binmsg", "vector", b"\x23" + block(15, 0, value(67, 1, "/v", vector)))
    write("binmsg", "scope", b"\x23" + block(15, 0, value(35, 2, "/s", struct.pack("<HdH", 2, 60e6, len(two_frames[0]))
                                                            + b"".join(two_frames))))
    write("binmsg", "replies", b"\x23" + block(16, 4, struct.pack("<HI", 0x8013, 2) + b"no")
          + block(6, 5, struct.pack("<i", 1)) + block(2, 1, counted("/x")))

    write("scope", "block_shot", b"\x02" + chunks(scope_packet(two_frames)))
    write("scope", "two_packets", b"\x02" + chunks(scope_packet([scope_frame(0)]), scope_packet([scope_frame(1)])))
    write("scope", "continuous", b"\x01" + chunks(scope_packet([scope_frame(5, total=0), scope_frame(6, total=0)])))
    write("scope", "pre_trigger", b"\x00" + chunks(scope_packet([scope_frame(0, pre=12, control=3)])))
    # Headers no device sends, which once made the tracker loop or pad without bound.
    write("scope", "unrelated_continuous_frames",
          b"\x02" + chunks(scope_packet([scope_frame(42496, total=0, pre=12), scope_frame(7, total=0, pre=12)])))
    far = dict(total=2, length=0xFFFFFFFF, pre=0x7FFFFFFF, trigger=0, last=0x7FFFFFFFFFFFFFFE)
    write("scope", "far_trigger", b"\x02" + chunks(scope_packet([scope_frame(0, **far), scope_frame(1, **far)])))

    eight = bytes(range(8))
    write("vector", "one_frame", chunks(vector_records(0, 1, 0, 8, 0, eight)))
    write("vector", "two_frames", chunks(vector_records(0, 2, 5, 16, 0, eight), vector_records(1, 2, 5, 16, 2, eight)))
    write("vector", "extra_header", chunks(vector_records(0, 1, 2, 16, 0, bytes(16), extra=(1 << 16) | 2)))
    write("vector", "text", chunks(vector_records(0, 1, 6, 5, 0, b"hello")))

    for kind in range(4):
        header_words = 8
        extra = (header_words | (0x01 << 16))
        data = bytes(4 * header_words) + struct.pack("<8i", *range(8))
        write("wqt", f"type{kind}", bytes([kind]) + chunks(vector_records(0, 1, 2, len(data), 0, data, extra=extra)))

    listing = (b'{"/dev1/demods/0/rate":{"Node":"/DEV1/DEMODS/0/RATE","Description":"Rate.",'
               b'"Properties":"Read, Write, Setting","Type":"Double","Unit":"1/s"}}')
    options = (b'{"/dev1/demods/0/order":{"Node":"/DEV1/DEMODS/0/ORDER","Description":"Order.",'
               b'"Properties":"Read, Write","Type":"Integer (enumerated)","Unit":"None",'
               b'"Options":{"1":"\\"first\\": First order.","2":"Second order."}}}')
    write("listing", "one", chunks(listing))
    write("listing", "merged", chunks(listing, options))
    write("listing", "empty", chunks(b"{\n}\n", listing))
    # An option key wider than the help width, with words after it: its wrapping once ran for ever.
    long_key = (b'{"/dev1234/demods/0/order":{"Node":"/DEV1234/DEMODS/0/ORDER","Description":"Filter order of '
                b'the demodulator, from the first to the eighth.","Properties":"Read, Write, Setting",'
                b'"Type":"Integer (enumerated)","Unit":"None","Options":{"1":"First order.","'
                + b"steep_" * 16 + b'":"Second order: a key this long pushes its words past the width, and each '
                b'continuation line starts past the key."}}}')
    write("listing", "long_key", chunks(long_key))

    write("discovery", "answer", (b'{"request":"qv-discovery-answer","version":"3","id":"host#1","origin":"10.0.0.2",'
                                  b'"devices":[{"serial":"DEV2000","type":"VRXLI","address":"10.0.0.7"}],'
                                  b'"servers":[{"uid":"s1","type":"dataserver","addresses":["192.0.2.1"],"port":8004,'
                                  b'"serverVersion":"26.12","minClientRev":5,"devices":[{"serial":"DEV3100",'
                                  b'"type":"JNLI","interfaces":["USB","1GbE"],"options":"MULTIF\nPIDCTL",'
                                  b'"available":"1","connectedServerUid":"s1"}]}]}'))
    write("discovery", "request", b'{"request":"qv-discovery-request","version":"3","id":"host#2","devices":["DEV1"]}')

    write("memfile", "program", b"\x08@0000 01 02 0304 // comment\n/* block */ @10 ff\n")
    write("memfile", "small", b"\x02AB CD EF\n")

    write("nodeprops", "rules", (b'<?xml version="1.0"?><nodeProps><defaultNodeRule match=".*"><desc lang="en">x</desc>'
                                 b'<unit unit="false" lang="en"></unit></defaultNodeRule>'
                                 b'<branchRule match="/dev([0-9]+)"><desc lang="en">Device.</desc>'
                                 b'<leafRule match="/dev[0-9]+/sigouts/([0-9]+)/on"><desc lang="en">On.</desc>'
                                 b'<unit unit="false" lang="en"></unit><option value="0"><desc keyword="off" lang="en">'
                                 b'Off.</desc></option></leafRule></branchRule></nodeProps>'))
    embedded = pathlib.Path(__file__).resolve().parents[2] / "src/nodes/paths_and_props/node_props.xml"
    write("nodeprops", "embedded", embedded.read_bytes()[:6000].rsplit(b"</branchRule>", 1)[0]
          + b"</branchRule></branchRule></nodeProps>")

    write("calfile", "sol", json.dumps({
        "HEADER": {"VERSION": 1, "DEVICE": "dev1234", "MODE": "SOL", "START": 1000.0, "STOP": 10000.0, "POINTS": 2,
                   "COMPDELAY": [0.0, 1e-9], "FREQLIMIT4T": [[0.01, 1e7]] * 8, "FREQLIMIT2T": [[0.01, 1e7]] * 8,
                   "CURRENTINPUT": "CURRENTINPUT1", "VOLTAGEINPUT": "AUXIN1", "COMMENT": "fuzz"},
        "TRACES": [{"CONDITION": {"FLAGS": 112, "VOLTAGECHANNEL": 0, "CURRENTCHANNEL": 0, "OUTPUTCHANNEL": 0,
                                  "VOLTAGERANGES": [1.0], "CURRENTRANGES": [0.01], "EXTVOLTAGEGAIN": 1.0,
                                  "EXTCURRENTGAIN": 1.0, "SHORTRL": [0.0, 0.0], "OPENRC": [1e9, 0.0],
                                  "LOADRC": [100.0, 0.0]},
                    "TRACE": {"FREQUENCY": [1000.0, 10000.0], "SHORT": [[0.1, 0.0], [0.2, 0.1]],
                              "OPEN": [[1e6, -1e5], [1e5, -1e4]], "LOAD": [[100.0, 0.5], [100.0, 1.0]],
                              "COMMONMODE": [[0.0, 0.0], [0.0, 0.0]]}}]}).encode())
    write("calfile", "internal", b'{"HEADER":{"MODE":"INTERNAL","DEVICE":"dev1234"},"TRACES":[]}')

    write("calblob", "one_trace", calibration_blob())

    structure = (b'<?xml version="1.0"?><root><header><version>1</version></header><run>'
                 b'<node key="/dev1/demods/0/sample"><type description="demod sample"/><files>0.csv</files></node>'
                 b'<node key="/dev1/d"><type description="qvData CoreDouble"/><files>1.csv,0.csv</files>'
                 b'<chunk_count>2</chunk_count><chunk_size>1 1</chunk_size></node>'
                 b'<node key="/dev1/s"><type description="qvData string"/><files>1.csv</files></node>'
                 b'<node key="/dev1/w"><type description="qvScopeWave"/><files>2.csv</files></node>'
                 b'</run></root>')
    write("csvload", "three_files", chunks(structure, b"100,0.5,0.25,1000,0.1,1.5,2.5\r\n1,2,3,4,5,6,7\n",
                                           b"1,0.5\n2,1.5\n", b"1,0.5,a,b,c,d,e,1,-2,3\n"))
    # Data files that several nodes name, one of them twice: read once, a copy for each mention.
    shared = (b'<?xml version="1.0"?><root><run>'
              b'<node key="/dev1/a"><type description="qvData CoreDouble"/><files>0.csv</files></node>'
              b'<node key="/dev1/b"><type description="qvData CoreDouble"/><files>0.csv,,0.csv</files>'
              b'<chunk_count>2</chunk_count><chunk_size>1 2</chunk_size></node>'
              b'<node key="/dev1/s"><type description="qvData string"/><files>1.csv</files></node>'
              b'<node key="/dev1/t"><type description="qvData string"/><files>1.csv</files></node>'
              b'</run></root>')
    write("csvload", "shared_files", chunks(shared, b"1,0.5\n2,1.5\n", b"a\nbb\n"))
    # A ">" quoted in an attribute ends no tag: the attributes behind it count; and fields holding
    # a CR and a NUL, which messages show escaped.
    quoted = (b'<?xml version="1.0"?><root><run><a x="1>2"' + b' b=""' * 64 + b'/>'
              b'<node key="/dev1/a"><type description="qvData CoreDouble"/><files>0.csv</files></node>'
              b'</run></root>')
    write("csvload", "quoted_markup", chunks(quoted, b"1,0.5\r2\n2,0.\x005\n"))

    # A program image whose section header table starts at an odd offset, as images from outside
    # may: the reader must copy each header out rather than use it in place.
    write("elf_reader", "odd_section_table", elf_image(misalignment=1))

    mat_seeds()
    sxm_seeds()
    hdf5_seeds()
    fair_queue_seeds()
    csv_load_seeds()
    wave_text_seeds()
    elf_seeds()
    calibration_seeds()
    memfile_seeds()


def mat_words(*values):
    return struct.pack(f"<{len(values)}I", *values)


def mat_array(flags, rows, cols, data_type, data, name=b""):
    """A matrix element: flags, dimensions, name and one data part."""
    parts = (mat_words(6, 8, flags, 0) + mat_words(5, 8, rows, cols) + mat_words(1, len(name)) + name
             + bytes(-len(name) % 8) + mat_words(data_type, len(data)) + data + bytes(-len(data) % 8))
    return mat_words(14, len(parts)) + parts


def mat_compressed(payload, zeros=0):
    packed = zlib.compress(payload + bytes(zeros), 9)
    return mat_words(15, len(packed)) + packed + bytes(-len(packed) % 8)


def mat_seeds():
    """Element streams of the MAT reader (without the 128-byte file header): what the writer
    makes, and the damage the reader must refuse."""
    doubles = mat_array(6, 1, 3, 9, struct.pack("<3d", 1.5, -2.0, 4.0), b"d")
    text = mat_array(4, 1, 2, 4, "hi".encode("utf-16-le"), b"s")
    names = b"a".ljust(8, b"\0") + b"bb".ljust(8, b"\0")
    fields = (mat_words(6, 8, 2, 0) + mat_words(5, 8, 1, 1) + mat_words(1, 1) + b"r" + bytes(7)
              + mat_words((4 << 16) | 5, 8) + mat_words(1, len(names)) + names
              + mat_array(13, 1, 1, 6, struct.pack("<I", 7))[0:] + mat_array(9, 1, 1, 2, b"\x01"))
    record = mat_words(14, len(fields)) + fields
    cell = mat_words(6, 8, 1, 0) + mat_words(5, 8, 1, 2) + mat_words(1, 0) + doubles + text
    write("mat_reader", "arrays_struct_cell", doubles + text + record + mat_words(14, len(cell)) + cell)
    write("mat_reader", "compressed", mat_compressed(record) + mat_compressed(doubles))
    # An array tag declaring far more than the compressed zeros after it give.
    write("mat_reader", "inflate_claim", mat_compressed(mat_words(14, 2**31 - 4096), zeros=1 << 16))
    # A data tag that claims a gibibyte for three values; dimensions that claim a fourth.
    write("mat_reader", "tag_claims", mat_words(14, 72, 6, 8, 6, 0, 5, 8, 1, 3, 1, 0, 9, 2**30) + bytes(24))
    write("mat_reader", "dimensions_claim", mat_words(14, 72, 6, 8, 6, 0, 5, 8, 1, 4, 1, 0, 9, 24) + bytes(24)
          + doubles)
    write("mat_reader", "empty_matrix", mat_words(14, 0) + doubles)
    # A compressed element holds one element and ends with its zlib stream: two arrays in one,
    # and bytes behind the stream, are damage.
    write("mat_reader", "two_in_compressed", mat_compressed(doubles + text))
    packed = zlib.compress(doubles, 9) + bytes(range(7, 71))
    write("mat_reader", "after_stream", mat_words(15, len(packed)) + packed + bytes(-len(packed) % 8))
    # A node path nested as the writer nests it, a struct of one field per component: as deep as
    # the reader reads, and deeper.
    write("mat_reader", "nested_structs", mat_nested(60, doubles))
    write("mat_reader", "nested_too_deep", mat_nested(80, doubles))
    # Claims that the inflated bytes do not back: an array of 2^28 doubles, a bare tag of almost
    # 2 GiB, and three arrays of 1 GiB each that one read's budget does not hold together.
    write("mat_reader", "large_array_claim", mat_compressed(
        mat_words(14, 2**31 - 4096 + 48, 6, 8, 6, 0, 5, 8, 1, 2**28 - 512, 1, 0, 9, 2**31 - 4096), zeros=1 << 16))
    write("mat_reader", "bare_tag_claim", mat_compressed(mat_words(2, 2**31 - 4096), zeros=1 << 16))
    gibibyte = mat_compressed(mat_words(14, 2**30 + 48, 6, 8, 6, 0, 5, 8, 1, 2**27, 1, 0, 9, 2**30), zeros=1 << 16)
    write("mat_reader", "budget_claims", gibibyte * 3)
    write("mat_reader", "empty_compressed", doubles + mat_compressed(b""))
    # A cell of many empty arrays, which as elements take far more than their bytes.
    empty = mat_words(14, 48, 6, 8, 6, 0, 5, 8, 0, 0, 1, 0, 9, 0)
    write("mat_reader", "many_empties", mat_compressed(mat_words(14, 40 + 56 * 1000, 6, 8, 1, 0, 5, 8, 1, 1000, 1, 0)
                                                       + empty * 1000))
    # Wide: a struct of 500 fields; long: field names of the widest length and an array name of
    # 5,000 characters; deep: nested structs inside a compressed element.
    write("mat_reader", "wide_struct", mat_struct([b"f%d" % k for k in range(500)], doubles, 8))
    write("mat_reader", "long_names", mat_struct([b"a" * 63, b"b" * 63], doubles, 64)
          + mat_array(6, 1, 3, 9, struct.pack("<3d", 1.5, -2.0, 4.0), b"n" * 5000))
    write("mat_reader", "nested_compressed", mat_compressed(mat_nested(1000, doubles)))
    common_writer_seeds()


def mat_struct(names, value, width):
    """A struct named "r" with the fields `names` (each `width` bytes with its NUL), each field
    holding `value`."""
    packed = b"".join(name.ljust(width, b"\0") for name in names)
    fields = (mat_words(6, 8, 2, 0) + mat_words(5, 8, 1, 1) + mat_words(1, 1) + b"r" + bytes(7)
              + mat_words((4 << 16) | 5, width) + mat_words(1, len(packed)) + packed + bytes(-len(packed) % 8)
              + value * len(names))
    return mat_words(14, len(fields)) + fields


def common_writer_seeds():
    """What another writer makes, without the file header the entry leaves out: cells of
    structs, a three-dimensional array and a struct array, plain and compressed."""
    try:
        import io
        import numpy as np
        import scipy.io
        import scipy.sparse
    except ImportError:
        return
    records = np.zeros((1, 2), dtype=[("p", "O"), ("q", "O")])
    records[0, 0] = (np.array([[1.0]]), "a")
    records[0, 1] = (np.array([[2.0]]), "b")
    for name, compress in (("common_writer", False), ("common_writer_compressed", True)):
        out = io.BytesIO()
        scipy.io.savemat(out, {"cellofstructs": np.array([[{"x": 1.5}], [{"x": 2.5}]], dtype=object),
                               "cube": np.arange(4.0).reshape(1, 2, 2), "records": records,
                               "text": "hi", "logical": np.array([True, False]), "sparse": scipy.sparse.eye(3),
                               "complex": np.array([1 + 2j])}, do_compression=compress)
        write("mat_reader", name, out.getvalue()[128:])


def mat_nested(depth, value):
    """`depth` structs of the one field "g", each holding the next, the last `value`."""
    for level in range(depth):
        name = b"dev1" if level == depth - 1 else b""
        fields = (mat_words(6, 8, 2, 0) + mat_words(5, 8, 1, 1) + mat_words(1, len(name)) + name
                  + bytes(-len(name) % 8) + mat_words((4 << 16) | 5, 8) + mat_words(1, 8) + b"g".ljust(8, b"\0")
                  + value)
        value = mat_words(14, len(fields)) + fields
    return value


def sxm_node(kind, path, chunks):
    """One node of the SXM writer's fuzz entry: chunks of (columns, rows, direction, samples)."""
    data = struct.pack("<BBB", kind, path, len(chunks) - 1)
    for columns, rows, direction, samples in chunks:
        data += struct.pack("<IIBH", columns, rows, direction, len(samples))
        for sample in samples:
            data += (struct.pack("<B", len(sample)) + struct.pack(f"<{len(sample)}h", *sample)
                     if kind == 2 else struct.pack("<h", sample))
    return data


def sxm_seeds():
    """Node trees of the SXM writer: whole grids one way and both ways, a scope grid, and grids
    whose headers declare more than their samples fill."""
    write("sxmsave", "grids", sxm_node(0, 0, [(4, 2, 0, list(range(8))), (2, 2, 2, list(range(4)))])
          + sxm_node(3, 1, [(3, 1, 0, [5, 6, 7])]))
    write("sxmsave", "scope", sxm_node(2, 6, [(2, 2, 2, [[1, 2, 3, 4], [5, 6, 7, 8]])])
          + sxm_node(1, 4, [(1, 1, 0, [9])]))
    write("sxmsave", "declared", sxm_node(0, 2, [(20000, 20000, 0, list(range(5)))])
          + sxm_node(1, 3, [(4294967295, 4294967295, 2, [1, 2])]))


def hdf5_seeds():
    """Files of the HDF5 loader: one as the writer makes them, and the damage the loader must
    refuse. Made with h5py, when it is installed."""
    try:
        import h5py
        import numpy as np
    except ImportError:
        return
    header = np.dtype({
        "names": ["activerow", "bandwidth", "center", "changedtimestamp", "chunksizebytes", "color",
                  "createdtimestamp", "dataloss", "flags", "gridcoldelta", "gridcoloffset", "gridcols",
                  "griddirection", "gridmode", "gridoperation", "gridrepetitions", "gridrowdelta", "gridrowoffset",
                  "gridrows", "groupindex", "mindelta", "moduleflags", "name", "nenbw", "ratechange", "status",
                  "systemtime", "trigger", "triggernumber"],
        "formats": ["<u4", "<f8", "<f8", "<u8", "<u8", "<u4", "<u8", "u1", "<u4", "<f8", "<f8", "<u4", "<u4", "<u4",
                    "<u4", "<u4", "<f8", "<f8", "<u4", "<u4", "<u8", "<u4", h5py.string_dtype("ascii"), "<f8", "u1",
                    "<u4", "<u8", "<u8", "<u8"],
        "offsets": [0, 8, 24, 32, 40, 48, 56, 64, 68, 72, 80, 88, 92, 96, 100, 104, 112, 120, 128, 132, 136, 144,
                    152, 160, 168, 172, 176, 184, 192],
        "itemsize": 200})

    def node(f, path, nodetype, gridrows=0):
        group = f.create_group(path)
        group.attrs["nodetype"] = nodetype
        group.attrs["timebase"] = 1 / 60e6
        record = np.zeros(1, dtype=header)
        record["gridrows"] = gridrows
        record["name"] = "run"
        group.create_dataset("chunkheader", data=record)
        return group

    def doubles(f):
        group = node(f, "/000/dev1/x", "CoreDouble", gridrows=2)
        group["value"] = np.arange(6.0).reshape(2, 3)
        group["timestamp"] = np.arange(6, dtype=np.uint64).reshape(2, 3)
        group = node(f, "/001/dev1/x", "CoreDouble")
        group["value"] = [7.0]
        group["timestamp"] = np.array([7], dtype=np.uint64)

    def scope_and_sweep(f):
        scope = node(f, "/000/dev1/scopes/0/wave", "qvScopeWave")
        for name, dtype, size in (("timestamp", "u8", 1), ("firstsampletimestamp", "u8", 1),
                                  ("triggertimestamp", "u8", 1), ("dt", "f8", 1), ("enabledchannels", "u4", 1),
                                  ("channelenable", "u1", 4), ("channelinput", "u1", 4), ("triggerenable", "u1", 1),
                                  ("triggerinput", "u1", 1), ("channelbwlimit", "u1", 4), ("channelmath", "u1", 4),
                                  ("channelscaling", "f4", 4), ("channeloffset", "f8", 4),
                                  ("sequencenumber", "u4", 1), ("segmentnumber", "u4", 1),
                                  ("totalsegments", "u4", 1), ("blocknumber", "u4", 1), ("totalsamples", "u8", 1),
                                  ("datatransfermode", "u1", 1), ("blockmarker", "u1", 1), ("flags", "u1", 1),
                                  ("sampleformat", "u1", 1), ("samplecount", "u4", 1), ("centerfrequency", "f8", 1)):
            scope[name] = np.ones(size, dtype=dtype)
        scope["wave"] = np.linspace(0, 1, 8, dtype=np.float32)
        sweep = node(f, "/000/dev1/sweep", "CoreSweeperWave")
        record = np.zeros(1, dtype=[("samplecount", "<u8"), ("flags", "u1"), ("sampleformat", "u1"),
                                    ("sweepmode", "u1"), ("bandwidthmode", "u1")])
        record["samplecount"] = 3
        sweep["sweeperheader"] = record
        sweep["timestamp"] = np.array([1], dtype=np.uint64)
        for name in ("grid", "bandwidth", "value", "stddev", "pwr"):
            sweep[name] = [1.0, 2.0, 3.0]
        sweep["count"] = np.array([1, 2, 3], dtype=np.uint64)

    def self_link(f):
        group = f.create_group("/000/dev1/demods")
        group["loop"] = group

    def deep(f):
        f.create_group("/000/" + "/".join(f"g{k}" for k in range(40)))

    def declared(f):
        group = node(f, "/000/dev1/x", "CoreDouble")
        group.create_dataset("value", shape=(2_000_000_000,), dtype="f8")
        group["timestamp"] = np.zeros(1, np.uint64)

    def soft_link(f):
        f.create_group("/000/dev1")
        f["/000/dev1/again"] = h5py.SoftLink("/000")

    def long_sweep(f):
        sweep = node(f, "/000/dev1/sweep", "CoreSweeperWave")
        record = np.zeros(1, dtype=[("samplecount", "<u8"), ("flags", "u1"), ("sampleformat", "u1"),
                                    ("sweepmode", "u1"), ("bandwidthmode", "u1")])
        record["samplecount"] = 2**40
        sweep["sweeperheader"] = record
        sweep["timestamp"] = np.array([1], dtype=np.uint64)
        for name in ("grid", "bandwidth", "value", "stddev", "pwr"):
            sweep[name] = [1.0, 2.0, 3.0]
        sweep["count"] = np.array([1, 2, 3], dtype=np.uint64)

    def compressed_nodes(f):
        # Several nodes of one path in compressed chunks: the loader moves each node's samples.
        for k in range(3):
            group = node(f, f"/00{k}/dev1/x", "CoreDouble")
            for name, dtype in (("value", "f8"), ("timestamp", "u8")):
                group.create_dataset(name, data=np.zeros(4096, dtype=dtype), chunks=(1024,), compression="gzip")

    def integer_scope(f):
        scope_and_sweep(f)
        del f["/000/dev1/scopes/0/wave/wave"]
        f["/000/dev1/scopes/0/wave/wave"] = np.zeros(4, np.int16)

    def outside_nodes(f):
        f.create_dataset("/000/dev1/x", data=[1.0])
        f.create_dataset("/stray", data=[1.0])

    def unknown_type(f):
        node(f, "/000/dev1/demods/0/sample", "CoreDemodSample")

    def hard_links(f):
        # One pair of datasets that five node groups reach.
        first = node(f, "/000/dev1/x0", "CoreDouble")
        first["value"] = np.arange(64, dtype=np.float64)
        first["timestamp"] = np.arange(64, dtype=np.uint64)
        for k in range(1, 6):
            group = node(f, f"/000/dev1/x{k}", "CoreDouble")
            group["value"] = first["value"]
            group["timestamp"] = first["timestamp"]

    def huge_chunk(f):
        # One value in a compressed chunk that declares 400 million doubles; its few bytes
        # inflate to far less, and the loader must refuse the chunk before the library inflates it.
        group = node(f, "/000/dev1/x", "CoreDouble")
        value = group.create_dataset("value", shape=(1,), maxshape=(None,), chunks=(400 << 20,), dtype="f8",
                                     compression="gzip")
        value.id.write_direct_chunk((0,), zlib.compress(bytes(1 << 16), 9))
        group["timestamp"] = np.zeros(1, np.uint64)

    def long_names(f):
        group = node(f, "/000/dev1/" + "n" * 255, "CoreDouble")
        group["value"] = [1.0]
        group["timestamp"] = np.array([1], dtype=np.uint64)
        group.attrs["a" * 255] = "b" * 4000

    def wide(f):
        for k in range(16):
            group = node(f, f"/000/dev1/x{k}", "CoreDouble")
            group["value"] = [float(k)]
            group["timestamp"] = np.array([k], dtype=np.uint64)

    def other_family(f):
        f.attrs["devicetype"] = "VRXLI"
        doubles(f)

    def versions(version):
        def make(f):
            f.attrs["Kestro HDF5 Version"] = version
            doubles(f)
        return make

    folder = ROOT / "hdf5load"
    folder.mkdir(parents=True, exist_ok=True)
    for name, make in (("doubles", doubles), ("compressed_nodes", compressed_nodes),
                       ("scope_and_sweep", scope_and_sweep), ("self_link", self_link), ("deep", deep),
                       ("declared", declared), ("soft_link", soft_link), ("long_sweep", long_sweep),
                       ("integer_scope", integer_scope), ("outside_nodes", outside_nodes),
                       ("unknown_type", unknown_type), ("hard_links", hard_links), ("huge_chunk", huge_chunk),
                       ("long_names", long_names), ("wide", wide), ("other_family", other_family),
                       ("version_2", versions("2.0")), ("version_text", versions("text"))):
        path = folder / name
        with h5py.File(path, "w", libver="earliest") as f:
            for key, value in (("Kestro HDF5 Version", "1.0"), ("devicetype", "KT5LI"), ("module", "daq")):
                f.attrs[key] = value
            make(f)
    # Damaged copies of a file as the writer makes it: cut short, with the address of its root
    # group's object header moved, and with bytes of its metadata overwritten (it still opens).
    whole = (folder / "doubles").read_bytes()
    write("hdf5load", "cut_short", whole[:len(whole) // 2])
    damaged = bytearray(whole)
    struct.pack_into("<Q", damaged, 64, struct.unpack_from("<Q", damaged, 64)[0] + 8)
    write("hdf5load", "moved_root", bytes(damaged))
    damaged = bytearray(whole)
    damaged[len(whole) * 3 // 4:len(whole) * 3 // 4 + 16] = b"\xff" * 16
    write("hdf5load", "overwritten", bytes(damaged))


def send_values(values):
    """The parameters of one `sendValues` call as a flat message, with its segment table; each
    value is (path, timestamp, member, content)."""
    import capnp
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
    from tests.capnp_server.schema import session
    from tests.capnp_server.kernel import value_to_builder

    message = capnp._MallocMessageBuilder()
    params = message.init_root(session.StreamingHandle.schema.methods["sendValues"].param_type)
    elements = params.init("values", len(values))
    for element, (path, timestamp, member, content) in zip(elements, values):
        element.metadata.path = path
        element.metadata.timestamp = timestamp
        value_to_builder({member: content}, element.init("value"))
    segments = message.get_segments_for_output()
    table = struct.pack(f"<{len(segments) + 1}I", len(segments) - 1, *(len(s) // 8 for s in segments))
    return table + bytes(-len(table) % 8) + b"".join(segments)


def claimed_values(count):
    """`sendValues` parameters whose list claims `count` values of no size in three words."""
    return struct.pack("<IIQQQ", 0, 3, 1 << 48, 1 | (7 << 32), count << 2)


def fair_queue_seeds():
    # The first byte of a chunk: 0 the whole list, 1 only the paths of dev1, 2 value by value,
    # 3 polls, 4 a threshold of dev1.
    scalars = send_values([("/dev1/a", 10 + k, "int64", k) for k in range(3)]
                          + [("/dev1/b", 20, "double", 0.5), ("/dev1/a", 13, "int64", 3)])
    mixed = send_values([("/dev1/s", 1, "int64", 1),
                         ("/dev1/s/v", 2, "vectorData", {"valueType": 67, "vectorElementType": 5,
                                                         "fill": 64}),
                         ("/dev2/x", 3, "string", "abc"),
                         ("/dev1/c", 4, "complex", [1.0, -1.0]),
                         ("/dev1/n", 5, "cntSample", {"timestamp": 5, "counter": 2, "trigger": 1})])
    write("fairqueue", "scalars", chunks(b"\0" + scalars, b"\3", b"\2" + scalars))
    write("fairqueue", "mixed", chunks(b"\1" + mixed, b"\4" + struct.pack("<Q", 3), b"\0" + mixed))
    write("fairqueue", "claimed", chunks(b"\0" + claimed_values(1 << 26), b"\2" + claimed_values(1 << 20),
                                         b"\0" + scalars))


def elf_image(misalignment, line_map=None):
    """A 32-bit little-endian image with code and one wave, its section headers after the data;
    with a line map, a section of it behind the wave."""
    names = b"\0.shstrtab\0.text\0.wf_samples\0" + (b".linenr\0" if line_map is not None else b"")
    code = struct.pack("<3I", 0x11223344, 0xAABBCCDD, 7)
    wave = struct.pack("<4H", 0x7FFF, 0x8001, 0x4000, 0)
    data = names + code + wave + (line_map or b"")
    table = 52 + len(data) + (4 - (52 + len(data)) % 4) % 4 + misalignment
    sections = [(0, 0, 0, 0, 0, 0), (1, 3, 0, 0, 52, len(names)),
                (11, 1, 6, 0x80000000, 52 + len(names), len(code)),
                (17, 1, 2, 0x80010000, 52 + len(names) + len(code), len(wave))]
    if line_map is not None:
        sections.append((29, 1, 0, 0, 52 + len(names) + len(code) + len(wave), len(line_map)))
    header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", 2, 0, 1, 0x80000000, 0, table, 0, 52, 0, 0, 40, len(sections), 1)
    image = bytearray(header + data)
    image += bytes(table - len(image))
    for name, kind, flags, address, offset, size in sections:
        image += struct.pack("<10I", name, kind, flags, address, offset, size, 0, 0, 1, 0)
    return bytes(image)


def calibration_blob(traces=1, delays=0):
    """A blob of `traces` traces of two points each, in the layout parseCalibTraceBlob reads."""
    limits = [(0.01, 1e7)] * 8
    out = bytearray(184 + 8 * delays + 16 * 2 * len(limits))
    struct.pack_into("<IIIII", out, 4, 1, 0, 7, traces, 1)
    out[24:31] = b"dev1234"
    struct.pack_into("<ddqI", out, 136, 1000.0, 10000.0, 2, delays)
    position = 168
    for k in range(delays):
        struct.pack_into("<d", out, position, (k + 1) * 1e-9)
        position += 8
    for table in (limits, limits):
        struct.pack_into("<I", out, position, len(table))
        position += 8
        for pair in table:
            struct.pack_into("<dd", out, position, *pair)
            position += 16
    struct.pack_into("<I", out, 8, position - 8)
    for trace in range(traces):
        start = len(out)
        record = struct.pack("<IIIf", 112 + trace, 0, 1, 1.0) + struct.pack("<IIf", 0, 1, 0.01 / 10 ** (2 * trace))
        record += struct.pack("<6dIff4xdd6d", 0.0, 0.0, 1e9, 0.0, 100.0, 0.0, 0, 1.0, 1.0, 0.0, 0.0,
                              0.0, 0.0, 1e9, 0.0, 100.0, 0.0)
        point_table = start + 8 + len(record)
        record += struct.pack("<II", 2, 104)
        for frequency in (1000.0, 10000.0):
            record += struct.pack("<13d", frequency, 0.1, 0.0, 1e6, -1e5, 100.0, 0.5, 0.0, 0.0, 0.2, 0.0, 100.0, 1.0)
        out += struct.pack("<II", start + 8 + len(record), point_table) + record
    struct.pack_into("<I", out, 0, len(out))
    return bytes(out)


def csv_structure(nodes):
    return b'<?xml version="1.0"?><root><run>' + nodes + b"</run></root>"


def csv_node(key, description, files, extra=b""):
    return (b'<node key="' + key + b'"><type description="' + description + b'"/><files>' + files + b"</files>"
            + extra + b"</node>")


def csv_load_seeds():
    """Saves for the CSV loader as users hand them over: every row type, chunk lists, the
    damage its messages name, and long, deep and wide structures, each small enough for a
    chunk of the entry."""
    types = [(b"demod sample", b"1,0.5,0.25,1000,0.1,1.5,2.5\n"), (b"qvData string", b"a,b\n\n"),
             (b"qvData CoreInteger", b"1,-2\n2,9223372036854775807\n"), (b"qvData uint64_t", b"18446744073709551615\n"),
             (b"qvAuxInSample", b"1,0.5,-0.5\n"), (b"qvDio sample", b"1,4294967295\n"),
             (b"qvData CoreDouble", b"1,1e308\n2,-0\n"), (b"qvScopeWave", b"1,1e-9,a,b,c,d,e,1,-32768,32767\n"),
             (b"CoreTreeChange", b"1,0,/dev1/x\n2,1,\n")]
    write("csvload", "every_type", chunks(csv_structure(b"".join(
        csv_node(b"/dev1/t%d" % k, description, b"%d.csv" % k) for k, (description, _) in enumerate(types))),
        *[rows for _, rows in types]))
    # Chunk lists across two files, one of them ending without a line feed; a chunk of no rows;
    # more chunks than rows.
    def chunked(sizes):
        return b"<chunk_count>2</chunk_count><chunk_size>" + sizes + b"</chunk_size>"

    write("csvload", "chunk_lists", chunks(csv_structure(
        csv_node(b"/dev1/a", b"qvData CoreDouble", b"0.csv,1.csv", chunked(b"2 1 2"))
        + csv_node(b"/dev1/b", b"qvData CoreDouble", b"0.csv", chunked(b"0 0 0"))
        + csv_node(b"/dev1/c", b"qvData CoreDouble", b"1.csv", chunked(b"1 " * 500))),
        b"1,0.5\n2,1.5\n3,2.5\n", b"4,3.5\r\n5,4.5"))
    # A data file named that the save lacks, names outside the folder, entries without a key or
    # with one that is no node path, and an unknown type.
    write("csvload", "damaged_entries", chunks(csv_structure(
        csv_node(b"/dev1/d", b"qvData CoreDouble", b"0.csv,gone.csv")
        + csv_node(b"/dev1/e", b"qvData CoreDouble", b"../0.csv,sub/0.csv,.,..")
        + b'<node><type description="qvData CoreDouble"/><files>0.csv</files></node>'
        + csv_node(b"dev1 x", b"qvData CoreDouble", b"0.csv") + csv_node(b"/dev1/f", b"qvData other", b"0.csv")),
        b"1,0.5\n"))
    write("csvload", "malformed", chunks(b"<root><run>\n<node></run></root>"))
    write("csvload", "no_root", chunks(b"<other/>"))
    # A row whose number is cut by a CR, one with a NUL, and a field of text where a number belongs.
    write("csvload", "damaged_rows", chunks(csv_structure(csv_node(b"/dev1/d", b"qvData CoreDouble", b"0.csv")
                                                          + csv_node(b"/dev1/i", b"qvData CoreInteger", b"1.csv")),
                                            b"1,0.5\r2\n", b"1,0.5\x002\nx,1\n1,99999999999999999999\n"))
    # A node name of 300 characters, whose data file has a short name, next to a data file
    # name that no file system holds.
    write("csvload", "long_names", chunks(csv_structure(
        csv_node(b"/dev1/" + b"n" * 300, b"qvData CoreDouble", b"0.csv")
        + csv_node(b"/dev1/x", b"qvData CoreDouble", b"x" * 300 + b".csv")), b"1,0.5\n"))
    # A node path of 5,000 components, elements nested 5,000 deep, and 100 nodes of two types
    # naming one file.
    write("csvload", "deep_path", chunks(csv_structure(
        csv_node(b"/dev1" + b"/g" * 5000, b"qvData CoreDouble", b"0.csv")), b"1,0.5\n"))
    write("csvload", "deep_elements", chunks(b"<root><run>" + b"<g>" * 5000 + b"</g>" * 5000 + b"</run></root>"))
    # As deep, behind a tag whose name holds a quote, which opens no attribute value.
    write("csvload", "deep_behind_a_quote", chunks(b"<root><run><'g>" + b"<g>" * 5000 + b"</g>" * 5001 + b"</run></root>"))
    write("csvload", "wide", chunks(csv_structure(b"".join(
        csv_node(b"/dev1/d%d" % k, b"qvData CoreDouble" if k % 2 else b"qvData CoreInteger", b"0.csv")
        for k in range(100))), b"".join(b"%d,5\n" % k for k in range(200))))
    write("csvload", "empty_elements", chunks(b"<root><run>" + b"<a/>" * 2000 + b"</run></root>"))


def wave_text_seeds():
    """Text wave files: the layouts the reader tells apart, integer device words, and the values
    and shapes it refuses."""
    texts = {
        "one_channel": b"0.5\n-0.25\n1\n",
        "row": b"1, 0.5, 0\n",
        "two_rows": b"0.1 0.2 0.3 0.4\n0.5,0.6,0.7,0.8\n",
        "two_columns": b"0.1,0.2\n0.3,0.4\n0.5,0.6\n0.7,0.8\n",
        "comments": b"% comment\n\n 0.5 , ;0.25 % tail 9\n0.1, 0.2\n0.3 0.4\n",
        "time_columns": b"% Time (s), ch1, ch2\n0.0, 0.5, -0.5\n1.0, 0.25, -0.25\n",
        "time_repeats": b"% Time (s), ch1\n-2,0.1\n-1,0.2\n0,0.3\n1,0.4\n-2,0.5\n-1,0.6\n0,0.7\n1,0.8\n",
        "device_words": b"4\n0x7\n8\n0x1e\n1e3\n0x3FFFF 0x40000\n-0\n",
        "not_finite": b"0.5\nnan\n% c\n\n-inf\n0.5 INF\n1e999\n",
        "uneven_channels": b"0.1,0.2\n0.3\n,0.1,0.2\n",
        "uneven_time": b"% Time (s), ch1\n-1,0.1\n0,0.2\n1,0.3\n-1,0.4\n0,0.5\n1,0.6\n2,0.7\n3,0.8\n",
        "comment_only": b"% only a comment\n\n",
        "text": b"0.5\nabc\n",
        # A line of 4,000 values and 4,000 lines of one.
        "wide": b",".join(b"%d" % (k % 100) for k in range(4000)) + b"\n",
        "long": b"".join(b"0.%d\n" % (k % 1000) for k in range(4000)),
    }
    for name, text in texts.items():
        write("csv_reader", name, text)


def elf_seeds():
    """Program images: aligned and not, with a line map, and the headers the reader refuses."""
    write("elf_reader", "aligned", elf_image(misalignment=0))
    image = elf_image(misalignment=0, line_map=struct.pack("<8I", 0, 0, 1, 4, 1, 1, 2, 5))
    write("elf_reader", "line_map", image)
    # Section counts and offsets past the end, a string table index past the table, a 64-bit and
    # a big-endian class, and files that are no image at all.
    for name, offset, value, fmt in (("many_sections", 48, 0xFFFF, "<H"), ("table_past_end", 32, 0xFFFFFF00, "<I"),
                                     ("names_past_table", 50, 200, "<H"), ("class64", 4, 2, "<B"),
                                     ("big_endian", 5, 2, "<B")):
        damaged = bytearray(image)
        struct.pack_into(fmt, damaged, offset, value)
        write("elf_reader", name, bytes(damaged))
    # A section whose size reaches past the file: the fourth section header's size field.
    damaged = bytearray(image)
    table = struct.unpack_from("<I", damaged, 32)[0]
    struct.pack_into("<I", damaged, table + 3 * 40 + 20, 0x7FFFFFFF)
    write("elf_reader", "section_past_end", bytes(damaged))
    write("elf_reader", "text", b"hello, this is not an image\n")
    write("elf_reader", "tiny", b"\x7fE")


def calibration_seeds():
    """Compensation files: JSON as another writer lays it out with every list, the one of an
    internal compensation of another device, numbers JSON has not, and deep, wide and long
    documents; blobs of two traces and the blob damage the parser names."""
    pairs = {"SHORTRL": [0.1, 1e-9], "OPENRC": [1e9, 1e-12], "LOADRC": [100.0, 0.0], "SHORT2TRL": [0.1, 0.0],
             "OPEN2TRC": [1e9, 0.0], "LOAD2TRC": [100.0, 0.0]}
    lists = ("SHORT", "OPEN", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT")

    def trace(points, current_range):
        condition = {"FLAGS": 112, "VOLTAGECHANNEL": 0, "VOLTAGERANGES": [3.0], "CURRENTCHANNEL": 0,
                     "CURRENTRANGES": [current_range], "OUTPUTCHANNEL": 1, "EXTVOLTAGEGAIN": 1.0,
                     "EXTCURRENTGAIN": 0.5, "VOLTAGEOFFSET": 0.25, "CURRENTOFFSET": -1e-6, **pairs}
        data = {"FREQUENCY": [100.0 * 10 ** k for k in range(points)]}
        data.update({name: [[k + 0.5, -k * 1e-3] for k in range(points)] for name in lists})
        return {"CONDITION": condition, "TRACE": data}

    def document(mode, device, traces, **header):
        return {"HEADER": {"MODE": mode, "VERSION": 1, "TIME": "2026/12/14 10:00:00", "DEVICE": device,
                           "COMMENT": 'probe "A" \\ 1', "PREAMP": "", "LASTINTERNALCALIB": "", "START": 100.0,
                           "STOP": 1e6, "POINTS": 5, "COMPDELAY": [1e-9, 2.5e-9],
                           "FREQLIMIT4T": [[0.01, 1e7]] * 8, "FREQLIMIT2T": [[0.01, 1e7]] * 8,
                           "CURRENTINPUT": "CURRENTINPUT1", "VOLTAGEINPUT": "VOLTAGEINPUT1", **header},
                "TRACES": traces}

    write("calfile", "two_traces", json.dumps(document("SOL", "dev1234", [trace(5, 0.01), trace(5, 1e-6)]),
                                              indent=1).encode())
    write("calfile", "internal_other_device", json.dumps(document("INTERNAL", "dev2", [trace(2, 1e-5)])).encode())
    write("calfile", "not_numbers", json.dumps(document("SOL", "dev1234", [trace(2, float("nan"))],
                                                        START=float("inf"), POINTS=-1)).encode())
    write("calfile", "deep", b'{"HEADER":' + b"[" * 5000 + b"]" * 5000 + b"}")
    write("calfile", "wide", json.dumps(document("SOL", "dev1234", [trace(1, 0.01)] * 20)).encode())
    write("calfile", "long_texts", json.dumps(document("SOL", "dev1234", [trace(2, 0.01)], COMMENT="c" * 5000,
                                                       DEVICE="d" * 300, **{"K" * 5000: 1})).encode())

    blob = calibration_blob(traces=2, delays=2)
    write("calblob", "two_traces", blob)
    for name, offset, value in (("length", 0, len(blob) - 1), ("version", 4, 2), ("truncated", 16, 1000),
                                ("point_count", 0, None)):
        damaged = bytearray(blob)
        if value is None:
            # The first trace's point table claims far more points than follow.
            first_trace = 8 + struct.unpack_from("<I", damaged, 8)[0]
            table = struct.unpack_from("<I", damaged, first_trace + 4)[0]
            struct.pack_into("<I", damaged, table, 0x10000000)
        else:
            struct.pack_into("<I", damaged, offset, value)
        write("calblob", name, bytes(damaged))


def memfile_seeds():
    """Program files of the MEM reader, a byte for the buffer size first: tokens longer than it
    takes, addresses past the buffer, and comments a block boundary cuts."""
    write("memfile", "long_token", b"\x04" + b"f" * 5000 + b"\n@" + b"0" * 5000 + b"1 aa\n")
    write("memfile", "far_address", b"\x03@ffffffff 01\n@7fffffff 02 03\n@10 0102030405060708090a\n")
    write("memfile", "cut_comment", b"\x0c" + b" " * 4090 + b"/* x */ 01 // y\n/" + b"*" * 5000 + b"/ 02 /")


if __name__ == "__main__":
    main()
