"""qvDAQServer through the broker against a faulty kernel: one that floods the client with what
it was not asked for, sends more than anyone polls, claims lists its bytes do not hold, or goes away
with values still queued. Memory is measured as the client process's own, in an interpreter of
its own (pycapnp, which the test kernel needs, cannot share a process with vornak.core)."""

import json
import re

import numpy as np
import pytest

from tests.python.fresh_interpreter import run_fresh_interpreter
from tests.python.test_daq_server_broker import LOST, STREAMED, Orchestrated

# What the README states the broker road holds at most of streamed values.
BOUND = 320_000_000
MIB = 1 << 20

# Connects, subscribes, then runs the plan's kernel commands while nobody polls, and prints the
# process's resident memory before and its peak after, the kernel's answers, and what polls
# then deliver of the subscribed path.
CHILD = """
import json, socket, sys
import vornak.core as core

host, port, control_port, log_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(sys.argv[5]) as plan_file:
    plan = json.load(plan_file)

def memory(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

control = socket.create_connection(("127.0.0.1", control_port)).makefile("rw")
def command(request):
    control.write(json.dumps(request) + "\\n")
    control.flush()
    return json.loads(control.readline())

daq = core.qvDAQServer(host, port, 6)
daq.setDebugLogpath(log_folder)
daq.setDebugLevelFile(4)
daq.subscribe(plan["subscribe"])
daq.sync()
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak starts again from here
before = memory("VmRSS")
answers = [command(request) for request in plan["commands"]]
peak = memory("VmHWM")
value = daq.getInt("/dev1234/demods/0/order")
delivered = []
for _ in range(plan.get("polls", 0)):
    data = daq.poll(0.05, 10, 0, True)
    if plan["subscribe"] in data:
        delivered.extend(int(v) for v in data[plan["subscribe"]]["value"])
print(json.dumps({"before": before, "peak": peak, "answers": answers, "value": value,
                  "delivered": delivered}))
"""


def run_child(server, tmp_path, subscribe, commands, polls=0):
    plan = tmp_path / "plan.json"
    plan.write_text(json.dumps({"subscribe": subscribe, "commands": commands, "polls": polls}))
    # Hundreds of megabytes pass through the test kernel, slowly on a busy machine.
    done = run_fresh_interpreter(CHILD, server.host, server.port, server.kernel.control_port,
                                 tmp_path, plan, timeout=600)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    for answer in result["answers"]:
        assert "error" not in answer, answer
    logs = list(tmp_path.glob("*.log"))
    result["log"] = logs[0].read_text() if logs else ""
    return result


@pytest.fixture
def server():
    orchestrated = Orchestrated()
    yield orchestrated
    orchestrated.stop()


def vector_lists(count, vector_path):
    """`count` lists of one integer of the subscribed path followed by 63 vectors of 1 MiB."""
    return [{"cmd": "stream", "path": STREAMED, "reported_paths": [STREAMED] + [vector_path] * 63,
             "batches": [[{"int64": k}] + [{"vectorData": {"valueType": 67, "vectorElementType": 0,
                                                          "fill": MIB}}] * 63]}
            for k in range(count)]


# A received list is held twice for a moment (the message and its copy), and the allocator keeps
# some of what it freed.
TRANSIENT = 3 * 64 * MIB + 64 * MIB


@pytest.mark.parametrize("vector_path", ["/dev9999/foreign", STREAMED + "/x"],
                         ids=["outside_the_subscription", "inside_the_subscription"])
def test_the_broker_road_holds_its_bound_whatever_the_paths_of_a_list(server, tmp_path,
                                                                      vector_path):
    # 16 lists of 63 MiB: kept whole behind their one small value, they would take 1 GB.
    result = run_child(server, tmp_path, STREAMED, vector_lists(16, vector_path), polls=20)
    assert result["peak"] - result["before"] <= BOUND + TRANSIENT, result
    assert result["value"] == 4
    # The small values were never the largest path's: none of them was dropped.
    assert result["delivered"] == list(range(16))
    if vector_path.startswith(STREAMED):
        # What the bound dropped is reported by path and count.
        assert "Dropped streamed values that were not polled in time:" in result["log"]
        assert f" of {vector_path}" in result["log"]


def test_new_paths_below_a_subscription_are_counted_in_the_bound(server, tmp_path):
    # 400,000 paths of one value each: each path's queue and index entry take about a kilobyte,
    # more than the bound for all of them together. The lists are small, so is what they hold
    # for a moment.
    commands = []
    for batch in range(40):
        paths = [f"{STREAMED}/p{batch}_{i}" for i in range(10_000)]
        commands.append({"cmd": "stream", "path": STREAMED, "reported_paths": paths,
                         "batches": [[{"int64": i} for i in range(10_000)]]})
    result = run_child(server, tmp_path, STREAMED, commands)
    assert result["peak"] - result["before"] <= BOUND + 64 * MIB, result
    assert result["value"] == 4


