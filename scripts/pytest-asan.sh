#!/usr/bin/env bash
# Runs Python tests against the extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer, on demand (not part of test.sh: the sanitized core is slow).
# Usage: pytest-asan.sh [pytest arguments]   (default: the module-object tests)
# The extension is built in its own tree, build-pyasan, and put with this checkout's package
# into build-pyasan/python-site, first on the path. Python itself is not sanitized, so the
# runtime is preloaded, and leaks are not reported (the interpreter keeps much until its end).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-pyasan"
PYTHON="${PYTHON:-python3}"
source "$root/scripts/ccache-env.sh"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DVORNAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DVORNAK_BUILD_PYTHON=ON -DVORNAK_BUILD_TESTS=OFF \
  -DPython_EXECUTABLE="$("$PYTHON" -c 'import sys; print(sys.executable)')" \
  -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)" > "$dir/configure.log" \
  || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target _core

site="$dir/python-site"
rm -rf "$site"
mkdir -p "$site"
cp -r "$root/python/vornak" "$site/"
cp "$dir"/src/qvInterface/qvPython/_core*.so "$site/vornak/core/"

if [ "$#" -eq 0 ]; then
  set -- tests/python/test_module_objects.py tests/python/test_daq_module.py tests/python/test_settings_modules.py
fi
cd "$root"
# The C++ runtime is preloaded too: the sanitizer finds the exception functions it wraps only in
# libraries loaded at start, and the interpreter loads the C++ runtime later, with the extension.
# PYTHONMALLOC=malloc lets the sanitizer see the interpreter's own objects as well.
LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
  PYTHONMALLOC=malloc PYTHONPATH="$site:$root" \
  "$PYTHON" -m pytest -q -p no:cacheprovider "$@"
