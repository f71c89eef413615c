#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test.
# Usage: test.sh [--sanitize]
#   Without --sanitize: one optimised build; its C++, C and Python tests.
#   With --sanitize (CI): the C++ and C tests run once, under ASan and UBSan, and the Python tests
#   against the optimised build, which then holds only the library, the extension and the test
#   programs that the Python tests run; then the fuzzers. Both builds treat warnings as errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/ccache-env.sh"
PYTHON="${PYTHON:-python3}"
sanitize=false
[ "${1:-}" = "--sanitize" ] && sanitize=true
bash "$root/scripts/setup.sh"
"$PYTHON" "$root/scripts/check-layers.py"

# The test binaries whose output the Python tests read, and those whose folders build the
# programs they run (tests/cpp/<folder>/folder.cmake).
python_uses="waveforms;mivocompile;capimodules;nodemaps;controlsystems;saveengine;savefiles"
if $sanitize; then
  bash "$root/scripts/build.sh" -DVORNAK_WERROR=ON "-DVORNAK_CPP_TESTS=$python_uses"
else
  bash "$root/scripts/build.sh" -DVORNAK_WERROR=ON
fi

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
if $sanitize; then
  mkdir -p "$root/build-asan"
  start_quietly "$root/build-asan/build.log" bash "$root/scripts/build.sh" --sanitize -DVORNAK_WERROR=ON \
    -DVORNAK_PROCESS_PER_TEST=OFF
else
  ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"
fi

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
  # One process per test binary (see tests/CMakeLists.txt); twice as many as there are cores,
  # as the slowest binaries spend much of their time waiting on servers they started.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp" \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(( $(nproc) * 2 ))"
  finish_quietly "$root/build-fuzz/build.log"
  bash "$root/scripts/fuzz.sh"  # 15 s per target
fi
