# Two entry points: `make demo` (set up, build, install, run the examples) and
# `make test` (set up, build, install, run every C++ and Python test). Each step
# says what it does and about how long it takes.
PYTHON ?= python3
BUILD_DIR := build/skb
# JOBS=n runs at most n compile jobs in every build below (cmake --build reads
# CMAKE_BUILD_PARALLEL_LEVEL, also under pip); unset, the module's build takes
# every core. The tests run as many at once: ctest's tests, pytest's workers
# (pytest-xdist), and the child processes that a Python test that has the
# machine to itself starts side by side (HFL_TEST_JOBS; a worker's tests take
# their share of it, see tests/python/conftest.py).
ifdef JOBS
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
endif
TEST_JOBS := $(or $(JOBS),$(shell nproc 2>/dev/null),2)

# AddressSanitizer and ThreadSanitizer reserve terabytes of address space at
# start, which no address-space limit (`ulimit -v`) leaves them: the targets
# that run them stop at once under one, saying so.
ADDRESS_SPACE_LIMIT = limit=$$(ulimit -v); [ "$$limit" = unlimited ] || limit="$$limit kB"
refuse_under_limit = @$(ADDRESS_SPACE_LIMIT); if [ "$$limit" != unlimited ]; then echo "make $@: $(1) cannot \
  start under the address-space limit in force (ulimit -v: $$limit); run it from a shell without one" >&2; exit 1; fi

.PHONY: deps install demo test fuzz programs sanitize sanitize-module tsan clean

# DEPS_CHECKED=1 skips the check when a make of this file has just made it.
deps:
ifndef DEPS_CHECKED
	@PYTHON="$(PYTHON)" bash scripts/install-deps.sh
endif

install: deps
	@PYTHON="$(PYTHON)" bash scripts/install-module.sh $(BUILD_DIR)

