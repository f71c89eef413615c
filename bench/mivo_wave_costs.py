"""What one sample of each wave function costs a compilation: compiles a program that makes
and plays one wave of N samples (PBAWG8, whose wave memory holds such waves) and prints the
processor time per sample, and the quarters of a plain sample's work (about 4 ns, see
`waveform/SampleWork.cpp`) that it comes to. The compiler's step budget weighs each function's
samples by that table.

    PYTHONPATH=build/python-site python3 bench/mivo_wave_costs.py [samples] [function ...]
"""

import math
import sys
import time

import vornak.core as core

N = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000_000
CALLS = {
    "zeros": f"zeros({N})", "ones": f"ones({N})", "rect": f"rect({N}, 0.5)",
    "sine": f"sine({N}, 1, 0, 10)", "cosine": f"cosine({N}, 1, 0, 10)",
    "sinc": f"sinc({N}, 1, {N // 2}, 100)", "ramp": f"ramp({N}, -1, 1)",
    "sawtooth": f"sawtooth({N}, 1, 0, 10)", "triangle": f"triangle({N}, 1, 0, 10)",
    "gauss": f"gauss({N}, {N // 2}, {N // 8})", "drag": f"drag({N}, {N // 2}, {N // 8})",
    "blackman": f"blackman({N}, 0.16)", "hamming": f"hamming({N})", "hann": f"hann({N})",
    "chirp": f"chirp({N}, 0, 0.1)", "marker": f"marker({N}, 1)",
    "randomGauss": f"randomGauss({N}, 0, 0.1)", "randomUniform": f"randomUniform({N})",
    "lfsrGaloisMarker": f"lfsrGaloisMarker({N}, 1, 184, 1)", "rrc": f"rrc({N}, 1, 0.5, 1)",
    "scale": f"sine({N}, 1, 0, 10) * 0.5",
    "add": f"sine({N}, 1, 0, 10) + cosine({N}, 1, 0, 10)",
}
QUARTER_NS = 1000 / 64 / 4  # a step (about 1 us) is 64 plain samples


def seconds(expression):
    started = time.process_time()
    core.compile_mivo(f"wave w = {expression};\nplayWave(w);\n", "PBAWG8", "", 0,
                      samplerate=2.4e9)
    return time.process_time() - started


def main():
    empty = seconds("zeros(16)")
    print(f"{'function':18s} {'ns/sample':>10s} {'quarters':>9s}")
    for name in sys.argv[2:] or CALLS:
        per_sample = (seconds(CALLS[name]) - empty) * 1e9 / N
        print(f"{name:18s} {per_sample:10.1f} {math.ceil(per_sample / QUARTER_NS):9d}")


if __name__ == "__main__":
    main()
