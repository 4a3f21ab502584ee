#!/usr/bin/env bash
# Installs what building and testing need, and nothing that is already there:
# Debian packages with apt-get, and the Python build and test tools into the
# interpreter that builds the module ($PYTHON, else python3 — in an active
# virtual environment, that environment's own).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
pkgs=(libeigen3-dev libomp-dev llvm libcurl4-openssl-dev libgtest-dev liblapacke-dev libopenblas-pthread-dev cmake ninja-build g++ openssl)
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
echo "==> Python build and test tools for $("$python" -c 'import sys; print(sys.prefix)'): pybind11, scikit-build-core, ninja, pytest, pytest-xdist, numpy, openqasm3"
# A Python that its distribution manages (Debian's own python3) refuses pip
# outside a virtual environment, with a page of text; say in one line what to do.
pip_log=$(mktemp)
trap 'rm -f "$pip_log"' EXIT
if ! "$python" -m pip install -q --disable-pip-version-check --root-user-action=ignore \
    "pybind11==2.13.6" "scikit-build-core>=0.10" ninja pytest pytest-xdist numpy "openqasm3[parser]" 2>"$pip_log"; then
  if grep -q externally-managed-environment "$pip_log"; then
    echo "==> $python is managed by the system and takes no pip installs: use a virtual environment," \
      "python3 -m venv .venv && . .venv/bin/activate && make demo (and make test in the same shell)" >&2
  else
    cat "$pip_log" >&2
  fi
  exit 1
fi
cat "$pip_log" >&2