demo: install
	@echo "==> Running every example in examples/ (a few seconds)"
	@for f in examples/*.py; do echo "== $$f"; $(PYTHON) $$f || exit 1; done

# After the suites, the state-file tests (damaged and hostile files) once more in a
# Debug build with assertions, under AddressSanitizer and UndefinedBehaviorSanitizer;
# under an address-space limit, where AddressSanitizer cannot start, that stage
# is left out with a line that says why.
test: install
	@echo "==> C++ tests (ctest, under a minute, $(TEST_JOBS) at a time)"
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(TEST_JOBS)
	@echo "==> Python tests (pytest, $(TEST_JOBS) at a time), then those that take the machine for themselves (marked alone:"
	@echo "    their own children side by side, forks, or what a process gives back) one at a time; 3 minutes on 8 idle cores, 5 on 8 busy ones"
	cd tests/python && HFL_TEST_JOBS=$(TEST_JOBS) $(PYTHON) -m pytest -q -p no:cacheprovider -n $(TEST_JOBS) --dist worksteal \
	  -m "not alone" .
	cd tests/python && HFL_TEST_JOBS=$(TEST_JOBS) $(PYTHON) -m pytest -q -p no:cacheprovider -m alone .
	@$(ADDRESS_SPACE_LIMIT); if [ "$$limit" != unlimited ]; then \
	  echo "==> State-file tests under AddressSanitizer: skipped, as it cannot start under the address-space limit" \
	    "in force (ulimit -v: $$limit); make sanitize runs them from a shell without one"; \
	else \
	  echo "==> State-file tests under AddressSanitizer and UndefinedBehaviorSanitizer: a Debug build of"; \
	  echo "    the library and its execution tests in build/asan (about 6 minutes on 2 cores the first time), then ctest"; \
	  $(MAKE) --no-print-directory sanitize DEPS_CHECKED=1 SAN_JOBS=$(TEST_JOBS) SAN_TARGETS=test_execution \
	    SAN_TESTS='StateFile|EnginePayload'; \
	fi

# The OpenQASM 2.0 loader and the OpenQASM 3 interpreter under libFuzzer (clang,
# address and undefined-behaviour sanitizers) for FUZZ_SECONDS each, seeded from
# the QASM files of the tests and tests/fuzz/seeds (runaway shapes the bounds
# must end); new inputs it finds are kept in build/fuzz/corpus and corpus3.
# A load needs 16 MB of stack in a sanitized build and runs on a thread of its
# own where its caller has less: the fuzzers' main thread is given 64 MB, so
# that each input is loaded in place (a thread per load ran a third as many).
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
fuzz:
	$(call refuse_under_limit,AddressSanitizer)
	bash scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHFL_BUILD_FUZZ=ON -DHFL_BUILD_MODULE=OFF -DHFL_BUILD_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_DIR) --target fuzz_qasm2
	mkdir -p $(FUZZ_DIR)/corpus
	ulimit -s 65536 2>/dev/null; $(FUZZ_DIR)/fuzz_qasm2 -max_total_time=$(FUZZ_SECONDS) -seed=20261212 -max_len=8192 -timeout=20 \
	  -rss_limit_mb=3072 -print_final_stats=1 $(FUZZ_DIR)/corpus \
	  tests/data/qasm2/statements tests/data/qasm2/mqt_bench tests/cpp/text/qasm_golden tests/fuzz/seeds/qasm2
	cmake --build $(FUZZ_DIR) --target fuzz_qasm3
	mkdir -p $(FUZZ_DIR)/corpus3
	ulimit -s 65536 2>/dev/null; $(FUZZ_DIR)/fuzz_qasm3 -max_total_time=$(FUZZ_SECONDS) -seed=20261212 -max_len=8192 -timeout=20 \
	  -rss_limit_mb=3072 -print_final_stats=1 $(FUZZ_DIR)/corpus3 tests/data/qasm3 tests/fuzz/seeds/qasm3

# Generated OpenQASM 3 programs (tests/python/program_generator.py) on every road
# of the installed module, each against the outcome the generator works out with
# its own interpreter: PROGRAM_SEEDS seeds from PROGRAM_START, $(TEST_JOBS) processes
# (10,000 take about 15 s on 8 cores). Prints how many agreed, the refusals by
# report code and the first disagreements with their seed and program.
PROGRAM_SEEDS ?= 10000
PROGRAM_START ?= 0
programs:
	$(PYTHON) tests/python/program_generator.py --seeds $(PROGRAM_SEEDS) --start $(PROGRAM_START) --jobs $(TEST_JOBS)

# The C++ tests in a Debug build (Eigen's and our assertions on) under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run. SAN_TARGETS and SAN_TESTS narrow it (CI runs the state files).
SAN_JOBS ?= $(or $(JOBS),2)
SAN_TARGETS ?= all
SAN_TESTS ?= .
# Alignment is left out: Eigen's SSE kernels for complex<float> load float
# pairs through a `const double*` (_mm_load_sd) on purpose.
SANITIZE_FLAGS := -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=alignment \
  -fno-sanitize-recover=all
sanitize: deps
	$(call refuse_under_limit,AddressSanitizer)
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHFL_BUILD_MODULE=OFF -DHFL_BUILD_TESTS=ON \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build/asan -j $(SAN_JOBS) --target $(SAN_TARGETS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(SAN_JOBS) -R "$(SAN_TESTS)"

# The Python module itself under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Python tests that end interpreters with threads still running (the
# exit tests) against it, in an interpreter with the sanitizers' runtimes
# preloaded (on demand; not in CI). The instrumented module is imported from
# build/asan-module ahead of the installed one; the tests' child interpreters
# inherit the same environment. SAN_PYTESTS narrows or widens the selection.
SAN_PYTESTS ?= test_robustness.py -k exit
SAN_RUNTIMES = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)
sanitize-module: deps
	$(call refuse_under_limit,AddressSanitizer)
	cmake -S . -B build/asan-module -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHFL_BUILD_MODULE=ON -DHFL_BUILD_TESTS=OFF \
	  -DPython_EXECUTABLE=$$($(PYTHON) -c 'import sys; print(sys.executable)') \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build/asan-module -j $(SAN_JOBS) --target HalcyonForgeLib
	cd tests/python && PYTHONPATH=$(CURDIR)/build/asan-module LD_PRELOAD="$(SAN_RUNTIMES)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(PYTHON) -m pytest -q -p no:cacheprovider $(SAN_PYTESTS)

# The C++ tests under ThreadSanitizer (too slow for CI; run on demand). The
# OpenMP runtime is not built for TSan: LLVM's Archer tool (beside libomp)
# supplies its synchronisation, and tests/tsan.supp holds what it cannot.
TSAN_FLAGS := -O1 -g -fno-omit-frame-pointer -fsanitize=thread
LLVM_LIBDIR = $(shell llvm-config --libdir 2>/dev/null || echo /usr/lib/llvm-14/lib)
tsan: deps
	$(call refuse_under_limit,ThreadSanitizer)
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHFL_BUILD_MODULE=OFF -DHFL_BUILD_TESTS=ON \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build/tsan -j $(SAN_JOBS) --target $(SAN_TARGETS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  OMP_TOOL_LIBRARIES=$(LLVM_LIBDIR)/libarcher.so \
	  ctest --test-dir build/tsan --output-on-failure -j $(SAN_JOBS) -R "$(SAN_TESTS)"

clean:
	rm -rf build
