#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test.
# Usage: test.sh [--sanitize]   (--sanitize also runs the C++ tests under ASan and UBSan)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
PYTHON="${PYTHON:-python3}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"

bash "$root/scripts/install-python.sh"
(cd "$root" && "$PYTHON" -m pytest -q tests/python)

if [ "${1:-}" = "--sanitize" ]; then
  bash "$root/scripts/build.sh" --sanitize
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(nproc)"
  bash "$root/scripts/fuzz.sh"  # 15 s per target
fi
