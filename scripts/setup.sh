#!/usr/bin/env bash
# Installs every dependency of the project from the distribution and Python package registries.
# Idempotent: a second run only checks what is there.
set -euo pipefail

APT_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git
  libboost1.81-all-dev libboost-json1.81-dev
  libcapnp-dev capnproto
  libhdf5-dev libfftw3-dev zlib1g-dev libmuparserx-dev libelf-dev libfmt-dev libmsgsl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  clang libclang-rt-14-dev
  locales octave bison flex
)
PIP_PACKAGES=("numpy>=2,<3" pytest scipy "scikit-build-core>=0.10,<2" "pybind11>=2.13,<3"
  "grpcio>=1.50,<2" "protobuf>=5" pandas h5py "pycapnp>=2.2,<3" control pyelftools "mypy>=1.11")
# The module each package above is imported as; one missing module installs the list.
PIP_IMPORTS=(numpy pytest scipy scikit_build_core pybind11 grpc google.protobuf pandas h5py capnp control elftools
  mypy)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The CSV tests write numbers with a decimal comma in this locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

PYTHON="${PYTHON:-python3}"
if ! "$PYTHON" -c "import $(IFS=,; echo "${PIP_IMPORTS[*]}")" \
    2>/dev/null; then
  "$PYTHON" -m pip install --quiet "${PIP_PACKAGES[@]}"
fi
