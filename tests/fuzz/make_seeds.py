#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

Seeds are small valid inputs of each decoder, in the layout its entry expects (see
tests/cpp/fuzzing/fuzz_entries.hpp): chunked entries take a little-endian u16 length before
each chunk. Run again after changing an entry's layout.
"""
import pathlib
import struct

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
    embedded = pathlib.Path(__file__).resolve().parents[2] / "src/nodes/common/node_props.xml"
    write("nodeprops", "embedded", embedded.read_bytes()[:6000].rsplit(b"</branchRule>", 1)[0]
          + b"</branchRule></branchRule></nodeProps>")


if __name__ == "__main__":
    main()
