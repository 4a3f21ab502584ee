#!/usr/bin/env bash
# Installs what building and testing need, and nothing that is already there.
set -euo pipefail
pkgs=(libeigen3-dev libomp-dev llvm libcurl4-openssl-dev libgtest-dev liblapacke-dev libopenblas-dev cmake ninja-build g++ openssl)
# `make fuzz` (bash scripts/install-deps.sh fuzz) also needs clang for libFuzzer.
if [ "${1:-}" = "fuzz" ]; then pkgs+=(clang); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
python3 -m pip install -q --disable-pip-version-check \
  "pybind11==2.13.6" "scikit-build-core>=0.10" ninja pytest numpy "openqasm3[parser]"
