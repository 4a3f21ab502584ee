#!/usr/bin/env bash
# Installs what building and testing need, and nothing that is already there:
# Debian packages with apt-get, and the Python build and test tools into the
# interpreter that builds the module ($PYTHON, else python3 — in an active
# virtual environment, that environment's own).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
pkgs=(libeigen3-dev libomp-dev llvm libcurl4-openssl-dev libgtest-dev liblapacke-dev libopenblas-dev cmake ninja-build g++ openssl)
# `make fuzz` (bash scripts/install-deps.sh fuzz) also needs clang for libFuzzer.
if [ "${1:-}" = "fuzz" ]; then pkgs+=(clang); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "==> Installing the missing Debian packages with apt-get (a minute or two): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "==> Debian packages: all present"
fi
# pip warns about running as root even where that is what the machine is for;
# inside a virtual environment it never does.
echo "==> Python build and test tools for $("$python" -c 'import sys; print(sys.prefix)'): pybind11, scikit-build-core, ninja, pytest, numpy, openqasm3"
"$python" -m pip install -q --disable-pip-version-check --root-user-action=ignore \
  "pybind11==2.13.6" "scikit-build-core>=0.10" ninja pytest numpy "openqasm3[parser]"