@pytest.mark.parametrize("claimed", [1 << 26, 1 << 27])
def test_a_list_claiming_more_values_than_its_bytes_hold_costs_nothing(server, tmp_path, claimed):
    commands = [{"cmd": "claim", "path": STREAMED, "count": claimed},
                {"cmd": "stream", "path": STREAMED, "batches": [[{"int64": 7}]]}]
    result = run_child(server, tmp_path, STREAMED, commands, polls=5)
    assert result["peak"] - result["before"] <= 64 * MIB, result
    # The session goes on: a get answers, and the next value is delivered.
    assert result["value"] == 4
    assert result["delivered"] == [7]


def poll_until_lost(daq, road):
    """Polls by `road` until the loss is raised; the values of every poll before it."""
    import vornak.core as core

    values = []
    with pytest.raises(core.errors.ConnectionError) as raised:
        for _ in range(2000):
            if road == "pollEvent":
                data = daq.pollEvent(10)
            elif road == "poll_without_waiting":
                data = daq.poll(0.0, 0, 0, True)
            else:
                data = daq.poll(0.05, 10, 0, True)
            if STREAMED in data:
                values.extend(np.asarray(data[STREAMED]["value"]).tolist())
    return values, raised.value


@pytest.mark.parametrize("road", ["poll", "poll_without_waiting", "pollEvent"])
def test_values_received_before_the_main_kernel_is_lost_come_out_before_the_loss(server, road):
    import vornak.core as core

    daq = core.qvDAQServer(server.host, server.port, 6)
    daq.subscribe(STREAMED)
    daq.sync()
    sent = np.arange(10_000, dtype=np.float64)
    # The kernel's stream command returns once the client has taken every list.
    server.stream_doubles(STREAMED, sent, timestamp=700000)
    server.kernel.control("close_connections")
    values, loss = poll_until_lost(daq, road)
    np.testing.assert_array_equal(values, sent)
    assert str(loss) == LOST
    assert loss.code == 0x800C


def test_vectors_of_value_type_0_are_dropped_where_they_arrive_with_an_error(server, tmp_path):
    # Queued, they would be charged and never handed out; the values after them come as usual.
    undeliverable = {"vectorData": {"valueType": 0, "vectorElementType": 5, "fill": 4096}}
    commands = [{"cmd": "stream", "path": STREAMED, "batches": [[undeliverable] * 3 + [{"int64": 7}]]},
                {"cmd": "stream", "path": STREAMED, "batches": [[undeliverable]]},
                {"cmd": "stream", "path": STREAMED, "batches": [[{"int64": 8}]]}]
    # Polls for 1.5 s: long enough for the line of what came after the first.
    result = run_child(server, tmp_path, STREAMED, commands, polls=30)
    assert result["delivered"] == [7, 8]
    lines = [line for line in result["log"].splitlines() if "vector values of value type 0" in line]
    # Four drops within a second: the first list's three at once, the last one when the second
    # has passed; every line names the path and its exact count.
    assert len(lines) == 2, result["log"]
    assert all("[error]" in line for line in lines), lines
    assert f": 3 of {STREAMED}" in lines[0] and f": 1 of {STREAMED}" in lines[1], lines


# Subscribes to a path whose listing names `count` leaves; prints the process's memory before
# and its peak after, and what the subscribe raised.
MANY_LEAVES_CHILD = """
import json, socket, sys
import vornak.core as core

host, port, control_port, path, other = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]

def memory(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

control = socket.create_connection(("127.0.0.1", control_port)).makefile("rw")
def subscribed():
    control.write(json.dumps({"cmd": "subscriptions"}) + "\\n")
    control.flush()
    return sorted(s["path"] for s in json.loads(control.readline())["subscriptions"])

daq = core.qvDAQServer(host, port, 6)
daq.sync()
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak starts again from here
before = memory("VmRSS")
try:
    daq.subscribe(path)
    raised = None
except Exception as e:
    raised = str(e)
peak = memory("VmHWM")
after = subscribed()
# The session goes on: another subscribe works.
daq.subscribe(other)
print(json.dumps({"before": before, "peak": peak, "raised": raised, "subscribed": len(after),
                  "then": subscribed()[-3:]}))
"""

# What the README states a session may hold.
MAX_LEAVES = 50_000


def subscribe_many(server, count):
    path = "/dev1234/many"
    server.kernel.control("many_leaves", path=path, count=count)
    done = run_fresh_interpreter(MANY_LEAVES_CHILD, server.host, server.port,
                                 server.kernel.control_port, path, STREAMED, timeout=300)
    return path, json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("count", [200_000, MAX_LEAVES + 1])
def test_a_subscribe_naming_too_many_leaves_fails_and_leaves_nothing_behind(server, count):
    path, result = subscribe_many(server, count)
    assert result["raised"] is not None, result
    assert f"'{path}'" in result["raised"] and str(count) in result["raised"], result
    assert str(MAX_LEAVES) in result["raised"], result
    # The listing is read (about 30 bytes a leaf, held a few times over for a moment); not one
    # subscription of about 13 KB a leaf is opened.
    assert result["peak"] - result["before"] <= 64 * MIB, result
    assert result["subscribed"] == 0, result
    assert result["then"] == [STREAMED], result


