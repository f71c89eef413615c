#!/usr/bin/env bash
# Configures and builds one build tree.
# Usage: build.sh [--sanitize] [--target NAME]... [cmake options...]
#   --target builds only the named targets (and what they need) instead of everything.
# Options given here hold for this configuration only; the defaults below are set again each time.
# The main command, the test command and a development build configure build/ alike, so each
# one compiles only what the others have not: warnings are errors in all of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
PYTHON="${PYTHON:-python3}"
sanitize=false
targets=()
while (($#)); do
  case "$1" in
    --sanitize) sanitize=true ;;
    --target) targets+=(--target "$2"); shift ;;
    *) break ;;
  esac
  shift
done
if $sanitize; then
  dir="$root/build-asan"
  # Clang compiles the instrumented tree in about half the time GCC takes, and the optimised
  # tree keeps GCC: two compilers' warnings and readings of the language over the same code.
  extra=(-DVORNAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
else
  # The Python package installs from this same tree (see pyproject.toml).
  extra=(-DVORNAK_BUILD_PYTHON=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
         -DPython_EXECUTABLE="$("$PYTHON" -c 'import sys; print(sys.executable)')"
         -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)")
fi
source "$root/scripts/ccache-env.sh"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DVORNAK_CPP_TESTS=all -DVORNAK_TEST_PROGRAMS= -DVORNAK_WERROR=ON -DVORNAK_PROCESS_PER_TEST=ON -DVORNAK_UNITY_TESTS=OFF -DVORNAK_UNITY_CORE=OFF "${extra[@]}" "$@" > "$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
