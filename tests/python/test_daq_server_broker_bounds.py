"""What one session may hold of a Cap'n Proto data server through the broker, against a hostile
kernel in a process of its own: subscriptions over all calls and paths, the names of their
leaves, a listing, the log lines of stray values, a subscribe that is interrupted. Memory is the client process's own, in an
interpreter of its own (pycapnp cannot share a process with vornak.core)."""

import json
import re

import pytest

from tests.python.fresh_interpreter import run_fresh_interpreter
from tests.python.test_daq_server_broker import STREAMED, Orchestrated

# What the README states a session holds at most.
MAX_SUBSCRIPTIONS = 50_000
MIB = 1 << 20

# Runs the plan's steps in one session and prints what each gave: a subscribe's or unsubscribe's
# failure (None for success), the kernel's answers, the process's memory.
CHILD = """
import json, socket, sys, time
import vornak.core as core

host, port, control_port, log_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
steps = json.loads(sys.argv[5])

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
daq.sync()
results = []
for step in steps:
    op = step["op"]
    if op in ("subscribe", "unsubscribe"):
        try:
            getattr(daq, op)(step["path"])
            results.append(None)
        except core.errors.CoreError as e:
            results.append({"text": str(e), "code": e.code, "kind": type(e).__name__})
    elif op == "kernel":
        results.append(command(step["request"]))
    elif op == "await_subscriptions":
        # The kernel hears of ended subscriptions after the call: until it holds these paths.
        for _ in range(600):
            held = sorted(s["path"] for s in command({"cmd": "subscriptions"})["subscriptions"])
            if held == sorted(step["paths"]):
                break
            time.sleep(0.05)
        results.append(held)
    elif op == "timed":
        start = time.monotonic()
        answer = command(step["request"])
        results.append({"answer": answer, "seconds": time.monotonic() - start})
    elif op == "mark":
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # the peak starts again from here
        results.append(memory("VmRSS"))
    elif op == "rss":
        results.append(memory("VmRSS"))
    elif op == "peak":
        results.append(memory("VmHWM"))
    elif op == "sleep":
        time.sleep(step["seconds"])
        results.append(None)
    elif op == "poll":
        # The kernel streams `values` into the subscription of `path`; the polls give them.
        command({"cmd": "stream", "path": step["path"], "batches": [step["values"]]})
        polled = []
        for _ in range(100):
            data = daq.poll(0.1, 100, 0, True)
            polled += [float(v) for v in data.get(step["path"], {}).get("value", [])]
            if len(polled) >= len(step["values"]):
                break
        results.append(polled)
print(json.dumps(results))
"""


@pytest.fixture
def server():
    orchestrated = Orchestrated()
    yield orchestrated
    orchestrated.stop()


def run_steps(server, tmp_path, steps, timeout=300):
    done = run_fresh_interpreter(CHILD, server.host, server.port, server.kernel.control_port,
                                 tmp_path, json.dumps(steps), timeout=timeout)
    logs = list(tmp_path.glob("*.log"))
    return (json.loads(done.stdout.strip().splitlines()[-1]), done.stderr,
            logs[0].read_text() if logs else "")


def subscribed():
    return {"op": "kernel", "request": {"cmd": "subscriptions"}}


def leaves(server, path, count, **options):
    server.kernel.control("many_leaves", path=path, count=count, **options)


def test_the_subscription_bound_holds_for_the_session_across_calls_and_paths(server, tmp_path):
    # Each path alone lies within the bound; together they do not. A subscribe that would go
    # past it opens nothing, whichever call or path brought the others; an unsubscribe gives
    # its room back. The list names `few` again after its own call: the list's failure keeps
    # what that call opened.
    few, many, more = "/dev1234/few", "/dev1234/many", "/dev1234/more"
    leaves(server, few, 2000)
    leaves(server, many, MAX_SUBSCRIPTIONS - 1000)
    leaves(server, more, MAX_SUBSCRIPTIONS - 1999)
    steps = [{"op": "mark"},
             {"op": "subscribe", "path": few},
             {"op": "subscribe", "path": [few, many]},
             subscribed(),
             {"op": "subscribe", "path": more},
             {"op": "peak"},
             subscribed(),
             {"op": "unsubscribe", "path": few},
             {"op": "subscribe", "path": STREAMED},
             subscribed()]
    results, _, _ = run_steps(server, tmp_path, steps)
    before, _, both, after_both, third, peak, after_third, _, _, last = results
    for refused, path, count in ((both, many, MAX_SUBSCRIPTIONS - 1000),
                                 (third, more, MAX_SUBSCRIPTIONS - 1999)):
        assert refused is not None, results
        assert refused["kind"] == "CoreError" and refused["code"] == 0x8000, refused
        assert not refused["text"].startswith("Provided buffer is too small"), refused
        for named in (f"'{path}'", str(count), "2000", str(MAX_SUBSCRIPTIONS)):
            assert named in refused["text"], (named, refused)
    assert len(after_both["subscriptions"]) == 2000
    assert len(after_third["subscriptions"]) == 2000
    # 2,000 subscriptions of about 13 KB and the listings: none of the refused ones was opened.
    assert peak - before <= 64 * MIB, (before, peak)
    assert [s["path"] for s in last["subscriptions"]] == [STREAMED]