def test_a_subscribe_of_fewer_leaves_than_the_bound_opens_them_all(server):
    # Kept small for time: the bound lies far above this.
    path, result = subscribe_many(server, 2000)
    assert result["raised"] is None, result
    assert result["subscribed"] == 2000, result


# Streams `rounds` lists of ten good values of the subscribed path from a thread while the
# kernel sends, beside each, one value of `beside` and waits 50 ms; polls by `road` until every
# good value has come. Prints what the polls delivered, what they raised and the log.
BESIDE_CHILD = """
import json, socket, sys, threading, time
import vornak.core as core

host, port, control_port, log_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(sys.argv[5]) as plan_file:
    plan = json.load(plan_file)
streamed, beside, rounds = plan["subscribe"], plan["beside"], plan["rounds"]

def command(control, request):
    control.write(json.dumps(request) + "\\n")
    control.flush()
    return json.loads(control.readline())

daq = core.qvDAQServer(host, port, 6)
daq.setDebugLogpath(log_folder)
daq.setDebugLevelFile(4)
daq.subscribe(streamed)
daq.sync()
answers = []
def kernel():
    control = socket.create_connection(("127.0.0.1", control_port)).makefile("rw")
    for k in range(rounds):
        answers.append(command(control, {"cmd": "stream", "path": streamed,
                                         "timestamp": 10_000 + 100 * k,
                                         "batches": [[{"int64": 10 * k + i} for i in range(10)]]}))
        answers.append(command(control, {"cmd": "stream", "path": streamed,
                                         "reported_path": beside, "timestamp": 10_050 + 100 * k,
                                         "batches": [[{"int64": -1}]]}))
        time.sleep(0.05)
sender = threading.Thread(target=kernel)
sender.start()
delivered, raised = [], []
# Only a hang meets this.
deadline = time.monotonic() + 120
while len(delivered) < 10 * rounds and time.monotonic() < deadline:
    try:
        data = daq.pollEvent(10) if plan["road"] == "pollEvent" else daq.poll(0.05, 10, 0, True)
    except core.errors.CoreError as e:
        raised.append(str(e)[:300])
        continue
    if streamed in data:
        delivered.extend(int(v) for v in data[streamed]["value"])
sender.join()
# The counts after the first line are written when its second has passed.
time.sleep(1.5)
print(json.dumps({"delivered": delivered, "raised": raised, "answers": answers,
                  "value": daq.getInt("/dev1234/demods/0/order")}))
"""


def run_beside(server, tmp_path, beside, road, rounds=20):
    plan = tmp_path / "plan.json"
    plan.write_text(json.dumps({"subscribe": STREAMED, "beside": beside, "road": road,
                                "rounds": rounds}))
    done = run_fresh_interpreter(BESIDE_CHILD, server.host, server.port,
                                 server.kernel.control_port, tmp_path, plan, timeout=300)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    for answer in result["answers"]:
        assert "error" not in answer, answer
    logs = list(tmp_path.glob("*.log"))
    return result, done.stderr, logs[0].read_text() if logs else ""


def drop_counts(lines):
    return sum(int(n) for line in lines for n in re.findall(r"(\d+) of ", line))


@pytest.mark.parametrize("road", ["poll", "pollEvent"])
def test_values_whose_paths_no_event_can_hold_are_dropped_alone(server, tmp_path, road):
    # 256 bytes and more: upper-cased into an event, the path would not fit.
    too_long = STREAMED + "/" + "x" * 300
    result, stderr, log = run_beside(server, tmp_path, too_long, road)
    assert result["raised"] == [], result["raised"][:3]
    assert result["delivered"] == list(range(200))
    assert result["value"] == 4
    lines = [line for line in log.splitlines() if "longer than 255 bytes" in line]
    assert lines and all("[warning]" in line for line in lines), log[-2000:]
    assert drop_counts(lines) == 20, lines


# What a log line may take when it names a peer's paths: its head, and up to 255 bytes of each
# path it names.
LONGEST_LINE = 1024


@pytest.mark.parametrize("beside", ["/dev9999/" + "x" * (1 << 20), STREAMED + "/" + "x" * (1 << 20)],
                         ids=["outside_the_subscription", "inside_the_subscription"])
def test_lines_about_values_of_megabyte_paths_show_a_bounded_part_of_them(server, tmp_path,
                                                                           beside):
    result, stderr, log = run_beside(server, tmp_path, beside, "poll")
    assert result["raised"] == [], result["raised"][:3]
    assert result["delivered"] == list(range(200))
    for text in (log, stderr):
        lines = [line for line in text.splitlines() if "Dropped" in line]
        assert drop_counts(lines) == 20, [line[:300] for line in lines]
        assert max(map(len, text.splitlines())) <= LONGEST_LINE, \
            sorted(text.splitlines(), key=len)[-1][:300]
        # The part shown tells the path's length.
        assert f"xxx... ({len(beside)} bytes)" in text
