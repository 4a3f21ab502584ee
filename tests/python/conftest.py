"""Fixtures shared by the Python tests."""
import os
import signal

import pytest

# HFL_TEST_JOBS (else the processors this process may use) is how many child
# processes a test runs side by side. Under pytest-xdist each of the workers
# runs a test of its own meanwhile: a worker's tests take their share, so
# that the children of all of them together fit the processors, and so does
# numpy's OpenBLAS pool in the worker, whose threads wait for one another at
# every step: a pool larger than the processors left to it made a worker's
# tests several times slower. It is sized at import, from OMP_NUM_THREADS
# (unless the user set it); the variable is then taken back, so that the
# tests' own child processes start as a user's would. (The engine's threads
# follow the processors and each run's thread count, whatever the variable
# says; they sleep while no layer needs them.)
_workers = int(os.environ.get("PYTEST_XDIST_WORKER_COUNT") or 1)
_pools_sized_here = False
if _workers > 1:
    _jobs = int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0)))
    os.environ["HFL_TEST_JOBS"] = str(max(_jobs // _workers, 1))
    if "OMP_NUM_THREADS" not in os.environ:
        os.environ["OMP_NUM_THREADS"] = os.environ["HFL_TEST_JOBS"]
        _pools_sized_here = True

import HalcyonForgeLib as hfl  # noqa: E402
import numpy  # noqa: E402,F401

if _pools_sized_here:
    del os.environ["OMP_NUM_THREADS"]

# A shell that starts the suite in the background (`make test &`, nohup) hands
# it SIGINT ignored, and Python then leaves Ctrl-C ignored too: the tests that
# interrupt runs with SIGINT, here and in the processes they start, need it
# delivered as KeyboardInterrupt.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "alone: the test takes the machine for itself: it starts its own children side by side, as many as "
        "HFL_TEST_JOBS, forks a busy process, or measures what a process gives back; `make test` runs these one at a "
        "time after the others, which run side by side (pytest -m alone / -m 'not alone')")


@pytest.fixture
def backend():
    return hfl.BackendV2()


@pytest.fixture(autouse=True)
def single_precision_afterwards():
    """The precision of a run (or of a provider's backend) is process-wide:
    every test leaves the load-time choice, single precision, behind."""
    yield
    hfl.HalcyonForgeProvider().get_backend(precision="single")


@pytest.fixture(params=["single", "double"])
def precision(request):
    """Runs a test once with each process-wide precision, chosen the way a
    user chooses it: through the provider's backend lookup."""
    hfl.HalcyonForgeProvider().get_backend(precision=request.param)
    yield request.param
