"""The control-system library against python-control and scipy on seeded cases.

The C++ side runs in the test-only driver `control_reference` (built with the C++ tests); it
reads a JSON list of cases and answers with one JSON result per case.
"""

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
import scipy.signal

control = pytest.importorskip("control")

ROOT = Path(__file__).resolve().parents[2]
DRIVER = Path(os.environ.get("VORNAK_CONTROL_REFERENCE",
                             ROOT / "build" / "tests" / "control_reference"))


def run(cases):
    if not DRIVER.exists():
        pytest.skip(f"control_reference not built at {DRIVER}")
    done = subprocess.run([str(DRIVER)], input=json.dumps(cases), capture_output=True, text=True,
                          check=True, timeout=120)
    return json.loads(done.stdout, parse_constant=float)


def nan_for_none(values):
    return np.array([np.nan if v is None else v for v in values], dtype=float)


def complex_list(pairs):
    return np.array([complex(re, im) for re, im in pairs])


def stable_tf(rng, order, gain=1.0):
    """A stable, strictly proper transfer function with separated real and complex poles."""
    poles = []
    while len(poles) < order:
        if order - len(poles) >= 2 and rng.random() < 0.5:
            re, im = -rng.uniform(0.2, 5.0), rng.uniform(0.3, 5.0)
            poles += [complex(re, im), complex(re, -im)]
        else:
            poles.append(-rng.uniform(0.2, 5.0))
    den = np.atleast_1d(np.real(np.poly(poles)))
    zeros = [-rng.uniform(0.5, 8.0) for _ in range(rng.integers(0, max(order, 1)))]
    num = np.real(np.poly(zeros)) * gain if zeros else np.array([gain])
    return list(num), list(den)


def test_pade_equals_control_for_every_order():
    cases = [{"op": "pade", "T": T, "n": n} for T in (1e-6, 1e-3, 1.0) for n in range(1, 11)]
    for case, result in zip(cases, run(cases)):
        num, den = control.pade(case["T"], case["n"])
        np.testing.assert_allclose(result["num"], num, rtol=1e-12, err_msg=str(case))
        np.testing.assert_allclose(result["den"], den, rtol=1e-12, err_msg=str(case))


def test_roots_equal_numpy_as_multisets():
    rng = np.random.default_rng(20261214)
    cases, expected = [], []
    for _ in range(60):
        degree = int(rng.integers(1, 21))
        found = []
        while len(found) < degree:
            # Separated roots on several radii keep the polynomials well conditioned.
            radius = rng.uniform(0.3, 3.0)
            if degree - len(found) >= 2 and rng.random() < 0.6:
                angle = rng.uniform(0.2, np.pi - 0.2)
                z = radius * np.exp(1j * angle)
                candidates = [z, np.conj(z)]
            else:
                candidates = [radius * rng.choice([-1.0, 1.0])]
            if all(abs(c - f) > 0.25 for c in candidates for f in found):
                found += candidates
        p = np.real(np.poly(found)) * rng.uniform(0.5, 4.0)
        cases.append({"op": "roots", "p": list(p)})
        expected.append(np.roots(p))
    for case, result, reference in zip(cases, run(cases), expected):
        ours = list(complex_list(result))
        assert len(ours) == len(reference), case
        for r in reference:
            nearest = min(range(len(ours)), key=lambda i: abs(ours[i] - r))
            assert abs(ours[nearest] - r) <= 1e-9 * max(abs(r), 1e-300), (case, r, ours)
            ours.pop(nearest)


def test_frequency_response_equals_scipy_with_delays():
    rng = np.random.default_rng(7)
    cases, expected = [], []
    w = np.logspace(-2, 3, 500)
    for k in range(12):
        num, den = stable_tf(rng, int(rng.integers(1, 7)), rng.uniform(0.5, 5))
        delay = [0.0, 1e-3, 0.05][k % 3]
        cases.append({"op": "freqresp", "num": num, "den": den, "delay": delay, "w": list(w)})
        _, h = scipy.signal.freqs(num, den, worN=w)
        expected.append(h * np.exp(-1j * w * delay))
    T = 1e-3
    wd = np.linspace(0.1, np.pi / T * 0.999, 500)
    for k in range(8):
        poles = rng.uniform(-0.9, 0.9, size=int(rng.integers(1, 5)))
        den = list(np.poly(poles))
        num = list(rng.uniform(-1, 1, size=len(den)))
        delay = k % 3
        cases.append({"op": "freqresp", "num": num, "den": den, "delay": delay, "ts": T,
                      "w": list(wd)})
        # Equal-length coefficient lists mean the same in z and in 1/z.
        _, h = scipy.signal.freqz(num, den, worN=wd * T)
        expected.append(h * np.exp(-1j * wd * T * delay))
    for case, result, reference in zip(cases, run(cases), expected):
        np.testing.assert_allclose(complex_list(result), reference, rtol=1e-12, atol=0,
                                   err_msg=str(case["num"]))