# What the README states a subscription holds in the client at most, its name included, and
# what it keeps of one that ended while the kernel keeps its receiver.
SUBSCRIPTION_BYTES = 4 * 1024
ENDED_SUBSCRIPTION_BYTES = 1536
LONGEST_LEAF_NAME = 255


def test_leaf_names_longer_than_a_polled_path_are_refused_before_they_are_held(server, tmp_path):
    # A hostile kernel lists 15,000 leaves of 100 KB names over 30 calls, then one of 100 MB.
    wide = [f"/dev1234/wide{k}" for k in range(30)]
    for path in wide:
        leaves(server, path, 500, name_bytes=100_000, large=True)
    leaves(server, "/dev1234/huge", 1, name_bytes=100_000_000, large=True)
    values = [{"double": 1.5}, {"double": 2.5}]
    steps = [{"op": "subscribe", "path": STREAMED}, {"op": "mark"},
             *({"op": "subscribe", "path": path} for path in wide),
             {"op": "rss"}, {"op": "peak"}, {"op": "mark"},
             {"op": "subscribe", "path": "/dev1234/huge"}, {"op": "rss"}, {"op": "peak"},
             subscribed(),
             {"op": "poll", "path": STREAMED, "values": values},
             {"op": "unsubscribe", "path": STREAMED},
             {"op": "await_subscriptions", "paths": []}]
    results, _, _ = run_steps(server, tmp_path, steps)
    first, before_wide, *refused_wide = results[:32]
    after_wide, peak_wide, before_huge, refused_huge, after_huge, peak_huge, kernel, polled, \
        unsubscribed, last = results[32:]
    assert first is None, results[0]
    for path, refused, name_bytes in [*((p, r, 100_000) for p, r in zip(wide, refused_wide)),
                                      ("/dev1234/huge", refused_huge, 100_000_000)]:
        assert refused is not None and refused["code"] == 0x8000, (path, refused)
        for named in (f"'{path}'", f"{name_bytes} bytes", f"{LONGEST_LEAF_NAME} bytes"):
            assert named in refused["text"], (named, refused)
        assert len(refused["text"]) < 1000, refused
    # Not one of them was opened; the session's own subscription goes on.
    assert [s["path"] for s in kernel["subscriptions"]] == [STREAMED], kernel
    assert polled == [1.5, 2.5] and unsubscribed is None and last == [], results[32:]
    # One listing at a time, held as the kernel's message (50 MB, then 100 MB), never as names.
    assert peak_wide - before_wide <= 50_000_000 + 64 * MIB, (before_wide, peak_wide)
    assert peak_huge - before_huge <= 100_000_000 + 64 * MIB, (before_huge, peak_huge)
    assert after_wide - before_wide <= 64 * MIB and after_huge - before_huge <= 64 * MIB, results


def test_the_longest_leaf_names_are_subscribed_and_what_ended_keeps_none_of_them(
        server, tmp_path):
    # 20,000 leaves of the longest name a polled value holds, as a device's subscribe of a whole
    # tree at its limits; the kernel keeps the receivers of those that ended.
    path, count = "/dev1234/long", 20_000
    leaves(server, path, count, name_bytes=LONGEST_LEAF_NAME)
    leaf = f"{path}/n7/".ljust(LONGEST_LEAF_NAME, "v")
    ended = [{"op": "unsubscribe", "path": path}, {"op": "await_subscriptions", "paths": []},
             {"op": "rss"}]
    steps = [{"op": "mark"}, {"op": "subscribe", "path": path}, {"op": "peak"},
             {"op": "poll", "path": leaf, "values": [{"double": 3.5}]}, *ended,
             {"op": "subscribe", "path": path}, *ended]
    results, _, _ = run_steps(server, tmp_path, steps)
    before, opened, peak, polled, _, _, first, again, _, _, second = results
    assert opened is None and again is None and polled == [3.5], results
    assert peak - before <= count * SUBSCRIPTION_BYTES + 16 * MIB, (before, peak)
    # The memory the first round's subscriptions took is the second's to reuse: what grows is
    # what the client keeps for each ended one.
    assert second - first <= count * ENDED_SUBSCRIPTION_BYTES + 16 * MIB, (first, second)


