#!/usr/bin/env python3
"""Expands the sequencer register maps from their block tables, independently of the C++
tables, and prints one line per row in key order:

    <key> <address hex> <value type code> <indirect 0/1> <offset hex>

Usage: expand_register_maps.py <device type code 1, 2, 4, 8 or 16>

Blocks are written as the register layout is documented: a prefix with its instance index n
(range and stride) and fields whose own inner indices m and k have ranges and strides."""

import itertools
import sys

INTEGER, LONG, FLOAT, DOUBLE, FREQUENCY, PHASE = range(6)


def field(name, address, vtype, inner=(), offset=None):
    """`inner` lists (range, stride) for the m and k marks of the name, in that order;
    `offset` is a function of n for indirect rows, None for direct rows."""
    return (name, address, vtype, tuple(inner), offset)


def expand_block(prefix, instances, stride, fields):
    """`prefix` holds "{n}" where the instance index goes; `instances` is a range."""
    rows = {}
    for n in instances:
        for name, address, vtype, inner, offset in fields:
            for combination in itertools.product(*(range(count) for count, _ in inner)):
                key = prefix.format(n=n) + name.format(
                    **dict(zip("mk", combination)))
                addr = address + stride * n + sum(
                    i * s for i, (_, s) in zip(combination, inner))
                row = (addr, vtype, offset is not None, 0 if offset is None else offset(n))
                assert key not in rows, key
                rows[key] = row
    return rows


