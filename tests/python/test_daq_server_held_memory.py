"""What a session holds of what the data server sends while nobody polls, measured on the
process itself (VmHWM, VmPeak of a child interpreter): acknowledgements of sets nobody waits
for, streamed values queued behind requests, and blocks whose path cannot become a key of a
poll's result."""

import json
import struct

import pytest

from tests.emulator import wire
from tests.python.fresh_interpreter import run_fresh_interpreter

# The README's bounds: streamed values not polled yet are held up to 320,000,000 bytes, and the
# process grows by at most PROCESS_GROWTH with them (buffers read ahead, assembled and kept for
# reuse included); the connection's receive buffers are at most 32 MiB.
UNPOLLED_BOUND = 320_000_000
PROCESS_GROWTH = 450_000_000
RECEIVE_BUFFERS = 32 << 20

DEMOD = "/dev1234/demods/0/sample"

MEASURE = """
def status(key):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(key + ":"))
"""


def test_sets_whose_acknowledgements_nobody_awaits_keep_the_memory_of_a_program_that_never_polls(emulator):
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = run_fresh_interpreter(MEASURE + """
import json, sys
import vornak.core as core

host, port = sys.argv[1], int(sys.argv[2])
daq = core.qvDAQServer(host, port, 6)
pairs = [("/dev1234/oscs/0/freq", 1e6), ("/dev1234/demods/0/order", 3)]
# The receive pool and the queue's memory settle in the first calls.
for _ in range(50):
    daq.set(pairs)
peak, resident = status("VmPeak"), status("VmHWM")
for i in range(2000):
    daq.set([("/dev1234/oscs/0/freq", 1e6 + i), ("/dev1234/demods/0/order", 1 + i % 7)])
transactions = {"peak": status("VmPeak") - peak, "resident": status("VmHWM") - resident}
peak, resident = status("VmPeak"), status("VmHWM")
for i in range(2000):
    daq.asyncSetDouble("/dev1234/oscs/0/freq", 2e6 + i)
# Every acknowledgement has arrived once a later request is answered.
applied = daq.getDouble("/dev1234/oscs/0/freq")
asynchronous = {"peak": status("VmPeak") - peak, "resident": status("VmHWM") - resident}
print(json.dumps({"transactions": transactions, "asynchronous": asynchronous, "applied": applied}))
""", emulator.host, emulator.port)
    result = json.loads(done.stdout)
    assert result["applied"] == 2e6 + 1999
    for loop in ("transactions", "asynchronous"):
        assert result[loop]["peak"] < RECEIVE_BUFFERS, result
        assert result[loop]["resident"] < RECEIVE_BUFFERS, result
    sets = [e for e in emulator.log() if e["type"] in (wire.SET_DOUBLE, wire.SET_INTEGER)]
    assert len(sets) == 2 * 2050 + 2000


def test_an_error_of_a_set_nobody_awaits_is_raised_by_the_next_request(daq):
    import vornak.core as core

    daq.asyncSetDouble(DEMOD, 1.0)
    with pytest.raises(core.errors.ReadOnlyError, match="read-only"):
        daq.getDouble("/dev1234/oscs/0/freq")
    # Raised once: the session goes on.
    assert daq.getDouble("/dev1234/oscs/0/freq") > 0


