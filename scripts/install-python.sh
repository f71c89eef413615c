#!/usr/bin/env bash
# Builds and installs the Python package from this checkout into the machine's python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/ccache-env.sh"
PYTHON="${PYTHON:-python3}"
"$PYTHON" -m pip install --quiet --no-build-isolation --root-user-action=ignore "$root"