def vrxli_blocks():
    two = lambda stride: [(2, stride)]
    return {
        "oscs": expand_block("oscs/{n}/", range(8), 0x8, [
            field("freq", 0x1400, FREQUENCY, offset=lambda n: 0x8 * n)]),
        "demods": expand_block("demods/{n}/", range(8), 0x80, [
            field("adcselect", 0x1500, INTEGER),
            field("order", 0x1504, INTEGER),
            field("rate", 0x150c, FLOAT),
            field("oscselect", 0x1510, INTEGER, offset=lambda n: 0x30000040 + 0x4 * n),
            field("harmonic", 0x1514, INTEGER),
            field("phaseshift", 0x1518, INTEGER, offset=lambda n: 0x3000008c + 0x40 * n),
            field("sinc", 0x151c, INTEGER),
            field("bypass", 0x1520, INTEGER),
            field("timeconstant", 0x1524, FLOAT),
            field("enable", 0x1528, INTEGER)]),
        "scopes": expand_block("scopes/0/", [0], 0, [
            field("enable", 0x1a00, INTEGER),
            field("time", 0x1a04, INTEGER),
            field("trigenable", 0x1a08, INTEGER),
            field("trigrising", 0x1a0c, INTEGER),
            field("trigfalling", 0x1a10, INTEGER),
            field("triglevel", 0x1a14, FLOAT),
            field("length", 0x1a18, INTEGER),
            field("trigholdoff", 0x1a1c, FLOAT),
            field("trigchannel", 0x1a24, INTEGER),
            field("channels/{m}/inputselect", 0x1a28, INTEGER, two(0x8)),
            field("channels/{m}/bwlimit", 0x1a2c, INTEGER, two(0x8)),
            field("segments/count", 0x1a38, INTEGER),
            field("channel", 0x1a3c, INTEGER),
            field("single", 0x1a40, INTEGER),
            field("trighysteresis/absolute", 0x1a50, FLOAT),
            field("cont", 0x1a54, INTEGER),
            field("trighysteresis/relative", 0x1a5c, FLOAT),
            field("trighysteresis/mode", 0x1a60, INTEGER),
            field("trigforce", 0x1a64, INTEGER),
            field("segments/counts/enable", 0x1a6c, INTEGER),
            field("trigstate", 0x1a78, INTEGER),
            field("triggate/enable", 0x1a80, INTEGER),
            field("triggate/inputselect", 0x1a84, INTEGER),
            field("trigreference", 0x1a88, FLOAT),
            field("trigdelay", 0x1a8c, FLOAT),
            field("trigholdofftriggerenable", 0x1a90, INTEGER),
            field("trigholdofftrigger", 0x1a94, INTEGER),
            field("channels/{m}/limitlower", 0x1aa0, FLOAT, two(0xc)),
            field("channels/{m}/limitupper", 0x1aa4, FLOAT, two(0xc))]),
        "dios": expand_block("_/dios/0/", [0], 0, [field("output", 0x1c0c, INTEGER)]),
        "sigins": expand_block("sigins/{n}/", range(2), 0x80, [
            field("ac", 0x1d04, INTEGER),
            field("imp50", 0x1d08, INTEGER),
            field("bw", 0x1d20, INTEGER),
            field("on", 0x1d24, INTEGER),
            field("range", 0x1d28, INTEGER),
            field("diff", 0x1d3c, INTEGER),
            field("autorange", 0x1d40, INTEGER),
            field("scaling", 0x1d44, FLOAT)]),
        "sigouts": expand_block("sigouts/{n}/", range(2), 0x40, [
            field("on", 0x1e00, INTEGER),
            field("range", 0x1e04, FLOAT),
            field("imp50", 0x1e14, INTEGER),
            field("autorange", 0x1e20, INTEGER),
            field("offset", 0x1e30, FLOAT),
            field("enables/{m}", 0x2000, INTEGER, [(8, 0x8)]),
            field("amplitudes/{m}", 0x2004, FLOAT, [(8, 0x8)])]),
        "mods": expand_block("mods/{n}/", range(2), 0x100, [
            field("enable", 0x2200, INTEGER),
            field("output", 0x2204, INTEGER),
            field("mode", 0x2208, INTEGER),
            field("sidebands/{m}/mode", 0x220c, INTEGER, two(0x4)),
            field("freqdevenable", 0x2214, INTEGER),
            field("freqdev", 0x2218, FLOAT),
            field("index", 0x221c, FLOAT),
            field("sampleenable", 0x2220, INTEGER),
            field("operation", 0x2224, INTEGER),
            field("rate", 0x2228, FLOAT),
            field("trigger", 0x222c, INTEGER),
            field("carrier/inputselect", 0x2230, INTEGER),
            field("sidebands/{m}/inputselect", 0x2234, INTEGER, two(0x4)),
            field("carrier/order", 0x223c, INTEGER),
            field("sidebands/{m}/order", 0x2240, INTEGER, two(0x4)),
            field("carrier/timeconstant", 0x2248, FLOAT),
            field("sidebands/{m}/timeconstant", 0x224c, FLOAT, two(0x4)),
            field("carrier/oscselect", 0x2254, INTEGER),
            field("sidebands/{m}/oscselect", 0x2258, INTEGER, two(0x4)),
            field("carrier/harmonic", 0x2260, INTEGER),
            field("sidebands/{m}/harmonic", 0x2264, INTEGER, two(0x4)),
            field("carrier/phaseshift", 0x226c, FLOAT),
            field("sidebands/{m}/phaseshift", 0x2270, FLOAT, two(0x4)),
            field("carrier_enable", 0x2278, INTEGER),
            field("sidebands/{m}/enable", 0x227c, INTEGER, two(0x4)),
            field("carrier_gain", 0x2284, FLOAT),
            field("sideband0_gain", 0x2288, FLOAT),
            field("sideband1_gain", 0x228c, FLOAT)]),
        "boxcars": expand_block("boxcars/{n}/", range(2), 0x80, [
            field("enable", 0x4200, INTEGER),
            field("periods", 0x4204, INTEGER),
            field("windowstart", 0x4208, FLOAT),
            field("insel", 0x4218, INTEGER),
            field("oscsel", 0x421c, INTEGER),
            field("limitrate", 0x422c, FLOAT),
            field("baseline/enable", 0x4230, INTEGER),
            field("baseline/windowstart", 0x4234, FLOAT),
            field("windowsize", 0x423c, FLOAT)]),
        "outputpwas": expand_block("outputpwas/{n}/", range(2), 0x80, [
            field("enable", 0x4300, INTEGER),
            field("single", 0x4304, INTEGER),
            field("oscselect", 0x4308, INTEGER),
            field("insel", 0x430c, INTEGER),
            field("mode", 0x4310, INTEGER),
            field("harmonic", 0x4314, INTEGER),
            field("shift", 0x4318, FLOAT),
            field("termination", 0x431c, INTEGER),
            field("samplecount", 0x4320, LONG),
            field("holdoff", 0x4328, FLOAT),
            field("progress", 0x432c, FLOAT),
            field("status", 0x4330, INTEGER)]),
        "inputpwas": expand_block("inputpwas/{n}/", range(2), 0x80, [
            field("enable", 0x4400, INTEGER),
            field("single", 0x4404, INTEGER),
            field("oscselect", 0x4408, INTEGER),
            field("insel", 0x440c, INTEGER),
            field("mode", 0x4410, INTEGER),
            field("harmonic", 0x4414, INTEGER),
            field("shift", 0x4418, FLOAT),
            field("termination", 0x441c, INTEGER),
            field("samplecount", 0x4420, LONG),
            field("holdoff", 0x4428, FLOAT)]),
        "pids": expand_block("pids/{n}/", range(4), 0x100, [
            field("enable", 0x4800, INTEGER),
            field("demod/adcselect", 0x4804, INTEGER),
            field("demod/order", 0x4808, INTEGER),
            field("demod/timeconstant", 0x480c, FLOAT),
            field("setpoint", 0x4810, FLOAT),
            field("dlimittimeconstant", 0x4814, FLOAT),
            field("limitupper", 0x4818, FLOAT),
            field("limitlower", 0x481c, FLOAT),
            field("p", 0x4820, FLOAT),
            field("i", 0x4824, FLOAT),
            field("d", 0x4828, FLOAT),
            field("demod/harmonic", 0x482c, INTEGER),
            field("outputchannel", 0x4834, INTEGER),
            field("output", 0x4838, INTEGER),
            field("phaseunwrap", 0x4848, INTEGER),
            field("stream/rate", 0x485c, FLOAT),
            field("rate", 0x4864, FLOAT),
            field("mode", 0x4868, INTEGER),
            field("inputsource", 0x486c, INTEGER),
            field("inputchannel", 0x4870, INTEGER),
            field("center", 0x4874, DOUBLE),
            field("pll/automode", 0x4894, INTEGER)]),
        "awgs": expand_block("awgs/0/", [0], 0, [
            field("enable", 0x5000, INTEGER),
            field("single", 0x5004, INTEGER),
            field("time", 0x5008, INTEGER),
            field("userregs/{m}", 0x5060, INTEGER, [(16, 0x4)]),
            field("triggers/{m}/level", 0x5200, FLOAT, two(0x40)),
            field("triggers/{m}/hysteresis/absolute", 0x5204, FLOAT, two(0x40)),
            field("triggers/{m}/hysteresis/relative", 0x5208, FLOAT, two(0x40)),
            field("triggers/{m}/hysteresis/mode", 0x520c, INTEGER, two(0x40)),
            field("triggers/{m}/rising", 0x5210, INTEGER, two(0x40)),
            field("triggers/{m}/falling", 0x5214, INTEGER, two(0x40)),
            field("triggers/{m}/channel", 0x5218, INTEGER, two(0x40)),
            field("triggers/{m}/force", 0x521c, INTEGER, two(0x40)),
            field("triggers/{m}/state", 0x5220, INTEGER, two(0x40)),
            field("triggers/{m}/gate/enable", 0x5224, INTEGER, two(0x40)),
            field("triggers/{m}/gate/inputselect", 0x5228, INTEGER, two(0x40)),
            field("auxtriggers/{m}/channel", 0x5300, INTEGER, two(0x10)),
            field("auxtriggers/{m}/rising", 0x5304, INTEGER, two(0x10)),
            field("auxtriggers/{m}/falling", 0x5308, INTEGER, two(0x10)),
            field("auxtriggers/{m}/state", 0x530c, INTEGER, two(0x10)),
            field("outputs/{m}/amplitude", 0x5500, FLOAT, two(0x40)),
            field("outputs/{m}/mode", 0x5504, INTEGER, two(0x40))]),
        "auxouts": expand_block("auxouts/{n}/", range(4), 0x40, [
            field("preoffset", 0xd700, DOUBLE),
            field("offset", 0xd708, FLOAT),
            field("scale", 0xd710, FLOAT),
            field("limitlower", 0xd720, FLOAT),
            field("limitupper", 0xd724, FLOAT),
            field("outputselect", 0xd734, INTEGER),
            field("demodselect", 0xd738, INTEGER)]),
        "triggers/in": expand_block("triggers/in/{n}/", range(4), 0x20, [
            field("imp50", 0xd900, INTEGER),
            field("level", 0xd904, INTEGER),
            field("dcc_fedge", 0xd910, INTEGER)]),
        "triggers/out": expand_block("triggers/out/{n}/", range(4), 0x20, [
            field("srcsel", 0xda00, INTEGER),
            field("dir", 0xda04, INTEGER),
            field("static_value", 0xda08, INTEGER),
            field("hold", 0xda10, INTEGER),
            field("delay", 0xda14, FLOAT)]),
        "aucarts": expand_block("aucarts/{n}/", range(2), 0x40, [
            field("mode", 0xe800, INTEGER),
            field("enable", 0xe804, INTEGER),
            field("rate", 0xe808, FLOAT),
            field("ops/{m}/demodselect", 0xe810, INTEGER, two(0x10)),
            field("ops/{m}/value", 0xe814, INTEGER, two(0x10)),
            field("ops/{m}/coeff", 0xe818, INTEGER, two(0x10)),
            field("ops/{m}/scale", 0xe81c, FLOAT, two(0x10))]),
        "aupolars": expand_block("aupolars/{n}/", range(2), 0x40, [
            field("mode", 0xea00, INTEGER),
            field("enable", 0xea04, INTEGER),
            field("rate", 0xea08, FLOAT),
            field("reserved1", 0xea0c, INTEGER),
            field("ops/{m}/demodselect", 0xea10, INTEGER, two(0x10)),
            field("ops/{m}/value", 0xea14, INTEGER, two(0x10)),
            field("ops/{m}/coeff", 0xea18, INTEGER, two(0x10)),
            field("ops/{m}/scale", 0xea1c, FLOAT, two(0x10)),
            field("flags", 0xea34, INTEGER)]),
        "scopes/stream": expand_block("scopes/0/stream/", [0], 0, [
            field("enables/{m}", 0xec00, INTEGER, [(2, 0x4)]),
            field("rate", 0xec08, INTEGER)]),
    }


