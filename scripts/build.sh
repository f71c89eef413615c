#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh [--sanitize]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-asan"
  extra+=(-DVORNAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}"
fi
cmake --build "$dir" --parallel "$(nproc)"
