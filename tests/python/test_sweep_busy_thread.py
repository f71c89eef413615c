"""A sweeper whose module thread is busy for longer than a caller's wait of 5 s, talking to a
server that answers slowly, still serves the calls made meanwhile; one whose thread hangs in a
request the server never answers still gives up, with the time-out's own text."""

import re
import time

import pytest

import vornak.core as core
from tests.emulator import wire

SAMPLE = "/dev2/demods/0/sample"
# Read once per demodulator by the preparation of every sweep, on the module thread.
OSCSELECTS = [f"/dev2/demods/{k}/oscselect" for k in range(4)]
REPLY_DELAY_MS = 1500


def prepare(sw, **parameters):
    sw.set("device", "dev2")
    sw.subscribe(SAMPLE)
    settings = {"gridnode": "sigouts/0/amplitudes/0", "start": 0.1, "stop": 0.5, "samplecount": 3,
                "bandwidth": 100.0, "order": 4, "bandwidthcontrol": 1}
    settings.update(parameters)
    for name, value in settings.items():
        sw.set(name, value)


def slow_oscselect_replies(emulator):
    """Each read of a demodulator's oscillator is answered after REPLY_DELAY_MS: a preparation
    of four of them keeps the module thread from serving for longer than 5 s, while each answer
    shows that it gets on."""
    for path in OSCSELECTS:
        emulator.control("fault", type=wire.GET, action="delay", delay_ms=REPLY_DELAY_MS, path=path, times=-1)


def oscselect_reads(emulator):
    return [e for e in emulator.log() if e["type"] == wire.GET and e["path"].lower() in OSCSELECTS]


def wait_finished(sw, seconds=120):
    deadline = time.monotonic() + seconds
    while not sw.finished():
        assert time.monotonic() < deadline, "the sweep did not finish"
        time.sleep(0.05)


def test_an_execute_waits_for_a_preparation_that_talks_to_a_slow_server_for_longer_than_5_s(sw, sweeper_emulator):
    prepare(sw)
    slow_oscselect_replies(sweeper_emulator)
    sweeper_emulator.control("clear_log")
    begun = time.monotonic()
    sw.execute()
    # The premise: the thread was kept from serving for longer than the 5 s a caller used to wait.
    assert time.monotonic() - begun > len(OSCSELECTS) * REPLY_DELAY_MS / 1000 - 0.5
    assert sorted(e["path"].lower() for e in oscselect_reads(sweeper_emulator)) == OSCSELECTS
    assert not sw.finished()
    wait_finished(sw)
    assert list(sw.read(True)[SAMPLE][-1][0]["grid"]) == pytest.approx([0.1, 0.3, 0.5])


def test_calls_after_a_write_that_starts_a_running_sweep_over_wait_for_the_busy_thread(sw, sweeper_emulator):
    prepare(sw, endless=1)
    sw.execute()
    slow_oscselect_replies(sweeper_emulator)
    sweeper_emulator.control("clear_log")
    # The module thread applies the write at its next pass and prepares the sweep again there.
    sw.set("stop", 0.6)
    # A getter waits for the write, a read for the thread's next pass, a finish for its serving.
    assert sw.getDouble("stop") == 0.6
    assert len(oscselect_reads(sweeper_emulator)) == len(OSCSELECTS)
    sw.read(True)
    sw.finish()
    assert sw.finished()


def test_a_thread_that_hangs_in_a_request_the_server_never_answers_times_the_execute_out(sw, sweeper_emulator):
    prepare(sw)
    sweeper_emulator.control("fault", type=wire.GET, action="withhold", path=OSCSELECTS[1])
    with pytest.raises(core.errors.CoreError, match="^" + re.escape("Timeout during execute in sweep module.") + "$"):
        sw.execute()
    # It hung where the server left it: the reads behind the unanswered one were never made.
    assert [e["path"].lower() for e in oscselect_reads(sweeper_emulator)] == OSCSELECTS[:2]
