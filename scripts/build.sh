#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh [--sanitize] [cmake options...]
# Options given here hold for this configuration only; the defaults below are set again each time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
PYTHON="${PYTHON:-python3}"
sanitize=false
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=true
  shift
fi
if $sanitize; then
  dir="$root/build-asan"
  extra=(-DVORNAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  # The Python package installs from this same tree (see pyproject.toml).
  extra=(-DVORNAK_BUILD_PYTHON=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
         -DPython_EXECUTABLE="$("$PYTHON" -c 'import sys; print(sys.executable)')"
         -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)")
fi
source "$root/scripts/ccache-env.sh"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DVORNAK_CPP_TESTS=all -DVORNAK_WERROR=OFF -DVORNAK_PROCESS_PER_TEST=ON -DVORNAK_UNITY_TESTS=OFF -DVORNAK_UNITY_CORE=OFF "${extra[@]}" "$@" > "$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --parallel "$(nproc)"
