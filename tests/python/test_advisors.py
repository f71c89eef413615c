"""The PID advisor and the precompensation advisor through the server's factories, against the
emulator's advisor scenario (dev1234 a "VRXLI"), checked with python-control and scipy."""

import os
import re
import time

import numpy as np
import pytest
import scipy.signal

import vornak.core as core
from tests.python.conftest import scenario_fixture
from tests.python.raised_calls import raised_until_zero

control = pytest.importorskip("control")


advisors_emulator = scenario_fixture("advisors")


@pytest.fixture
def server(advisors_emulator):
    server = core.qvDAQServer(advisors_emulator.host, advisors_emulator.port, 6)
    yield server
    server.disconnect()


def length_once_applied(pre):
    # Applying the longest length computes waves of 10,000,000 points, which on a slow or busy
    # machine outlasts the 5 s a get waits for the module's queued writes.
    try:
        return pre.getInt("wave/input/length")
    except core.errors.CoreError as error:
        if "Timeout during set" not in str(error):
            raise
        return None


def wait_for(ready, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(0.05)
    return False


def wave(module, name):
    """The signals of an advisor wave parameter as numpy arrays."""
    value = next(iter(module.get(name, flat=True).values()))
    while isinstance(value, list):
        value = value[-1]
    return {key: np.asarray(value[key]) for key in ("grid", "x", "y")}


# ---- PID advisor --------------------------------------------------------------------------

def pid_loop(pid, pade=True):
    """The advised loop of a "VRXLI" PID with demodulator X in and signal output out, built
    block by block with python-control: input, demodulator, PID, output, device under test;
    with the Pade factor of the loop's delay, or without it."""
    p, i, d = pid.getDouble("pid/p"), pid.getDouble("pid/i"), pid.getDouble("pid/d")
    order = pid.getInt("demod/order")
    tc = pid.getDouble("demod/timeconstant")
    tf = max(1 / (2 * np.pi * 1.4e7), pid.getDouble("pid/dlimittimeconstant"))
    g = 2 ** (-0.5 / order)
    demod = control.tf([g], [tc, 1]) ** order
    controller = control.tf([p * tf + d, p + i * tf, i], [tf, 1, 0])
    dut = control.tf([pid.getDouble("dut/gain")], [1])
    loop = controller * dut * demod
    return loop * control.tf(*control.pade(loop_delay(pid), 4)) if pade else loop


def loop_delay(pid):
    return 2e-7 + 1.2e-6 + 0.5 / pid.getDouble("pid/rate") + 2e-7 + pid.getDouble("dut/delay")


def test_pid_advisor_parameters_and_device_types(server):
    pid = server.pidAdvisor()
    assert isinstance(pid, core.PidAdvisorModule)
    nodes = pid.listNodes("*", recursive=True, leavesonly=True)
    assert len(nodes) == 46
    assert pid.getDouble("pid/rate") == 14060000
    assert pid.getDouble("pid/targetbw") == 10000
    assert pid.getDouble("dut/damping") == 0.707
    assert pid.getDouble("tuner/averagetime") == 0.05
    pid.set("pid/mode", 0)
    assert wait_for(lambda: pid.getInt("pid/mode") == 1)
    with pytest.raises(core.errors.CoreError, match=r"Path .* is read-only\."):
        pid.set("bw", 1.0)
    pid.clear()


# The closed loop that is plotted keeps the delay as a Pade factor only where it matters: not
# when the loop's time constants exceed a hundred times the delay, nor when the target is
# slower than a hundredth of the delay's inverse.
@pytest.mark.parametrize("targetbw, pade", [(10000.0, True), (1000.0, False)])
def test_pid_advice_matches_python_control(server, targetbw, pade):
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.set("index", 0)
    pid.set("pid/targetbw", targetbw)
    pid.execute()
    assert wait_for(lambda: wave(pid, "bode")["grid"].size == 500)
    p0, i0 = pid.getDouble("pid/p"), pid.getDouble("pid/i")
    pid.set("calculate", 1)
    assert wait_for(lambda: pid.getDouble("progress") == 1.0, 120)
    assert wait_for(lambda: pid.getInt("calculate") == 0, 60)
    assert pid.getDouble("pid/p") != p0 and pid.getDouble("pid/i") != i0
    bode = wave(pid, "bode")
    step = wave(pid, "step")
    f = bode["grid"]
    assert f.size == 500 and step["grid"].size == 250
    assert np.all(np.diff(f) > 0)
    np.testing.assert_allclose(np.diff(np.log10(f)), np.diff(np.log10(f))[0], rtol=1e-9)

    significant = 100 * loop_delay(pid)
    time_constants = pid.getDouble("demod/timeconstant")
    assert (time_constants <= significant and 1 / significant <= targetbw) == pade, "the case takes its branch"

    # The loop figures always take the delay's Pade factor.
    open_loop = pid_loop(pid)
    closed = control.feedback(open_loop, 1)
    np.testing.assert_allclose(pid.getDouble("bw"), control.bandwidth(closed) / (2 * np.pi), rtol=1e-6)
    _, pm, _, wcp = control.margin(open_loop)
    np.testing.assert_allclose(pid.getDouble("pm"), pm, rtol=1e-6)
    np.testing.assert_allclose(pid.getDouble("pmfreq"), wcp, rtol=1e-6)
    # Without the Pade factor the closed loop keeps the loop's delay as a number, which its
    # frequency response applies exactly.
    s = 2j * np.pi * f
    plotted = control.feedback(pid_loop(pid, pade), 1)(s) * (1 if pade else np.exp(-s * loop_delay(pid)))
    np.testing.assert_allclose(bode["x"] + 1j * bode["y"], plotted, rtol=1e-6, atol=1e-9)
    pid.clear()


def advising_pid(server):
    """A PID advisor of dev1234 whose advice for a device under test of source 4 is ready."""
    pid = server.pidAdvisor()
    pid.set("dut/source", 4)
    pid.set("device", "dev1234")
    pid.execute()
    pid.set("calculate", 1)
    assert raised_until_zero(pid, "calculate", timeout=60) == []
    assert pid.getInt("stable") == 1 and pid.getDouble("bw") > 0
    return pid


def test_pid_to_device_and_interrupted_calculation(server, advisors_emulator):
    pid = advising_pid(server)
    advisors_emulator.control("clear_log")
    pid.set("todevice", 1)
    assert pid.getInt("todevice") in (0, 1)
    assert wait_for(lambda: pid.getInt("todevice") == 0, 10)

    def sets():
        return [e["path"] for e in advisors_emulator.log() if e["type"] in (7, 8, 19, 20)]

    assert wait_for(lambda: len(sets()) == 11, 10)
    names = [p.rsplit("/pids/0/", 1)[1] for p in sets()]
    assert names == ["p", "i", "d", "rate", "dlimittimeconstant", "demod/order", "demod/timeconstant",
                     "demod/harmonic", "center", "limitlower", "limitupper"]
    bw = pid.getDouble("bw")
    assert advisors_emulator.control("node", path="/dev1234/pids/0/limitupper")["value"] == 2 * bw

    pid.set("pid/mode", 15)
    pid.set("calculate", 1)
    assert wait_for(lambda: 0 < pid.getDouble("progress") < 1, 60)
    pid.set("dut/gain", 1.5)
    assert wait_for(lambda: pid.getInt("calculate") == 0, 10)
    assert pid.getDouble("progress") < 1
    pid.clear()


def test_a_refused_write_of_to_device_is_raised_by_the_call_after_todevice_reads_zero(server, advisors_emulator):
    pid = advising_pid(server)
    for set_type in (8, 20):
        advisors_emulator.control("fault", type=set_type, action="error", path="/dev1234/pids/0/d",
                                  message="The value is out of range.")
    advisors_emulator.control("clear_log")
    pid.set("todevice", 1)
    raised = raised_until_zero(pid, "todevice")
    assert len(raised) == 1 and "The value is out of range." in raised[0], raised
    written = [e["path"].rsplit("/pids/0/", 1)[1] for e in advisors_emulator.log() if e["type"] in (7, 8, 19, 20)]
    assert written == ["p", "i", "d"], "the writes stop at the refused one"
    pid.clear()


def test_pid_tuning_stops_on_request_and_refuses_nothing_to_tune(server, advisors_emulator):
    advisors_emulator.control("pid_error_burst", samples=11000)
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.execute()
    pid.set("tune", 1)
    assert wait_for(lambda: len(advisors_emulator.control("pid_error_bursts")["bursts"]) >= 5, 60)
    pid.set("tune", 0)
    assert wait_for(lambda: "/dev1234/pids/0/stream/error" not in advisors_emulator.subscriptions(), 10)
    bursts = advisors_emulator.control("pid_error_bursts")["bursts"]
    best = min(bursts[:-1], key=lambda b: b["cost"])  # the last one was interrupted
    node = advisors_emulator.control("node", path="/dev1234/pids/0/p")["value"]
    assert node == best["p"]
    pid.set("tuner/mode", 0)
    pid.set("tune", 1)
    assert wait_for(lambda: pid.getInt("tune") == 0, 10)
    pid.clear()


# dev1234's PID runs at 14.0625 MHz: it reaches closed-loop bandwidths above 0 and up to half that.
@pytest.mark.parametrize("target, why", [
    (0.0, "no loop reaches a bandwidth of 0 Hz or less."),
    (-5.0, "its range is 0 to 1e+09."),
    (1e9, "the PID of dev1234 runs at 1.40625e+07 Hz and reaches bandwidths up to 7.03125e+06 Hz."),
])
def test_a_target_bandwidth_the_loop_cannot_reach_is_refused_when_it_is_set(server, target, why):
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.execute()
    pid.set("pid/targetbw", target)
    refusal = f"Cannot set {target:g} to the module parameter /pid/targetbw: {why}"
    with pytest.raises(core.errors.CoreError, match="^" + re.escape(refusal) + "$"):
        pid.getDouble("pid/targetbw")
    assert pid.getDouble("pid/targetbw") == 10000
    # A calculation of the target in force ends, as every one does.
    pid.set("calculate", 1)
    assert wait_for(lambda: pid.getInt("calculate") == 0, 30)
    assert pid.getInt("stable") == 1
    pid.clear()


def test_an_infinite_delay_is_refused_when_it_is_set(server):
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.set("dut/delay", float("inf"))
    with pytest.raises(core.errors.CoreError,
                       match="^" + re.escape("Cannot set inf to the module parameter /dut/delay: its range is 0 to "
                                             "1e+06.") + "$"):
        pid.getDouble("dut/delay")
    assert pid.getDouble("dut/delay") == 0.0
    pid.clear()


def writes(emulator):
    return [e["path"].rsplit("/pids/0/", 1)[1] for e in emulator.log() if e["type"] in (7, 8, 19, 20)]


def reads_failed(pid):
    return (all(np.isnan(pid.getDouble(name)) for name in ("bw", "pm", "pmfreq"))
            and (pid.getInt("stable"), pid.getInt("targetfail")) == (0, 1)
            and wave(pid, "bode")["grid"].size == 0 and wave(pid, "step")["grid"].size == 0)


# Models of the device under test that the loop cannot hold. Its delay far beyond the loop's time
# scale: the advice exploits the delay's Pade approximation, which claims a bandwidth of about 1e8 Hz
# with gains of 10^12 (1 s) or an infinite one (10^6 s), or a stable loop that the delay, taken
# exactly, turns round many times. Its gain so small that the advice's P (0.446 over the gain)
# exceeds what a PID takes, or that the model counts the loop's gain as none, which no search over
# the gains would end on.
BROKEN_DOWN_MODELS = [
    ("dut/delay", 1.0, r"the loop model broke down: its closed-loop bandwidth of 1\.1\d*e\+08 Hz lies beyond the "
                       r"7\.03125e\+06 Hz that a PID running at 1\.40625e\+07 Hz reaches\."),
    ("dut/delay", 2.0, r"the loop is unstable with its delay of 2 s taken exactly: .+\."),
    ("dut/delay", 10.0, r"the loop is unstable with its delay of 10 s taken exactly: .+\."),
    ("dut/delay", 30.0, r"the loop is unstable with its delay of 30 s taken exactly: .+\."),
    ("dut/delay", 100.0, r"the loop is unstable with its delay of 100 s taken exactly: .+\."),
    ("dut/delay", 1e6, r"the loop model broke down: its closed-loop bandwidth is inf, which no loop reaches\."),
    ("dut/gain", 1e-9, r"pid/p of 4\.46\d*e\+08 lies beyond the 1e\+08 per sample that the PID takes\."),
    ("dut/gain", 1e-12, r"pid/p of 4\.46\d*e\+11 lies beyond the 1e\+08 per sample that the PID takes\."),
    # P of 10^9 and more, where the simplex of a search nears the spacing of doubles.
    ("dut/gain", 5e-11, r"pid/p of 8\.92\d*e\+09 lies beyond the 1e\+08 per sample that the PID takes\."),
    ("dut/gain", 2e-10, r"pid/p of 2\.23\d*e\+09 lies beyond the 1e\+08 per sample that the PID takes\."),
    ("dut/gain", 3e-16, r"the loop has no gain at the target bandwidth of 10000 Hz to advise for: a unit P gives 0\."),
]


@pytest.mark.parametrize("auto", [0, 1])
@pytest.mark.parametrize("name, value, why", BROKEN_DOWN_MODELS)
def test_advice_of_a_model_that_broke_down_stays_failed_and_is_never_written_to_the_device(
        server, advisors_emulator, auto, name, value, why):
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.set("auto", auto)
    pid.subscribe("bode")
    pid.execute()
    gains = (pid.getDouble("pid/p"), pid.getDouble("pid/i"))
    default = pid.getDouble(name)
    pid.set(name, value)
    pid.set("calculate", 1)
    raised = raised_until_zero(pid, "calculate", timeout=60)
    assert len(raised) == 1 and re.fullmatch("The PID advisor has no advice: " + why, raised[0]), raised
    assert reads_failed(pid)
    assert (pid.getDouble("pid/p"), pid.getDouble("pid/i")) == gains, "the advice is not kept"
    if auto:
        # Every change of the model brings an automatic response, which publishes the failure again.
        pid.read()
        pid.set("dut/damping", 0.5)
        assert wait_for(lambda: "/bode" in pid.read(flat=True), 30), "no automatic response"
        assert reads_failed(pid)
    advisors_emulator.control("clear_log")
    pid.set("todevice", 1)
    raised = raised_until_zero(pid, "todevice")
    assert len(raised) == 1 and re.fullmatch("The PID advisor writes nothing to the device: " + why, raised[0]), raised
    assert writes(advisors_emulator) == []
    assert advisors_emulator.control("node", path="/dev1234/pids/0/p")["value"] == 1.0

    # The failure stands until a calculation succeeds.
    pid.set(name, default)
    pid.set("calculate", 1)
    assert raised_until_zero(pid, "calculate", timeout=60) == []
    assert pid.getInt("stable") == 1 and not reads_failed(pid)
    pid.set("todevice", 1)
    assert raised_until_zero(pid, "todevice") == []
    assert writes(advisors_emulator) == ["p", "i", "d", "rate", "dlimittimeconstant", "demod/order",
                                         "demod/timeconstant", "demod/harmonic"]
    assert advisors_emulator.control("node", path="/dev1234/pids/0/p")["value"] == pid.getDouble("pid/p")
    pid.clear()


# The KT5 PLL's registers end at I = 131071 * 64 / 1.02322: rounding an advice beyond it to that end
# would write another loop than the one advised.
def test_advice_beyond_what_the_kt5_pll_holds_is_no_advice(server, advisors_emulator):
    pid = server.pidAdvisor()
    pid.set("pid/type", "pll")
    pid.set("device", "dev2345")
    pid.set("auto", 0)
    pid.execute()
    pid.set("dut/gain", 1e-4)
    pid.set("calculate", 1)
    raised = raised_until_zero(pid, "calculate", timeout=60)
    assert len(raised) == 1 and re.fullmatch(r"The PID advisor has no advice: the advised pid/i of 5\.7\d*e\+08 "
                                             r"exceeds what the PLL takes: at most 8\.19818e\+06\.", raised[0]), raised
    assert reads_failed(pid)
    advisors_emulator.control("clear_log")
    pid.set("todevice", 1)
    assert len(raised_until_zero(pid, "todevice")) == 1
    assert [e for e in advisors_emulator.log() if e["type"] in (7, 8, 19, 20)] == []
    pid.clear()


# A device under test whose gain is 0, or so small that the control maths counts the loop's
# coefficients as zero, leaves a search over the gains nothing to find; an infinite one is no gain.
@pytest.mark.parametrize("gain, why", [
    (0.0, "its range is -1.79769e+308 to -2.22045e-16 and 2.22045e-16 to 1.79769e+308: no PID controls a device "
          "under test of a smaller gain."),
    (1e-300, "its range is -1.79769e+308 to -2.22045e-16 and 2.22045e-16 to 1.79769e+308: no PID controls a "
             "device under test of a smaller gain."),
    (-1e-17, "its range is -1.79769e+308 to -2.22045e-16 and 2.22045e-16 to 1.79769e+308: no PID controls a "
             "device under test of a smaller gain."),
    (float("inf"), "it takes finite numbers only."),
])
def test_a_device_under_test_that_no_gain_controls_is_refused_when_it_is_set(server, gain, why):
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.set("auto", 0)
    pid.execute()
    pid.set("dut/gain", gain)
    refusal = f"Cannot set {gain:g} to the module parameter /dut/gain: {why}"
    with pytest.raises(core.errors.CoreError, match="^" + re.escape(refusal) + "$"):
        pid.getDouble("dut/gain")
    assert pid.getDouble("dut/gain") == 1.0
    pid.set("calculate", 1)
    assert raised_until_zero(pid, "calculate", timeout=60) == []
    assert pid.getInt("stable") == 1
    pid.clear()


def test_coefficients_that_are_no_finite_numbers_are_never_written_to_the_device(server, advisors_emulator):
    pid = advising_pid(server)
    pid.set("auto", 0)  # no response of the new coefficient comes first
    pid.set("pid/p", float("inf"))
    advisors_emulator.control("clear_log")
    pid.set("todevice", 1)
    raised = raised_until_zero(pid, "todevice")
    assert raised == ["The PID advisor writes nothing to the device: pid/p is not a finite number."], raised
    assert not [e for e in advisors_emulator.log() if e["type"] in (7, 8, 19, 20)]
    pid.clear()


def test_a_lost_connection_keeps_the_progress_of_a_calculation_and_publishes_nothing(server, advisors_emulator):
    pid = server.pidAdvisor()
    pid.set("device", "dev1234")
    pid.execute()
    assert wait_for(lambda: pid.getDouble("bw") > 0)
    pid.set("pid/mode", 15)
    pid.set("calculate", 1)
    assert wait_for(lambda: 0.1 < pid.progress()[0] < 0.9, 60)
    assert advisors_emulator.control("close_newest")["dropped"] == 1
    raised = []
    deadline = time.monotonic() + 30
    while not raised:
        assert time.monotonic() < deadline, "the loss was never raised"
        try:
            pid.progress()
        except core.errors.CoreError as error:
            raised.append(str(error))
        time.sleep(0.02)
    assert "lost its connection" in raised[0], raised
    assert pid.finished()
    assert pid.progress()[0] < 1, "a calculation cut off by the loss does not read done"
    assert pid.getInt("calculate") == 1, "nor was its advice published"
    pid.clear()


# ---- precompensation advisor --------------------------------------------------------------

def hardware(v):
    """The nearest value of the precompensation registers: an 18-bit mantissa over 2^17, 2^21,
    2^25 or 2^29, the finer scales for smaller magnitudes; halves round away from zero."""
    shift = 17 if v == 0 else 17 + 4 * min(3, max(0, int(np.floor(-np.log2(abs(v))) * 0.25)))
    m = np.trunc(v * 2.0 ** shift + np.copysign(0.49999999999999994, v))
    m = min(m, 131071)
    return (-131072 if m < -131071 else m) / 2.0 ** shift


def test_precompensation_defaults_and_snapping(server):
    pre = server.precompensationAdvisor()
    assert isinstance(pre, core.PrecompensationAdvisorModule)
    initial = wave(pre, "wave/output/initialwave")
    assert initial["grid"].size == 1500
    assert initial["grid"][0] == pytest.approx(-4e-08, rel=1e-15)
    for name in ("forwardwave", "backwardwave"):
        np.testing.assert_array_equal(wave(pre, "wave/output/" + name)["x"], initial["x"])
    assert pre.getDouble("latency/value") == 0
    pre.set("wave/input/length", 50)
    assert wait_for(lambda: pre.getInt("wave/input/length") == 200)
    pre.set("wave/input/length", 20000000)
    assert wait_for(lambda: length_once_applied(pre) == 10000000)
    pre.set("wave/input/length", 1500)
    pre.set("wave/input/source", 7)
    assert wait_for(lambda: pre.getInt("wave/input/source") == 0)

    pre.set("highpass/0/timeconstant", 2e-6)  # the defaults are snapped only once they change
    pre.set("highpass/0/timeconstant", 1e-6)
    pre.set("exponentials/0/timeconstant", 1e-6)
    pre.set("exponentials/0/amplitude", 0.1)
    pre.set("bounces/0/delay", 1e-6)
    pre.set("fir/coefficients", np.full(41, 0.1))
    pre.set("fir/enable", 1)
    assert wait_for(lambda: pre.getDouble("latency/value") > 0)
    assert pre.getDouble("latency/value") == 8.666666666666666e-08
    assert pre.getDouble("highpass/0/timeconstant") == pytest.approx(1.000000953675226e-06, rel=1e-15)
    assert pre.getDouble("exponentials/0/timeconstant") == pytest.approx(9.999667504238153e-07, rel=1e-15)
    assert pre.getDouble("exponentials/0/amplitude") == pytest.approx(0.10000239663017153, rel=1e-15)
    assert pre.getDouble("bounces/0/delay") == 248 / 2.4e9
    fir = next(iter(pre.get("fir/coefficients", flat=True).values()))
    while isinstance(fir, list) and not np.isscalar(fir[0]):
        fir = fir[-1]
    fir = np.asarray(fir["vector"] if isinstance(fir, dict) else fir).ravel()
    assert fir.size == 40 and fir[0] == 3277 / 32768
    pre.clear()


def test_precompensation_waves_match_scipy(server):
    pre = server.precompensationAdvisor()
    fs = 2.4e9
    pre.set("wave/input/samplingfreq", 1e6)
    pre.set("wave/input/inputvector", np.array([0.0, 1.0]))
    pre.set("wave/input/source", 3)
    assert wait_for(lambda: pre.getString("wave/input/statusstring") == "OK")
    initial = wave(pre, "wave/output/initialwave")
    assert initial["grid"].size == 2401
    np.testing.assert_allclose(initial["x"], np.interp(initial["grid"], [0, 1e-6], [0, 1]), rtol=1e-12,
                               atol=1e-15)
    x = initial["x"]

    pre.set("highpass/0/timeconstant", 3e-7)
    pre.set("highpass/0/enable", 1)
    assert wait_for(lambda: not np.array_equal(wave(pre, "wave/output/backwardwave")["x"], x))
    tau = pre.getDouble("highpass/0/timeconstant")
    expected = scipy.signal.lfilter(*scipy.signal.bilinear([tau, 0], [tau, 1], fs), x)
    np.testing.assert_allclose(wave(pre, "wave/output/backwardwave")["x"], expected, rtol=1e-12, atol=1e-15)
    pre.set("highpass/0/enable", 0)

    pre.set("exponentials/2/timeconstant", 2e-8)
    pre.set("exponentials/2/amplitude", -0.3)
    pre.set("exponentials/2/enable", 1)
    assert wait_for(lambda: pre.getDouble("exponentials/2/amplitude") != -0.3, 10)
    tau, amplitude = pre.getDouble("exponentials/2/timeconstant"), pre.getDouble("exponentials/2/amplitude")
    # The snapped setting names the hardware's alpha and k: invert the setting's formulas and
    # put both on their register grids.
    alpha = -hardware(-16 * (1 - np.exp(-1 / ((1 + amplitude) * fs * tau)))) / 16
    k = amplitude / ((1 - alpha) * (1 + amplitude)) if amplitude < 0 else amplitude / (1 - alpha + amplitude)
    k = hardware(k)
    expected = scipy.signal.lfilter([1, alpha - 1], [k * alpha + 1 - k, -(1 - k) * (1 - alpha)], x)
    assert wait_for(lambda: np.allclose(wave(pre, "wave/output/backwardwave")["x"], expected, rtol=1e-12,
                                        atol=1e-15), 10)
    pre.set("exponentials/2/enable", 0)

    taps = np.zeros(40)
    taps[:12] = np.round(np.linspace(0.5, -0.25, 12) * 32768) / 32768
    pre.set("fir/coefficients", taps)
    pre.set("fir/enable", 1)
    taps72 = np.concatenate([taps[:8], np.repeat(taps[8:], 2)])
    expected = scipy.signal.lfilter(taps72, [1], x)
    assert wait_for(lambda: np.allclose(wave(pre, "wave/output/forwardwave")["x"], expected, rtol=1e-12,
                                        atol=1e-15), 10)
    pre.clear()


def test_precompensation_instrument_link(server, advisors_emulator):
    pre = server.precompensationAdvisor()
    pre.set("bounces/0/delay", 1e-6)
    pre.set("device", "dev1234")
    advisors_emulator.control("change_node", path="/dev1234/system/clocks/sampleclock/freq", value=1.8e9)
    assert wait_for(lambda: pre.getDouble("samplingfreq") == 1.8e9, 10)
    assert wait_for(lambda: pre.getDouble("bounces/0/delay") == 186 / 1.8e9, 10)

    samples = [5, 32767, -7, -32767, 11, 16384, 0, 1]
    advisors_emulator.control("awg_waveforms", device="dev1234", core=1, waves=[samples],
                              descriptors='{"waveforms":[{"channels":"2","length":"4","marker_bits":"0;0"}]}')
    pre.set("wave/input/awgindex", 3)
    pre.set("wave/input/source", 2)
    assert wait_for(lambda: wave(pre, "wave/output/initialwave")["grid"].size == 4, 10)
    np.testing.assert_array_equal(wave(pre, "wave/output/initialwave")["x"], np.array(samples[1::2]) / 32767)

    advisors_emulator.control("awg_waveforms", device="dev1234", core=1, waves=[[1, 2]],
                              descriptors='{"waveforms":[{"channels":"2","length":"10000001","marker_bits":"0"}]}')
    time.sleep(0.5)
    np.testing.assert_array_equal(wave(pre, "wave/output/initialwave")["x"], np.array(samples[1::2]) / 32767)
    for text in ('{"waveforms":[{"length":"4","marker_bits":"0"}]}',
                 '{"waveforms":[{"channels":"18446744073709551615","length":"4","marker_bits":"1;1"}]}'):
        advisors_emulator.control("awg_waveforms", device="dev1234", core=1, descriptors=text)
        time.sleep(0.3)
    assert pre.getInt("wave/input/awgindex") == 3
    pre.set("wave/input/source", 0)
    assert wait_for(lambda: wave(pre, "wave/output/initialwave")["grid"].size == 200, 10)
    pre.clear()


def thread_names():
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        except OSError:
            pass  # ended while listed
    return names


# Waves of 10^7 points with their grids hold 720 MB, which the system takes tens of milliseconds
# to take back, more on a busy machine: `del` in the middle of their computation leaves that to
# the library's releasing thread, and the computation, which asks for a stop between stretches of
# the waves, ends within one.
def test_del_during_a_long_precompensation_gives_its_waves_back_off_the_callers_path(server):
    pre = server.precompensationAdvisor()
    pre.set("wave/input/length", 10000000)
    assert wait_for(lambda: length_once_applied(pre) == 10000000, 120)
    for n in range(8):
        pre.set(f"exponentials/{n}/enable", 1)  # each a pass over the waves
    del pre
    assert "vornak_release" in thread_names()
    assert wait_for(lambda: "vornak_release" not in thread_names(), 60)
