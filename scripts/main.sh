#!/usr/bin/env bash
# Installs the dependencies, builds the library and runs its main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/install-python.sh"
echo "Built $root/build/src/libvornak_core.so and installed the Python package vornak.core"
