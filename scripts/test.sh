#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test.
# Usage: test.sh [--sanitize]   (--sanitize also runs the C++ and C tests under ASan and UBSan,
# and the fuzzer)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/ccache-env.sh"
PYTHON="${PYTHON:-python3}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"

# The Python tests import this checkout's package alone: it is installed into the build tree
# (from the same build, so nothing compiles again) and put first on the path, so that a package
# that another checkout installed into the same interpreter is never the one tested.
site="$root/build/python-site"
bash "$root/scripts/install-python.sh" --no-deps --upgrade --target "$site"
(cd "$root" && PYTHONPATH="$site:$root" "$PYTHON" -m pytest -q tests/python)

if [ "${1:-}" = "--sanitize" ]; then
  bash "$root/scripts/build.sh" --sanitize
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp" \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(nproc)"
  bash "$root/scripts/fuzz.sh"  # 15 s per target
fi