def loop_with_pade(num, den, delay):
    sys = control.tf(num, den)
    if delay > 0:
        order = min(int(np.ceil(delay + 3.0)), 10)
        sys = sys * control.tf(*control.pade(delay, order))
    return sys


def test_all_margins_equal_control_as_sets():
    rng = np.random.default_rng(99)
    cases, loops = [], []
    for k in range(30):
        num, den = stable_tf(rng, int(rng.integers(1, 6)), rng.uniform(0.5, 40))
        delay = [0.0, 0.0, 0.1, 0.4][k % 4]
        cases.append({"op": "allmargin", "num": num, "den": den, "delay": delay})
        loops.append(loop_with_pade(num, den, delay))
    crossings = 0
    for case, result, sys in zip(cases, run(cases), loops):
        gm, pm, _, wpc, wgc, _ = control.stability_margins(sys, returnall=True, method="poly")
        keep = wpc > 0
        ours_g = sorted(zip(nan_for_none(result["wg"]), nan_for_none(result["gm"])))
        theirs_g = sorted(zip(wpc[keep], gm[keep]))
        np.testing.assert_allclose(np.array(ours_g).reshape(-1, 2),
                                   np.array(theirs_g).reshape(-1, 2), rtol=1e-8,
                                   err_msg=str(case))
        ours_p = sorted(zip(nan_for_none(result["wp"]), nan_for_none(result["pm"])))
        # Phase margins of +-180 degrees differ only in which end of the circle they name.
        theirs_p = sorted(zip(wgc, np.where(pm == -180.0, 180.0, pm)))
        np.testing.assert_allclose(np.array(ours_p).reshape(-1, 2),
                                   np.array(theirs_p).reshape(-1, 2), rtol=1e-8,
                                   err_msg=str(case))
        assert result["stable"] == bool(np.all(np.asarray(pm) >= 0)), case
        crossings += len(ours_g) + len(ours_p)
    assert crossings > 30  # the seeds give loops that do cross


def test_single_crossing_margin_and_bandwidth_equal_control():
    rng = np.random.default_rng(5)
    cases, systems = [], []
    while len(systems) < 15:
        num, den = stable_tf(rng, int(rng.integers(2, 5)), rng.uniform(2, 30))
        sys = control.tf(num, den)
        gm, pm, _, wpc, wgc, _ = control.stability_margins(sys, returnall=True, method="poly")
        if len(wgc) != 1 or len(wpc[wpc > 0]) != 1:
            continue
        systems.append(sys)
        cases.append({"op": "margin", "num": num, "den": den})
        cases.append({"op": "bandwidth", "num": num, "den": den})
    results = run(cases)
    for i, sys in enumerate(systems):
        m, bw = results[2 * i], results[2 * i + 1]
        gm, pm, wcg, wcp = control.margin(sys)
        np.testing.assert_allclose([m["gm"][0], m["pm"][0], m["wg"][0], m["wp"][0]],
                                   [gm, pm, wcg, wcp], rtol=1e-8)
        np.testing.assert_allclose(bw, control.bandwidth(sys), rtol=1e-8)


def test_state_space_conversion_equals_scipy():
    num, den = [5, 1, 2, 3], [2, 4, 6, 8]
    (result,) = run([{"op": "tf2ss", "num": num, "den": den}])
    A, B, C, D = scipy.signal.tf2ss(num, den)
    for ours, theirs in zip((result["A"], result["B"], result["C"], result["D"]), (A, B, C, D)):
        np.testing.assert_array_equal(np.array(ours), theirs)


def test_state_space_feedback_equals_control_feedback():
    rng = np.random.default_rng(11)
    cases, expected = [], []
    for _ in range(20):
        fnum, fden = stable_tf(rng, int(rng.integers(1, 5)), rng.uniform(0.5, 5))
        bnum, bden = stable_tf(rng, int(rng.integers(0, 3)), rng.uniform(0.1, 2))
        if rng.random() < 0.3:
            # A return path with a feedthrough.
            bnum = list(np.array(bden) * rng.uniform(0.1, 2))
        cases.append({"op": "ss_feedback", "f_num": fnum, "f_den": fden, "b_num": bnum,
                      "b_den": bden})
        expected.append(control.feedback(control.tf(fnum, fden), control.tf(bnum, bden)))
    for case, result, closed in zip(cases, run(cases), expected):
        b, a = scipy.signal.ss2tf(np.array(result["A"]).reshape(-1, len(result["A"])),
                                  np.array(result["B"]).reshape(len(result["A"]), -1),
                                  np.array(result["C"]).reshape(-1, len(result["A"])),
                                  np.array(result["D"]))
        ours_den = np.trim_zeros(a, "f")
        t_num = np.atleast_1d(closed.num[0][0])
        t_den = np.trim_zeros(np.atleast_1d(closed.den[0][0]), "f")
        scale = t_den[0] / ours_den[0]
        np.testing.assert_allclose(ours_den * scale, t_den, rtol=1e-9, atol=1e-12, err_msg=str(case))
        # Both numerators over the denominator's powers; rounding leaves tiny leading terms.
        assert np.all(np.abs(b[0][:-len(ours_den)]) <= 1e-9 * np.max(np.abs(b[0]))), case
        ours_num = b[0][-len(ours_den):] * scale
        t_num = np.pad(t_num, (len(t_den) - len(t_num), 0))
        np.testing.assert_allclose(ours_num, t_num, rtol=1e-9, atol=1e-9 * np.max(np.abs(t_num)),
                                   err_msg=str(case))


