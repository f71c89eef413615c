#!/usr/bin/env bash
# Installs the dependencies, builds the library and the Python package, and runs the main job:
# the polling example of examples/python against the bundled data-server emulator.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/install-python.sh"
# Against the bundled data-server emulator: subscribe to a demodulator and poll it.
(cd "$root" && "${PYTHON:-python3}" scripts/main_job.py)
