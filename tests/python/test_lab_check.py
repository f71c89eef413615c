"""The library used as a lab uses it, several mechanisms at once for a minute and a quarter (see
lab_scenario): three streams polled by one thread, set/get read-backs on other threads, a data
acquisition module of two demodulators and a sweeper saving in every format, modules made and
ended, compiles, both servers killed twice and the same objects connecting again, Ctrl-C in a
poll, and the program's end with threads inside calls. Everything is accounted for exactly:
every sample the server sent arrives once, every save asked for is on disk whole or raised, each
module's lost connection is raised once.

The lab runs in a child process, in a network namespace of its own where one can be made: its
servers start again on the ports they had, which no other test's socket may take meanwhile."""

import json
import subprocess
import sys

import pytest

from tests.python.fresh_interpreter import ROOT
from tests.python.lab_scenario import DROP_PATH, POLL_PATHS, check_saves, lived_through_a_kill
from tests.python.own_network import UNSHARE, can_unshare

pytest.importorskip("h5py")
pytest.importorskip("pandas")
pytest.importorskip("scipy.io")

SECONDS = 75.0
OUTAGES = [26.0, 52.0]

CHILD = """
import sys
from tests.python.lab_scenario import run_child
from tests.python.own_network import bring_up_loopback
if sys.argv[5] == "own network":
    bring_up_loopback()
run_child(sys.argv[1], float(sys.argv[2]), [float(t) for t in sys.argv[3].split(",")], sys.argv[4])
"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    directory = tmp_path_factory.mktemp("lab")
    account_file = directory / "account.json"
    saves = directory / "saves"
    saves.mkdir()
    # Generous: the run's own length, a loaded machine's slow starts and the ends' waits.
    own = can_unshare()
    done = subprocess.run([*(UNSHARE if own else []), sys.executable, "-c", CHILD, str(saves), str(SECONDS),
                           ",".join(map(str, OUTAGES)), str(account_file), "own network" if own else "shared"],
                          cwd=ROOT, capture_output=True, text=True, timeout=SECONDS + 600)
    account = json.loads(account_file.read_text()) if account_file.exists() else None
    return done, account, saves


def test_the_program_ends_with_its_own_status_while_threads_are_inside_calls(lab):
    done, account, _ = lab
    assert account is not None, done.stderr[-3000:]
    assert done.returncode == 7, done.stderr[-3000:]


def test_nothing_unexpected_happens_and_every_mechanism_ran(lab):
    _, account, _ = lab
    assert account["unexpected"] == []
    assert account["generation"] == account["reconnects"] == len(OUTAGES)
    assert account["interrupted"] is True, "Ctrl-C ended the long poll"
    assert account["setgets"]["read back"] > 0 and account["compiles"] > 0, account
    kinds = {module["kind"] for module in account["modules"]}
    assert kinds == {"daq", "sweeper"}
    for kind in kinds:
        made = [m for m in account["modules"] if m["kind"] == kind]
        assert len(made) > len(OUTAGES), (kind, "modules were made and ended")
        assert any(lived_through_a_kill(m) and not m["finished_before_kill"] for m in made), \
            (kind, "a kill met a module in its run")


def test_one_connect_after_each_restart_connects_every_server_object_again(lab):
    _, account, _ = lab
    # A call that raises the old connection's loss after that connect() has returned: the lab
    # connects once more to go on, and the account lists each such call.
    assert account["stale"] == []


def expected_steps(path, sent):
    """The steps a stream shows where its server left samples out: from the sample before each
    run of left-out samples to the one after it."""
    if path != DROP_PATH:
        return []
    return [[first - step, first + count * step] for first, count, step in sent.get("dropped", [])]


def test_every_sample_sent_is_polled_once_in_order_and_only_left_out_samples_are_flagged(lab):
    _, account, _ = lab
    connections = account["connections"]
    assert [c["generation"] for c in connections] == list(range(len(OUTAGES) + 1))
    for c in connections:
        assert c["drained"], c["sent"]
        # The poll under way when the server was killed raised the loss.
        assert c["loss_raised"] == (c["generation"] < len(OUTAGES)), c["generation"]
        for path in POLL_PATHS:
            sent, got = c["sent"][path], c["streams"][path]
            where = (c["generation"], path)
            assert (got["first"], got["last"], got["samples"]) == (sent["first"], sent["last"], sent["samples"]), where
            assert got["steps"] == expected_steps(path, sent), where
            dropped = expected_steps(path, sent)
            if path == DROP_PATH:
                assert len(dropped) == 1, where
            # The loss flags show in the poll that holds the first sample after the samples left
            # out, or in the next one when that sample ended its poll (a gap is confirmed by
            # the step after it): in that one poll only, for each run of samples left out.
            flagged = [k for k, (_, _, dataloss, blockloss) in enumerate(got["polls"]) if dataloss or blockloss]
            assert all(poll[2] and poll[3] for poll in (got["polls"][k] for k in flagged)), where
            showing = []
            for _, end in dropped:
                (holding,) = [k for k, (first, last, _, _) in enumerate(got["polls"]) if first <= end <= last]
                showing.append(holding + 1 if got["polls"][holding][1] == end and holding + 1 in flagged else holding)
            assert flagged == showing, (where, [got["polls"][k] for k in flagged], dropped)


def test_every_save_asked_for_is_whole_on_disk_or_raised_and_each_loss_is_raised_once(lab):
    _, account, saves = lab
    modules = account["modules"]
    for module in modules:
        # The loss is raised once by the next call of each kind: a module killed as its run
        # began can raise its thread's failed read from `execute` and then, from a save, that it
        # does not connect again.
        kinds = [call for call, _ in module["losses"]]
        assert len(kinds) == len(set(kinds)), module
        if not lived_through_a_kill(module):
            assert kinds == [], module
        elif not module["finished_before_kill"]:
            assert kinds, module
    assert check_saves(saves, modules) == []
    formats = {(m["kind"], fmt) for m in modules for _, fmt, outcome in m["saves"] if outcome == "asked"}
    assert formats == {(kind, fmt) for kind in ("daq", "sweeper") for fmt in ("hdf5", "mat", "csv")}
