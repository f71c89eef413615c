"""What a session's polls keep from poll to poll, and what they drop: the state of paths that
stream no more is freed, a node whose type changes is polled in its new type, and what a poll
drops is logged once for a burst. Each runs in an interpreter of its own, which measures its own
memory and writes its own log."""

import json

from tests.emulator import wire
from tests.python.fresh_interpreter import run_fresh_interpreter

MIB = 1 << 20
# What the README states the poll layer keeps of a path that brings values no more: nothing,
# once it brought nothing in 8 polls. The state of the paths of eight polls (16,000 here, at
# about a kilobyte each) and what the allocator keeps of the polls' own data stay within 8 MiB;
# the session keeps up to 32 receive buffers of 1 MiB for reuse, which a client that a busy
# machine held back fills once and keeps.
IDLE_PATHS_GROWTH = 8 * MIB + 32 * MIB
ROUNDS = 80

COMMON = """
import json, socket, sys, time
import vornak.core as core

host, port, control_port, log_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def memory(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

control = socket.create_connection(("127.0.0.1", control_port)).makefile("rw")
def command(**request):
    control.write(json.dumps(request) + "\\n")
    control.flush()
    reply = json.loads(control.readline())
    assert "error" not in reply, reply
    return reply

command(cmd="set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
daq = core.qvDAQServer(host, port, 6)
daq.setDebugLogpath(log_folder)
daq.setDebugLevelFile(4)
"""

# Streams `rounds` times 2000 paths never seen before and polls each round's values; prints the
# peak memory after each round.
EVER_NEW_PATHS = COMMON + """
rounds, per_round = int(sys.argv[5]), int(sys.argv[6])
peaks = []
for r in range(rounds):
    command(cmd="stream_paths", prefix="/dev1234/new/p", start=r * per_round, count=per_round)
    seen = 0
    deadline = time.monotonic() + 60
    while seen < per_round and time.monotonic() < deadline:
        seen += len(daq.poll(0.01, 10, 0, True))
    assert seen == per_round, (r, seen)
    peaks.append(memory("VmHWM"))
print(json.dumps({"peaks": peaks}))
"""


def run(emulator, tmp_path, code, *args):
    done = run_fresh_interpreter(code, emulator.host, emulator.port, emulator.control_port, tmp_path,
                                 *args, timeout=300)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    logs = list(tmp_path.glob("*.log"))
    result["log"] = "".join(log.read_text() for log in logs)
    return result


def test_ever_new_paths_leave_no_state_behind_once_idle(emulator, tmp_path):
    # 160,000 paths in 80 rounds: kept for the session, the state of those after the tenth round
    # would take 85 to 120 MB.
    result = run(emulator, tmp_path, EVER_NEW_PATHS, ROUNDS, 2000)
    peaks = result["peaks"]
    # From the tenth round on, the paths of older rounds have been idle for eight polls.
    assert peaks[-1] - peaks[9] <= IDLE_PATHS_GROWTH, [p // MIB for p in peaks]


PATH = "/dev1234/switch/value"

# One poll of 1000 complex values, then one of doubles, then one of 500 doubles and 500 integers
# interleaved block by block; prints what each poll returned of the path.
TYPE_CHANGES = COMMON + """
path = sys.argv[5]
def poll_all():
    got = {}
    for _ in range(10):
        data = daq.poll(0.1, 10, 0, True)
        for key, value in data.get(path, {}).items():
            got.setdefault(key, []).extend(value.tolist() if hasattr(value, "tolist") else [value])
        if data.get(path) is None and got:
            break
    return got

results = []
command(cmd="stream", path=path, value_type=34, count=10, per_block=100, values=[1.5])
results.append(poll_all())
command(cmd="stream", path=path, value_type=32, count=1, per_block=5, values=[2.5])
results.append(poll_all())
command(cmd="stream", path=path, value_types=[32, 33], count=1000, per_block=1, values=[3])
results.append(poll_all())
print(json.dumps({"results": [{key: len(values) for key, values in r.items()} for r in results],
                  "values": [r.get("value", [])[:3] for r in results[1:]]}, default=str))
"""


def test_a_node_that_changes_its_type_is_polled_in_its_new_type(emulator, tmp_path):
    result = run(emulator, tmp_path, TYPE_CHANGES, PATH)
    complexes, doubles, mixed = result["results"]
    assert complexes["timestamp"] == 1000
    # The poll after the complex values takes the doubles, none of them dropped.
    assert doubles["timestamp"] == 5, result
    assert result["values"][0] == [2.5, 2.5, 2.5]
    # Within one poll the node keeps the type of its first block: the integers go.
    assert mixed["timestamp"] == 500, result
    assert result["values"][1] == [3.0, 3.0, 3.0]
    # 500 drops make one line at once (and at most one more, a second later), naming the path
    # and the count.
    lines = [line for line in result["log"].splitlines() if "Dropped values of another type" in line]
    assert 1 <= len(lines) <= 2, result["log"]
    assert f" of {PATH}" in lines[0]
    assert sum(int(line.split(": ")[-1].split(" of ")[0]) for line in lines) <= 500
