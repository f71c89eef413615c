#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh [--sanitize]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
PYTHON="${PYTHON:-python3}"
if [ "${1:-}" = "--sanitize" ]; then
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
cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" > "$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --parallel "$(nproc)"