def test_step_response_equals_control_at_small_steps():
    rng = np.random.default_rng(3)
    cases, expected = [], []
    for _ in range(15):
        num, den = stable_tf(rng, int(rng.integers(1, 9)), rng.uniform(0.5, 5))
        if rng.random() < 0.3:
            num = list(np.polyadd(np.array(num) * 0.5, np.array(den) * 0.3))  # a feedthrough
        fastest = max(abs(p) for p in np.roots(den))
        t = np.linspace(0, 249 * 0.1 / fastest, 250)
        cases.append({"op": "step", "num": num, "den": den, "t0": 0.0, "t1": float(t[-1]),
                      "points": 250})
        response = control.step_response(control.tf(num, den), T=t)
        expected.append((np.squeeze(response.outputs), float(control.dcgain(control.tf(num, den)))))
    for case, result, (reference, final) in zip(cases, run(cases), expected):
        np.testing.assert_allclose(result, reference, rtol=0, atol=1e-5 * abs(final),
                                   err_msg=str(case))


@pytest.mark.parametrize("cost, start", [
    ("bowl", [3.0, 3.0]),
    ("bowl", [-4.0, 0.5]),
    ("rosenbrock", [-1.2, 1.0]),
    ("rosenbrock", [0.5, 0.8, 1.5]),
])
def test_simplex_reaches_the_minimum_scipy_finds(cost, start):
    import scipy.optimize

    def bowl(p):
        return (p[0] - 1) ** 2 + 10 * (p[1] + 2) ** 2

    def rosenbrock(p):
        return sum(100 * (p[i + 1] - p[i] ** 2) ** 2 + (1 - p[i]) ** 2 for i in range(len(p) - 1))

    (ours,) = run([{"op": "simplex", "cost": cost, "start": start, "tol": 2.220446049250313e-8}])
    theirs = scipy.optimize.minimize({"bowl": bowl, "rosenbrock": rosenbrock}[cost], start,
                                     method="Nelder-Mead",
                                     options={"xatol": 1e-10, "fatol": 1e-14, "maxiter": 100000,
                                              "maxfev": 100000})
    assert theirs.success
    np.testing.assert_allclose(ours, theirs.x, rtol=0, atol=1e-6)


def test_pll_unit_circle_response_equals_scipy_freqz():
    rng = np.random.default_rng(31)
    fs = 1757812.5
    f = np.sort(rng.uniform(0, fs / 2, 300))
    cases, expected = [], []
    for _ in range(10):
        order = int(rng.integers(1, 8))
        den = list(np.poly(rng.uniform(-0.95, 0.95, size=order)))
        num = list(rng.uniform(-1, 1, size=int(rng.integers(1, order + 2))))
        cases.append({"op": "pll_freqz", "num": num, "den": den, "fs": fs, "f": list(f)})
        expected.append(scipy.signal.freqz(num, den, worN=f, fs=fs)[1])
    for case, result, reference in zip(cases, run(cases), expected):
        np.testing.assert_allclose(complex_list(result), reference, rtol=1e-12, err_msg=str(case))


def test_pll_advisor_publishes_the_closed_loop_response_of_its_gains():
    (wave,) = run([{"op": "pll_bode"}])
    # The loop the advisor models for p = 1 (kp = -180), a first-order 20 kHz demodulator filter
    # and the full 14062500 Hz rate: oscillator, 27 samples of latency, filter, controller.
    fs = 14062500.0
    a = np.exp(-2 * np.pi * 20000.0 / fs)
    # Coefficients of powers of 1/z: np.convolve keeps the leading zeros that np.polymul drops.
    num = np.convolve(np.convolve([2 / fs, 0], [0] * 27 + [1]), np.convolve([1 - a, 0], [-180.0]))
    den = np.convolve(np.convolve([1, -1], [1] + [0] * 27), np.convolve([1, -a], [1.0]))
    closed_den = den + num
    grid = np.array(wave["grid"])
    assert len(grid) == 250
    np.testing.assert_allclose(grid, np.logspace(-1, np.log10(200000), 250), rtol=1e-12)
    _, h = scipy.signal.freqz(num, closed_den, worN=grid, fs=fs)
    # The loop's integrator makes the low-frequency values ill-conditioned in any evaluation.
    np.testing.assert_allclose(np.array(wave["x"]) + 1j * np.array(wave["y"]), h, rtol=1e-8)