def test_a_fast_stream_behind_gets_is_held_up_to_the_bound_and_the_next_poll_carries_the_loss(emulator):
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    samples = 11_000_000  # 64 bytes each: about 700 MB, twice the bound
    done = run_fresh_interpreter(MEASURE + """
import json, socket, sys, time
import vornak.core as core

host, port, control_port, path, samples = sys.argv[1:]
control = socket.create_connection((host, int(control_port))).makefile("rw")

def ask(**command):
    control.write(json.dumps(command) + "\\n")
    control.flush()
    return json.loads(control.readline())

daq = core.qvDAQServer(host, int(port), 6)
daq.setDebugLevel(4)  # the warnings of what was dropped, and why, on stderr
daq.subscribe(path)
daq.getDouble("/dev1234/oscs/0/freq")
start = status("VmHWM")
ask(cmd="counter_stream", path=path, samples=int(samples), per_block=[1000], timestamp=4096, timestamp_step=16)
gets = 0
began = time.monotonic()
# Requests only, no poll, until the whole stream has reached the socket.
while ask(cmd="counter_streams")["running"] and time.monotonic() - began < 8:
    for _ in range(20):
        daq.getDouble("/dev1234/oscs/0/freq")
        gets += 1
for _ in range(50):
    daq.getDouble("/dev1234/oscs/0/freq")
growth = status("VmHWM") - start
sent = ask(cmd="counter_streams")["sent"]
first = daq.poll(0.05, 100, 0, True)[path]
polled = len(first["x"])
loss = bool(first["time"]["dataloss"])
del first
# Usable afterwards: requests are answered and later polls deliver without the mark.
value = daq.getDouble("/dev1234/oscs/0/freq")
later = None
for _ in range(200):
    data = daq.poll(0.05, 100, 0, True)
    if path not in data:
        break
    later = bool(data[path]["time"]["dataloss"])
print(json.dumps({"growth": growth, "sent": sent, "gets": gets, "polled": polled, "loss": loss, "value": value,
                  "later": later}))
""", emulator.host, emulator.port, emulator.control_port, DEMOD, samples, timeout=120)
    result = json.loads(done.stdout.splitlines()[-1])
    # More came while the gets ran than the process may grow by, and the bound, not the rule that
    # drops what nobody polled for 10 s, dropped what was too much.
    assert result["sent"] > PROCESS_GROWTH, result
    assert f"the connection holds at most {UNPOLLED_BOUND} bytes" in done.stderr, done.stderr
    assert "No poll within" not in done.stderr, done.stderr
    assert result["growth"] < PROCESS_GROWTH, result
    assert result["polled"] > 0 and result["loss"], result
    assert result["value"] > 0 and result["later"] is False, result


def test_a_queue_drained_after_gets_gives_its_memory_back_and_the_next_one_grows_the_process_no_further(emulator):
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    samples = 6_000_000  # 64 bytes each: about 380 MB, beyond the bound
    done = run_fresh_interpreter(MEASURE + """
import json, socket, sys, time
import vornak.core as core

host, port, control_port, path, samples = sys.argv[1:]
control = socket.create_connection((host, int(control_port))).makefile("rw")

def ask(**command):
    control.write(json.dumps(command) + "\\n")
    control.flush()
    return json.loads(control.readline())

daq = core.qvDAQServer(host, int(port), 6)
daq.subscribe(path)
daq.getDouble("/dev1234/oscs/0/freq")
start = status("VmRSS")
rounds = []
# The second queue is taken by one poll that outlasts it, the others by short polls.
for first in (0.02, 1.0, 0.02):
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    ask(cmd="counter_stream", path=path, samples=int(samples), per_block=[1000])
    began = time.monotonic()
    while ask(cmd="counter_streams")["running"] and time.monotonic() - began < 8:
        for _ in range(20):
            daq.getDouble("/dev1234/oscs/0/freq")
    for _ in range(50):
        daq.getDouble("/dev1234/oscs/0/freq")
    queued = status("VmHWM") - start
    # Drained by polls whose results are dropped, until the path's arrays are given back too.
    polled, quiet, length = 0, 0, first
    while quiet < 12:
        data = daq.poll(length, 100, 0, True)
        length = 0.02
        polled += len(data[path]["x"]) if path in data else 0
        quiet = 0 if data else quiet + 1
        del data
    rounds.append({"queued": queued, "peak": status("VmHWM") - start, "drained": status("VmRSS") - start,
                   "polled": polled})
print(json.dumps(rounds))
""", emulator.host, emulator.port, emulator.control_port, DEMOD, samples, timeout=180)
    rounds = json.loads(done.stdout)
    for queued in rounds:
        assert queued["polled"] > 0, rounds
        assert queued["peak"] < PROCESS_GROWTH, rounds
        # What stays once the queue is drained and the path's arrays are given back: the receive
        # buffers kept for reuse, and what the C library keeps of small allocations.
        assert queued["drained"] < RECEIVE_BUFFERS + (16 << 20), rounds
    # The memory a queue took is the memory the next one takes again, give or take what the
    # reads ahead and the blocks dropped at the bound happen to touch.
    assert rounds[-1]["queued"] < rounds[0]["queued"] + RECEIVE_BUFFERS + (32 << 20), rounds