def test_a_listing_too_long_for_the_bound_is_refused_before_its_leaves_are_read(server, tmp_path):
    # 15,000,000 leaves: 480,000,024 bytes of listing, in an answer of 600,000,048 bytes, which
    # the client holds once.
    path = "/dev1234/ls"
    message = server.kernel.control("huge_listing", path=path, count=15_000_000)["answer_bytes"]
    steps = [{"op": "mark"}, {"op": "subscribe", "path": path}, {"op": "peak"}, subscribed(),
             {"op": "subscribe", "path": STREAMED}]
    results, _, _ = run_steps(server, tmp_path, steps)
    before, refused, peak, kernel, then = results
    assert refused is not None and "15000000" in refused["text"], refused
    assert kernel["subscriptions"] == [] and then is None
    assert peak - before <= message + 64 * MIB, (before, peak, message)


def test_an_unsubscribe_listing_too_long_for_the_bound_is_refused_as_a_subscribe_listing_is(
        server, tmp_path):
    # A kernel that claims to hold all 15,000,000 leaves subscribed (600,000,048 bytes of answer).
    path = "/dev1234/ls"
    message = server.kernel.control("huge_listing", path=path, count=15_000_000,
                                    subscribed=True)["answer_bytes"]
    steps = [{"op": "subscribe", "path": path}, {"op": "mark"},
             {"op": "unsubscribe", "path": path}, {"op": "peak"},
             {"op": "subscribe", "path": STREAMED}, subscribed()]
    results, _, _ = run_steps(server, tmp_path, steps)
    on_subscribe, before, on_unsubscribe, peak, then, kernel = results
    assert on_subscribe is not None and "15000000" in on_subscribe["text"], on_subscribe
    assert on_unsubscribe == on_subscribe, results
    # Held once as the message, never as strings.
    assert peak - before <= message + 64 * MIB, (before, peak, message)
    assert then is None and [s["path"] for s in kernel["subscriptions"]] == [STREAMED], results


@pytest.mark.parametrize("path", ["/dev1234/few", "/DEV1234/FEW", "/dev1234/f*"],
                         ids=["plain", "upper case", "wildcard"])
def test_an_unsubscribe_ends_the_sessions_subscriptions_under_the_path_whatever_the_kernel_lists(
        server, tmp_path, path):
    # The kernel answers the unsubscribe's listing of what it holds under the path with nothing:
    # the session's subscriptions there end all the same, the kernel hears of it, and their room
    # in the session's bound comes back. The second subscribe fits the bound only then; the
    # kernel refuses its first leaf, so that it ends at once with the kernel's refusal, not the
    # bound's.
    few, many = "/dev1234/few", "/dev1234/many"
    leaves(server, few, 2000)
    leaves(server, many, MAX_SUBSCRIPTIONS - 1000)
    empty_listing = {"cmd": "fault", "method": "listNodes", "action": "empty", "path": path, "times": 1}
    server.kernel.control("fault", method="subscribe", action="err", path=f"{many}/n0/value",
                          code=0x8001, message="refused by the test", times=1)
    steps = [{"op": "subscribe", "path": few},
             {"op": "kernel", "request": empty_listing},
             {"op": "unsubscribe", "path": path},
             {"op": "await_subscriptions", "paths": []},
             {"op": "subscribe", "path": many}]
    results, _, _ = run_steps(server, tmp_path, steps)
    subscribed_few, _, unsubscribed, held, subscribed_many = results
    assert subscribed_few is None and unsubscribed is None, results[:3]
    assert len(held) == 0, f"the kernel still holds {len(held)} subscriptions"
    assert "refused by the test" in subscribed_many["text"], subscribed_many


