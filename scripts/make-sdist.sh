#!/usr/bin/env bash
# Makes the source distribution, carrying the commit it is made from in cmake/commit_hash.txt
# (a build from it has no .git to ask). Usage: make-sdist.sh [output folder, default dist]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)"
PYTHON="${PYTHON:-python3}"
hash="$(git -C "$root" rev-parse HEAD)"
if ! git -C "$root" diff --quiet HEAD --; then
  echo "warning: the source differs from commit $hash, which the sdist names" >&2
fi
# Put back as it was by its own bytes, not through git: a git command beside this one (a test
# running in parallel) can hold the index's lock, and a checkout would then fail and leave the
# hash in the tree.
placeholder="$(cat "$root/cmake/commit_hash.txt")"
trap 'printf "%s\n" "$placeholder" > "$root/cmake/commit_hash.txt"' EXIT
echo "$hash" > "$root/cmake/commit_hash.txt"
# The build backend's own hook, as a frontend would call it from the project folder.
(cd "$root" && "$PYTHON" -c 'import sys; from scikit_build_core.build import build_sdist; print(build_sdist(sys.argv[1]))' "$out")
