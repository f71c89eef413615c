#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test.
# Usage: test.sh [--sanitize]
#   Without --sanitize: one optimised build; its C++, C and Python tests. It configures build/ as
#   the main command does, so after the main command it compiles only the tests.
#   With --sanitize (CI): the C++ and C tests run once, under ASan and UBSan, beside the Python
#   tests, which run against the optimised build; that build then holds only the library, the
#   extension and the test programs that the Python tests run. The sanitized tree builds the
#   fuzzers too, which run last. Both builds treat warnings as errors. They compile the core and the test programs in batches
#   (cmake/Batches.cmake); development trees do not.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/ccache-env.sh"
PYTHON="${PYTHON:-python3}"
sanitize=false
[ "${1:-}" = "--sanitize" ] && sanitize=true
bash "$root/scripts/setup.sh"
"$PYTHON" "$root/scripts/check-layers.py"

# The test binaries whose output the Python tests read, and the folders that build the programs
# they run (tests/cpp/<folder>/folder.cmake), whose own test binaries run in the sanitized tree.
python_reads="waveform;prefetch;api_c_modules;nodewrite"
python_runs="control_systems;save_engine;files"
if $sanitize; then
  # Without line tables, which nothing reads in this tree and which cost a tenth of its compile
  # time; the sanitized tree keeps them for its reports.
  bash "$root/scripts/build.sh" "-DVORNAK_CPP_TESTS=$python_reads" "-DVORNAK_TEST_PROGRAMS=$python_runs" \
    -DVORNAK_UNITY_TESTS=ON -DVORNAK_UNITY_CORE=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
else
  bash "$root/scripts/build.sh"
fi
# The same floors over what the compiler read for each object of src/ that was just built.
"$PYTHON" "$root/scripts/check-layers.py" --deps "$root/build"

# With --sanitize, the sanitized C++ and C tests run beside the Python tests, once the sanitized
# tree (its fuzzers among its targets) is built. The build runs at the lowest priority: the tests
# spend most of their time waiting on sockets and servers, and they keep the processor whenever
# they want it.
sanitized_suite() {  # output goes to logs in the build tree; a failing step's log is shown
  set +m  # its own jobs stay in its process group
  nice -n 19 bash "$root/scripts/build.sh" --sanitize \
    -DVORNAK_PROCESS_PER_TEST=OFF -DVORNAK_UNITY_TESTS=ON -DVORNAK_UNITY_CORE=ON \
    -DVORNAK_BUILD_FUZZERS=ON \
    > "$root/build-asan/build.log" 2>&1 || { cat "$root/build-asan/build.log"; return 1; }
  # One process per test binary (see tests/CMakeLists.txt); twice as many as there are cores,
  # as the slowest binaries spend much of their time waiting on servers they started.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp" \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(( $(nproc) * 2 ))" \
    > "$root/build-asan/ctest.log" 2>&1 || { cat "$root/build-asan/ctest.log"; return 1; }
}
# The suite runs in a process group of its own, so that a failure here, which ends this script,
# ends the builds and tests it started too.
suite=""
trap '[ -n "$suite" ] && kill -- "-$suite" 2> /dev/null || true' EXIT
if $sanitize; then
  mkdir -p "$root/build-asan"
  set -m
  sanitized_suite &
  suite=$!
  set +m
else
  ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"
fi

# The Python tests import this checkout's package alone (among them the stub check, mypy's
# stubtest with tests/python/stubtest_allowlist.txt): it is installed into the build tree
# (from the same build, so nothing compiles again) and put first on the path, so that a package
# that another checkout installed into the same interpreter is never the one tested.
# The files run in parallel, as many as there are cores (scripts/pytest-parallel.py): they spend
# most of their time waiting on servers and child processes.
site="$root/build/python-site"
bash "$root/scripts/install-python.sh" --no-deps --upgrade --target "$site"
(cd "$root" && PYTHONPATH="$site:$root" "$PYTHON" "$root/scripts/pytest-parallel.py" --workers "$(nproc)" \
  --durations "$root/build/python-test-times.json" --scratch "$root/build/pytest-tmp" tests/python)

if $sanitize; then
  wait "$suite"
  suite=""
  tail -n 3 "$root/build-asan/ctest.log"
  bash "$root/scripts/fuzz.sh" --tree "$root/build-asan"  # 15 s per target
fi
