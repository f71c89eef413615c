#!/usr/bin/env bash
# Builds and installs the Python package from this checkout into the machine's python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
PYTHON="${PYTHON:-python3}"
"$PYTHON" -m pip install --quiet --no-build-isolation --root-user-action=ignore "$root"