# Every kind of block a server can send that no request asks for: a listing reply, an error, a
# type no protocol version has, a value block, a hello answer, node counts, a get-nodes end and
# a get status with reference 0; and get statuses and listing replies sent again with the
# reference of a request already answered.
PUSHED_TYPES = [wire.LIST_NODES_REPLY, wire.ERROR, 200, wire.VALUE, wire.HELLO_ACCEPTED, wire.NODE_COUNT,
                wire.GET_NODES_END, wire.GET_STATUS]
PUSHED_REPLIES = [wire.GET_STATUS, wire.LIST_NODES_REPLY]
# Far beyond the bound, and beyond what a 2.5 GB address space leaves besides the interpreter.
PUSHED_BYTES = 2_600_000_000
ADDRESS_SPACE = 2_500_000_000


@pytest.mark.parametrize("block_bytes", [300, 200_000], ids=["small blocks", "blocks across reads"])
def test_blocks_of_every_type_pushed_behind_gets_are_held_within_the_bound_and_the_session_goes_on(emulator,
                                                                                                 block_bytes):
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = run_fresh_interpreter(MEASURE + """
import json, resource, socket, sys, time
import numpy
import vornak.core as core

host, port, control_port, types, replies, total, block_bytes, limit = sys.argv[1:]
resource.setrlimit(resource.RLIMIT_AS, (int(limit), int(limit)))
control = socket.create_connection((host, int(control_port))).makefile("rw")

def ask(**command):
    control.write(json.dumps(command) + "\\n")
    control.flush()
    return json.loads(control.readline())

daq = core.qvDAQServer(host, int(port), 6)
daq.getDouble("/dev1234/oscs/0/freq")
start = {key: status(key) for key in ("VmHWM", "VmPeak", "VmSize")}
ask(cmd="push", types=json.loads(types), replies=json.loads(replies), bytes=int(total),
    block_bytes=int(block_bytes))
gets = 0
began = time.monotonic()
# Requests only, no poll, until the whole push has reached the socket.
while ask(cmd="counter_streams")["running"] and time.monotonic() - began < 60:
    for _ in range(20):
        daq.getDouble("/dev1234/oscs/0/freq")
        gets += 1
for _ in range(50):
    daq.getDouble("/dev1234/oscs/0/freq")
pushed = {"resident": status("VmHWM") - start["VmHWM"], "peak": status("VmPeak") - start["VmPeak"],
          "sent": ask(cmd="counter_streams")["sent"], "gets": gets, "seconds": time.monotonic() - began,
          "size": status("VmSize")}
time.sleep(1)
value = daq.getDouble("/dev1234/oscs/0/freq")
# Polls take what the bound kept (the pushed value blocks among it come out as values), until the
# path that brought values is forgotten with the arrays kept for it (8 polls without them).
quiet = 0
while quiet < 10:
    data = daq.poll(0.05, 100, 0, True)
    quiet = 0 if data else quiet + 1
    del data
after = status("VmSize") - start["VmSize"]
print(json.dumps({"pushed": pushed, "value": value, "after": after}))
""", emulator.host, emulator.port, emulator.control_port, json.dumps(PUSHED_TYPES), json.dumps(PUSHED_REPLIES),
        PUSHED_BYTES, block_bytes, ADDRESS_SPACE, timeout=150)
    result = json.loads(done.stdout)
    assert result["pushed"]["sent"] >= PUSHED_BYTES, result
    assert result["pushed"]["resident"] < PROCESS_GROWTH, result
    assert result["pushed"]["peak"] < PROCESS_GROWTH, result
    assert result["value"] > 0, result
    # Once polls have taken what was kept, the address space is back where it was, give or take
    # the receive buffers kept for reuse.
    assert result["after"] < RECEIVE_BUFFERS + (16 << 20), result


