# Two entry points: `make demo` (set up, build, install, run the examples) and
# `make test` (set up, build, install, run every C++ and Python test).
PYTHON ?= python3
BUILD_DIR := build/skb

.PHONY: deps install demo test clean

deps:
	bash scripts/install-deps.sh

# One CMake build serves both the installed module and the C++ tests (which a
# plain `pip install .` leaves out).
install: deps
	$(PYTHON) -m pip install --no-build-isolation --disable-pip-version-check -q \
	  -Cbuild-dir=$(BUILD_DIR) -Ccmake.define.HFL_BUILD_TESTS=ON .

demo: install
	@for f in examples/*.py; do echo "== $$f"; $(PYTHON) $$f || exit 1; done

test: install
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j4
	cd tests/python && $(PYTHON) -m pytest -q -p no:cacheprovider .

clean:
	rm -rf build
