#!/usr/bin/env python3
"""Prints the reference tables of the helper tests (run once, pasted into the tests).

Rice distribution: densities from scipy; means and deviations to 50 digits with mpmath,
compared with scipy where scipy's moments are finite.
"""
import mpmath as mp
from scipy.stats import rice

mp.mp.dps = 50


def rice_moments(nu, sigma):
    x = -(mp.mpf(nu) ** 2) / (2 * mp.mpf(sigma) ** 2)
    laguerre = mp.exp(x / 2) * ((1 - x) * mp.besseli(0, -x / 2) - x * mp.besseli(1, -x / 2))
    mean = mp.mpf(sigma) * mp.sqrt(mp.pi / 2) * laguerre
    return mean, mp.sqrt(2 * mp.mpf(sigma) ** 2 + mp.mpf(nu) ** 2 - mean ** 2)


print("// x, nu, sigma, density")
for x, nu, sigma in [(0.5, 1, 1), (1, 1, 1), (2.5, 1, 1), (1, 0, 1), (3, 2, 0.5), (10, 10, 1),
                     (0.01, 0.1, 0.02), (0.001, 0.002, 0.001), (24, 24, 1), (250, 240, 2)]:
    print(f"{{{x!r}, {nu!r}, {sigma!r}, {float(rice.pdf(x, nu / sigma, scale=sigma))!r}}},")

print("// nu, sigma, mean, stddev")
for nu, sigma in [(0.0, 1.0), (0.3, 1.0), (1, 1), (2, 1), (3, 0.5), (5, 1), (12, 1),
                  (1e-6, 2e-7), (2.5, 3), (40, 1), (1000, 1)]:
    mean, stddev = rice_moments(nu, sigma)
    d = rice(nu / sigma, scale=sigma)
    if mp.isfinite(d.mean()):
        assert abs(d.mean() - mean) < 1e-9 * mean and abs(d.std() - stddev) < 1e-9 * stddev
    print(f"{{{nu!r}, {sigma!r}, {float(mean)!r}, {float(stddev)!r}}},")
