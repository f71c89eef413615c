#!/usr/bin/env bash
# Installs the dependencies, builds what the main job needs (the shared library with its C
# interface, the Python extension, the C example) and runs the main job: the examples of
# examples/python and examples/c against the bundled data-server emulator.
# It configures build/ exactly as the test command does, so that the test command afterwards
# adds the tests and compiles nothing that was built here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
PYTHON="${PYTHON:-python3}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target _core --target vornak_core
bash "$root/scripts/install-python.sh"
# The C example is built as a user's project would build it: against the installed library.
prefix="$root/build/c-interface"
cmake --install "$root/build" --component c_interface --prefix "$prefix" > /dev/null
cmake -S "$root/examples/c" -B "$root/build/examples-c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$root/build/examples-c"
(cd "$root" && "$PYTHON" scripts/main_job.py --c-example "$root/build/examples-c/poll_demodulator")