def merge(*parts):
    rows = {}
    for part in parts:
        for key in part:
            assert key not in rows, key
        rows.update(part)
    return rows


def vrxli():
    return merge(*vrxli_blocks().values())


def vrxqa():
    blocks = vrxli_blocks()
    shared = [blocks[name] for name in ("scopes", "scopes/stream", "sigins", "sigouts", "awgs",
                                         "auxouts", "triggers/in", "triggers/out")]
    own = {"oscs/0/freq": blocks["oscs"]["oscs/0/freq"],
           "qas/0/integration/length": (0x673c, INTEGER, True, 0x34)}
    return merge(*shared, own)


def pbawg():
    sine_offset = lambda base: (lambda n: base + 0xc * (n % 2))
    carriers = {}
    for n, m, k in itertools.product(range(4), range(2), range(4)):
        carriers.update(expand_block(
            f"awgs/{n}/outputs/{m}/modulation/carriers/{k}/", [0], 0, [
                field(name, address + 0x100 * n + 0x80 * m + 0x20 * k, vtype)
                for name, address, vtype in (("oscselect", 0x43000, INTEGER),
                                             ("phaseshift", 0x43004, FLOAT),
                                             ("harmonic", 0x43008, INTEGER))]))
    return merge(
        expand_block("oscs/{n}/", range(16), 0x10, [
            field("freq", 0x1408, FREQUENCY, offset=lambda n: 0x8 * n)]),
        expand_block("sines/{n}/", range(8), 0x40, [
            field("enables/{m}", 0x1500, INTEGER, [(2, 0x4)]),
            field("amplitudes/{m}", 0x1508, FLOAT, [(2, 0x4)]),
            field("oscselect", 0x1510, INTEGER, offset=sine_offset(0x9c)),
            field("phaseshift", 0x1514, PHASE, offset=sine_offset(0xa0)),
            field("harmonic", 0x1518, INTEGER, offset=sine_offset(0xa4))]),
        {"_/dios/0/output": (0x1a0c, INTEGER, False, 0)},
        expand_block("awgs/{n}/", range(4), 0x80, [
            field("outputs/{m}/modulation/mode", 0x6c08, INTEGER, [(2, 0x40)]),
            field("outputs/{m}/gains/{k}", 0x6c14, FLOAT, [(2, 0x40), (2, 0x8)])]),
        {"oscs/phasereset": (0xdcac, INTEGER, True, 0x88)},
        carriers)


def wqtqa():
    return expand_block("qachannels/{n}/", range(4), 0x20, [
        field("oscs/0/freq", 0x83600, FREQUENCY)])


def wqtsg():
    rows = {}
    for n in range(8):
        rows[f"sgchannels/{n}/sines/0/phaseshift"] = (0x9001C + 0x40 * n, PHASE, False, 0)
        for m in range(8):
            rows[f"sgchannels/{n}/oscs/{m}/freq"] = (0x91400 + 0x80 * n + 0x10 * m, FREQUENCY,
                                                     False, 0)
    return rows


TABLES = {1: vrxli, 2: pbawg, 4: vrxqa, 8: wqtqa, 16: wqtsg}


def main():
    rows = TABLES[int(sys.argv[1])]()
    for key in sorted(rows, key=lambda text: text.encode()):
        address, vtype, indirect, offset = rows[key]
        print(f"{key} {address:#x} {vtype} {int(indirect)} {offset:#x}")


if __name__ == "__main__":
    main()