def test_memory_refused_while_blocks_arrive_drops_only_what_it_was_for_and_the_session_works_once_it_is_back(emulator):
    """An address-space limit that the caller's own memory fills while a stream of blocks that
    span reads arrives behind requests: the blocks that memory was refused for, and the oldest
    ones once no read can start, are dropped; the requests go on, and once the limit is lifted
    the same session answers and streams, the loss flagged on the stream's next data."""
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = run_fresh_interpreter(MEASURE + """
import json, resource, socket, sys, time
import vornak.core as core

host, port, control_port, path = sys.argv[1:]
control = socket.create_connection((host, int(control_port))).makefile("rw")

def ask(**command):
    control.write(json.dumps(command) + "\\n")
    control.flush()
    return json.loads(control.readline())

def stream(samples):  # 4,000 samples a block: 256 KB, most of them across two reads
    ask(cmd="counter_stream", path=path, samples=samples, per_block=[4000])

daq = core.qvDAQServer(host, int(port), 6)
daq.setDebugLevel(4)  # the warnings of what was dropped on stderr
daq.subscribe(path)
for _ in range(20):
    daq.getDouble("/dev1234/oscs/0/freq")
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (4 << 20), hard))
stream(400_000)
gets, failures = 0, []
began = time.monotonic()
while ask(cmd="counter_streams")["running"] and time.monotonic() - began < 60:
    try:
        daq.getDouble("/dev1234/oscs/0/freq")
        gets += 1
    except Exception as error:  # whatever the limit does to this call, the next ones are judged
        failures.append(type(error).__name__)
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
value = daq.getDouble("/dev1234/oscs/0/freq")
# The loss shows on the path's next polled data: what was held under the limit, if anything was
# left of it, or else the first of the next stream.
first = daq.poll(0.5, 100, 0, True)
loss = bool(first[path]["time"]["dataloss"]) if path in first else None
stream(100_000)
samples = 0
for _ in range(20):
    data = daq.poll(0.1, 100, 0, True)
    if path in data:
        samples += len(data[path]["timestamp"])
        loss = bool(data[path]["time"]["dataloss"]) if loss is None else loss
print(json.dumps({"gets": gets, "failures": failures[:5], "value": value, "loss": loss, "samples": samples}))
""", emulator.host, emulator.port, emulator.control_port, DEMOD, timeout=150)
    result = json.loads(done.stdout.splitlines()[-1])
    assert "the memory to hold them was refused" in done.stderr or "the memory to read more was refused" in done.stderr, \
        done.stderr[-3000:]
    # The requests went on under the limit: what was dropped was dropped for memory, not left
    # for the rule that drops what nobody polled for 10 s.
    assert "No poll within" not in done.stderr, done.stderr[-3000:]
    assert result["gets"] > 0, result
    # Those lines at the rate of the session's drop lines: one a second at most, each bounded.
    lines = [line for line in done.stderr.splitlines() if "refused" in line]
    assert len(lines) <= 3 * 60 + 4, lines[:20]
    assert max(map(len, lines)) < 1000, lines
    assert result["value"] > 0, result
    assert result["loss"] is True, result
    assert result["samples"] == 100_000, result

def value_block(path, timestamp, value):
    """One streamed double with a time stamp; `path` as bytes, whatever they are."""
    return wire.block(wire.VALUE, 0, wire.value_payload(wire.DOUBLE_TS, 1, path, struct.pack("<Qd", timestamp, value)))


BAD_PATHS = [b"/dev1234/demods/0/\xff\xfe", b"", b"/nodevice", b"/dev1234/\xed\xa0\x80"]


def test_a_block_whose_path_cannot_be_a_key_is_dropped_and_every_poll_delivers_the_others(daq, emulator):
    good = "/dev1234/demods/0/rate"
    delivered = 0
    for i in range(10):
        blocks = value_block(BAD_PATHS[i % len(BAD_PATHS)], 1000 + i, -1.0)
        blocks += b"".join(value_block(good.encode(), 2000 + 10 * i + k, float(10 * i + k)) for k in range(10))
        emulator.control("raw", hex=blocks.hex())
        data = daq.poll(0.05, 50, 0, True)
        assert list(data) == [good]
        assert list(data[good]["value"]) == [float(10 * i + k) for k in range(10)]
        delivered += len(data[good]["value"])
    assert delivered == 100


def test_poll_event_skips_a_block_whose_path_cannot_be_a_key(daq, emulator):
    good = "/dev1234/demods/0/rate"
    blocks = b"".join(value_block(p, 1000, -1.0) for p in BAD_PATHS) + value_block(good.encode(), 2000, 5.0)
    emulator.control("raw", hex=blocks.hex())
    event = {}
    for _ in range(20):
        event = daq.pollEvent(100)
        if event:
            break
    assert list(event) == [good] and list(event[good]["value"]) == [5.0]
