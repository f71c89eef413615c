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

    folder = ROOT / "hdf5load"
    folder.mkdir(parents=True, exist_ok=True)
    for name, make in (("doubles", doubles), ("compressed_nodes", compressed_nodes), ("scope_and_sweep", scope_and_sweep), ("self_link", self_link),
                       ("deep", deep), ("declared", declared), ("soft_link", soft_link), ("long_sweep", long_sweep)):
        path = folder / name
        with h5py.File(path, "w", libver="earliest") as f:
            for key, value in (("Kestro HDF5 Version", "1.0"), ("devicetype", "KT5LI"), ("module", "daq")):
                f.attrs[key] = value
            make(f)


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


def elf_image(misalignment):
    """A 32-bit little-endian image with code and one wave, its section headers after the data."""
    names = b"\0.shstrtab\0.text\0.wf_samples\0"
    code = struct.pack("<3I", 0x11223344, 0xAABBCCDD, 7)
    wave = struct.pack("<4H", 0x7FFF, 0x8001, 0x4000, 0)
    data = names + code + wave
    table = 52 + len(data) + (4 - (52 + len(data)) % 4) % 4 + misalignment
    sections = [(0, 0, 0, 0, 0, 0), (1, 3, 0, 0, 52, len(names)),
                (11, 1, 6, 0x80000000, 52 + len(names), len(code)),
                (17, 1, 2, 0x80010000, 52 + len(names) + len(code), len(wave))]
    header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", 2, 0, 1, 0x80000000, 0, table, 0, 52, 0, 0, 40, len(sections), 1)
    image = bytearray(header + data)
    image += bytes(table - len(image))
    for name, kind, flags, address, offset, size in sections:
        image += struct.pack("<10I", name, kind, flags, address, offset, size, 0, 0, 1, 0)
    return bytes(image)


def calibration_blob():
    """A blob of one trace of two points, in the layout parseCalibTraceBlob reads."""
    limits = [(0.01, 1e7)] * 8
    out = bytearray(184 + 16 * 2 * len(limits))
    struct.pack_into("<IIIII", out, 4, 1, 0, 7, 1, 1)
    out[24:31] = b"dev1234"
    struct.pack_into("<ddqI", out, 136, 1000.0, 10000.0, 2, 0)
    position = 168
    for table in (limits, limits):
        struct.pack_into("<I", out, position, len(table))
        position += 8
        for pair in table:
            struct.pack_into("<dd", out, position, *pair)
            position += 16
    struct.pack_into("<I", out, 8, position - 8)
    start = len(out)
    record = struct.pack("<IIIf", 112, 0, 1, 1.0) + struct.pack("<IIf", 0, 1, 0.01)
    record += struct.pack("<6dIff4xdd6d", 0.0, 0.0, 1e9, 0.0, 100.0, 0.0, 0, 1.0, 1.0, 0.0, 0.0,
                          0.0, 0.0, 1e9, 0.0, 100.0, 0.0)
    point_table = start + 8 + len(record)
    record += struct.pack("<II", 2, 104)
    for frequency in (1000.0, 10000.0):
        record += struct.pack("<13d", frequency, 0.1, 0.0, 1e6, -1e5, 100.0, 0.5, 0.0, 0.0, 0.2, 0.0, 100.0, 1.0)
    out += struct.pack("<II", start + 8 + len(record), point_table) + record
    struct.pack_into("<I", out, 0, len(out))
    return bytes(out)


if __name__ == "__main__":
    main()
