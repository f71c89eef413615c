#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz and runs each for a
# fixed time. Usage: fuzz.sh [seconds per target, default 30]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-fuzz"
seconds="${1:-30}"
source "$root/scripts/ccache-env.sh"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DVORNAK_SANITIZE=ON -DVORNAK_BUILD_FUZZERS=ON
fi
cmake --build "$dir" --parallel "${JOBS:-$(nproc)}" --target binmsg_fuzzer
mkdir -p "$dir/corpus/binmsg"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$dir/tests/fuzz/binmsg_fuzzer" -max_total_time="$seconds" -seed=1 -print_final_stats=1 "$dir/corpus/binmsg"
