#!/usr/bin/env bash
# Builds the module and the C++ tests in one CMake build (a plain
# `pip install .` leaves the tests out) and installs the module into $PYTHON's
# environment. pip shows nothing of a build unless asked to be verbose, and
# then everything: its whole output goes to the build directory's install.log,
# and the terminal gets the build's steps and its progress in steps of 5 %,
# with every compiler warning or error as it comes. Options are spelt the long
# way (--config-settings, not -C): the pip of a fresh venv of Debian's Python
# (23.0) knows only that form.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
build_dir=${1:-build/skb}
mkdir -p "$build_dir"
log=$build_dir/install.log

if [ -f "$build_dir/build.ninja" ]; then
  expect="only what changed since the last build is compiled"
else
  expect="a first build takes about 6 minutes on 2 cores"
fi
echo "==> Building the module and the C++ tests in $build_dir ($expect),"
echo "    then installing the module into $("$python" -c 'import sys; print(sys.prefix)')"

start=$SECONDS
elapsed() { printf '%d min %02d s' $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)); }

# Reads pip's verbose output: keeps all of it in the log, shows the rest as
# the build goes.
show_progress() {
  local line shown=-1 done total pct
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\ *\[([0-9]+)/([0-9]+)\]\  ]]; then
      done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      [ "$done" -gt 0 ] || continue
      pct=$((done * 100 / total / 5 * 5))
      if [ "$pct" -gt "$shown" ]; then
        shown=$pct
        printf '    compiled %3d %% (%d of %d steps, %s)\n' "$pct" "$done" "$total" "$(elapsed)"
      fi
    elif [[ $line =~ (warning|error): ]]; then
      printf '    %s\n' "${line#"${line%%[![:space:]]*}"}"
    elif [[ $line =~ ^\ *\*\*\*\ Installing ]]; then
      printf '    compiled after %s; installing\n' "$(elapsed)"
    elif [[ $line =~ ^\ *\*\*\*\ (Configuring|Building) ]]; then
      printf '    %s\n' "${line#*\*\*\* }"
    fi
  done
}

: >"$log"
if ! "$python" -m pip install -v --no-build-isolation --disable-pip-version-check --root-user-action=ignore \
    --config-settings=build-dir="$build_dir" --config-settings=cmake.define.HFL_BUILD_TESTS=ON . 2>&1 | show_progress; then
  echo "==> The build or the installation failed after $(elapsed). The end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
version=$("$python" -c 'import HalcyonForgeLib as m; print(m.__version__)')
echo "==> Installed HalcyonForgeLib $version after $(elapsed)"
