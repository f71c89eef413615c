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
trap 'git -C "$root" checkout -- cmake/commit_hash.txt' EXIT
echo "$hash" > "$root/cmake/commit_hash.txt"
# The build backend's own hook, as a frontend would call it from the project folder.
(cd "$root" && "$PYTHON" -c 'import sys; from scikit_build_core.build import build_sdist; print(build_sdist(sys.argv[1]))' "$out")