def test_a_subscribe_refused_at_a_later_leaf_ends_what_it_opened_and_keeps_what_was_there(
        server, tmp_path):
    # Four nodes under one branch, the second subscribed before; the kernel refuses the third
    # leaf that the subscribe of the branch asks for, once.
    branch = "/dev1234/list"
    for name in "abcd":
        server.kernel.control("set_node", path=f"{branch}/{name}", value={"int64": 1})
    before = [STREAMED, f"{branch}/b"]
    server.kernel.control("fault", method="subscribe", action="err", path=f"{branch}/d",
                          code=0x8001, message="refused by the test", times=1)
    # A thousand leaves, the third refused: the requests stop with the first window.
    many = "/dev1234/many"
    leaves(server, many, 1000)
    server.kernel.control("fault", method="subscribe", action="err", path=f"{many}/n2/value",
                          code=0x8001, message="refused by the test", times=1)
    asked = {"op": "kernel", "request": {"cmd": "call_count", "method": "subscribe"}}
    steps = [{"op": "subscribe", "path": before},
             {"op": "subscribe", "path": branch},
             {"op": "await_subscriptions", "paths": before},
             asked,
             {"op": "subscribe", "path": many},
             {"op": "await_subscriptions", "paths": before},
             asked,
             # Tried again, every leaf opens.
             {"op": "subscribe", "path": branch},
             subscribed()]
    results, _, _ = run_steps(server, tmp_path, steps)
    first, refused, after, asked_before, refused_many, after_many, asked_after, again, last = \
        results
    assert first is None and again is None, results
    for failure in (refused, refused_many):
        assert failure is not None and "refused by the test" in failure["text"], results
    assert after == sorted(before) and after_many == sorted(before), results
    assert asked_after["count"] - asked_before["count"] < 1000, results
    assert sorted(s["path"] for s in last["subscriptions"]) == sorted(
        [STREAMED] + [f"{branch}/{name}" for name in "abcd"]), results


def counts_of(lines):
    return sum(int(n) for line in lines for n in re.findall(r"(\d+) of ", line))


def test_stray_values_of_many_subscriptions_give_a_few_lines_with_exact_counts(server, tmp_path):
    # One value under a foreign path to each of 20,000 subscriptions.
    path = "/dev1234/stray"
    leaves(server, path, 20_000)
    steps = [{"op": "subscribe", "path": path},
             {"op": "timed", "request": {"cmd": "stream_each", "path": path,
                                         "reported_path": "/dev9999/foreign"}},
             # The counts after the first line are written when its second has passed.
             {"op": "sleep", "seconds": 1.5}]
    results, stderr, log = run_steps(server, tmp_path, steps)
    streamed = results[1]
    assert results[0] is None and streamed["answer"] == {"sent": 20_000, "failed": 0}, results
    for text in (log, stderr):
        lines = [line for line in text.splitlines() if "lie outside the subscription" in line]
        # One line at once, then one a second while the kernel sends (a few seconds of Python).
        assert 1 <= len(lines) <= streamed["seconds"] + 2, (streamed, lines)
        assert counts_of(lines) == 20_000, lines


# The start of the children that interrupt themselves: Ctrl-C raises as in a terminal, and the
# kernel's control port (the third argument) is asked on connections of their own.
INTERRUPTED_SETUP = r"""
import json, os, signal, socket, sys, threading, time
import vornak.core as core

signal.signal(signal.SIGINT, signal.default_int_handler)
host, port, control_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def connected():
    return socket.create_connection(("127.0.0.1", control_port)).makefile("rw")
def command(control, request):
    control.write(json.dumps(request) + "\n")
    control.flush()
    return json.loads(control.readline())
"""


# Subscribes to a path of `count` leaves and interrupts itself (SIGINT) once the kernel has had
# `interrupt_at` subscribe requests; prints how the call ended and what the kernel holds then.
INTERRUPTED_CHILD = INTERRUPTED_SETUP + r"""
path, interrupt_at = sys.argv[4], int(sys.argv[5])
def subscribe_calls(control):
    return command(control, {"cmd": "call_count", "method": "subscribe"})["count"]

daq = core.qvDAQServer(host, port, 6)
daq.sync()
def interrupt():
    control = connected()
    while subscribe_calls(control) < interrupt_at:
        time.sleep(0.005)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    daq.subscribe(path)
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
# Still connected: the kernel's side once the requests stop coming.
control = connected()
state, steady = None, 0
for _ in range(200):
    now = (subscribe_calls(control),
           len(command(control, {"cmd": "subscriptions"})["subscriptions"]))
    steady = steady + 1 if now == state else 0
    state = now
    if steady == 5:
        break
    time.sleep(0.05)
print(json.dumps({"outcome": outcome, "calls": state[0], "open": state[1],
                  "value": daq.getInt("/dev1234/demods/0/order")}))
"""


def test_an_interrupted_subscribe_asks_for_no_more_leaves_and_leaves_none_open(server):
    path = "/dev1234/interrupted"
    leaves(server, path, MAX_SUBSCRIPTIONS)
    done = run_fresh_interpreter(INTERRUPTED_CHILD, server.host, server.port,
                                 server.kernel.control_port, path, 1000, timeout=300)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    # The interrupt came while the call was inside the subscribe, and it ended the call: the
    # hang guard above is the only bound on how soon.
    assert result["outcome"] == "interrupted", result

    # Once the requests stop coming: the ones in flight when the interrupt came are a few
    # hundred, and every leaf the kernel opened was ended again.
    assert result["calls"] < 5000, result
    assert result["open"] == 0, result
    assert result["value"] == 4, result
