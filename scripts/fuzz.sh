#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz and runs each for a
# fixed time from its seed corpus (tests/fuzz/corpus/<target>); findings go to
# build-fuzz/findings. As many fuzzers run at once as there are build jobs. Warnings are errors,
# as in the other trees.
# Usage: fuzz.sh [--tree DIR] [seconds per target, default 15] [target ...]
#        fuzz.sh --build-only   (builds every target and runs none)
#   --tree runs the fuzzers of a tree configured with -DVORNAK_BUILD_FUZZERS=ON instead: the test
#   command builds them in its sanitized tree, unoptimised as the rest of it, whose core then
#   compiles the decoders with the fuzzers' coverage instrumentation (cmake/FuzzedSources.cmake):
#   CI compiles them once, for the tests and the fuzzers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-fuzz"
own_tree=true
build_only=false
while (($#)); do
  case "$1" in
    --build-only) build_only=true ;;
    --tree) dir="$(cd "$2" && pwd)"; own_tree=false; shift ;;
    *) break ;;
  esac
  shift
done
seconds="${1:-15}"
shift || true
targets=("$@")
source "$root/scripts/ccache-env.sh"
if $own_tree && [ ! -f "$dir/build.ninja" ]; then
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
    -DVORNAK_SANITIZE=ON -DVORNAK_BUILD_FUZZERS=ON -DVORNAK_UNITY_CORE=ON -DVORNAK_WERROR=ON \
    > "$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
elif $own_tree && [ ! -f "$dir/tests/fuzz/targets.txt" ]; then
  cmake "$dir" > "$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
elif [ ! -f "$dir/tests/fuzz/targets.txt" ]; then
  echo "fuzz.sh: $dir is not configured with -DVORNAK_BUILD_FUZZERS=ON" >&2
  exit 2
fi
# By default every fuzzer that tests/fuzz/CMakeLists.txt declares.
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < "$dir/tests/fuzz/targets.txt"
fi
# CI has the machine to itself; elsewhere it is shared.
jobs="${JOBS:-$([ "${CI:-}" = true ] && nproc || echo 3)}"
cmake --build "$dir" --parallel "$jobs" --target "${targets[@]/%/_fuzzer}"
$build_only && exit 0

run_target() {  # one fuzzer, its filtered output into build-fuzz/logs/<target>
  local target="$1" corpus="$dir/corpus/$1" seeds=()
  mkdir -p "$corpus" "$dir/findings/$target"
  [ -d "$root/tests/fuzz/corpus/$target" ] && seeds=("$root/tests/fuzz/corpus/$target")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$target/" "$corpus" "${seeds[@]}" \
    2>&1 | grep -E '^(#[0-9]+[[:space:]]+DONE|stat::|==[0-9]+==ERROR|SUMMARY|.*runtime error|Done|artifact_prefix|Test unit written)' \
    > "$dir/logs/$target" || true
}
mkdir -p "$dir/logs"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  # The seeds stay as they are; what the run adds goes to a corpus of the build.
  echo "== $target"
  cat "$dir/logs/$target"
  if ls "$dir/findings/$target"/* > /dev/null 2>&1; then
    echo "$target: findings in $dir/findings/$target"
    status=1
  fi
done
exit $status
