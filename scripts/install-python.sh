#!/usr/bin/env bash
# Builds and installs the Python package from this checkout into the machine's python3. It
# uses the tree and options of scripts/build.sh, so that after a build nothing compiles again;
# a plain `pip install .` builds without tests in a temporary folder instead. Further arguments
# go to pip (test.sh installs into the build tree with --target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/ccache-env.sh"
PYTHON="${PYTHON:-python3}"
"$PYTHON" -m pip install --quiet --no-build-isolation --root-user-action=ignore \
  --config-settings=build-dir="$root/build" \
  --config-settings=cmake.define.VORNAK_BUILD_TESTS=ON \
  "$@" "$root"
