"""The library's main job on this machine: starts the bundled data-server emulator with the
scenario whose demodulator streams on a free loopback port, and runs the polling examples
against it. Fails when an example fails, which includes an example that received nothing.

Usage: main_job.py [--c-example PROGRAM]"""

import argparse
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.emulator.process import EmulatorProcess  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--c-example", help="the built examples/c/poll_demodulator.c to run as well")
    args = parser.parse_args(argv)
    emulator = EmulatorProcess("modules")
    try:
        address = [emulator.host, str(emulator.port)]
        programs = [[sys.executable, str(ROOT / "examples/python/poll_demodulator.py"), *address]]
        if args.c_example:
            programs.append([args.c_example, *address])
        for program in programs:
            result = subprocess.run(program, check=False)
            if result.returncode != 0:
                print(f"{Path(program[-3]).name} failed with exit status {result.returncode}", file=sys.stderr)
                return result.returncode
        return 0
    finally:
        emulator.stop()


if __name__ == "__main__":
    sys.exit(main())
