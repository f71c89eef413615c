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

# With --sanitize, the sanitized build and then the fuzz build run beside the tests of the build
# before them, at the lowest priority: the tests spend most of their time waiting on sockets and
# servers, and they keep the processor whenever they want it.
background=()
trap 'for job in "${background[@]}"; do kill "$job" 2> /dev/null || true; done' EXIT
start_quietly() {  # start_quietly <log> <command...>
  local log="$1"
  shift
  nice -n 19 "$@" > "$log" 2>&1 &
  background+=($!)
}
finish_quietly() {  # finish_quietly <log>: waits for the last job started and shows its log if it failed
  if ! wait "${background[-1]}"; then
    cat "$1"
    exit 1
  fi
}
sanitize=false
[ "${1:-}" = "--sanitize" ] && sanitize=true
if $sanitize; then
  mkdir -p "$root/build-asan"
  start_quietly "$root/build-asan/build.log" bash "$root/scripts/build.sh" --sanitize
fi

ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"

# The Python tests import this checkout's package alone: it is installed into the build tree
# (from the same build, so nothing compiles again) and put first on the path, so that a package
# that another checkout installed into the same interpreter is never the one tested.
site="$root/build/python-site"
bash "$root/scripts/install-python.sh" --no-deps --upgrade --target "$site"
(cd "$root" && PYTHONPATH="$site:$root" "$PYTHON" -m pytest -q tests/python)

if $sanitize; then
  finish_quietly "$root/build-asan/build.log"
  mkdir -p "$root/build-fuzz"
  start_quietly "$root/build-fuzz/build.log" bash "$root/scripts/fuzz.sh" --build-only
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp" \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(nproc)"
  finish_quietly "$root/build-fuzz/build.log"
  bash "$root/scripts/fuzz.sh"  # 15 s per target
fi
