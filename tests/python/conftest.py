"""Fixtures shared by the Python tests."""
import signal

import pytest

import HalcyonForgeLib as hfl

# A shell that starts the suite in the background (`make test &`, nohup) hands
# it SIGINT ignored, and Python then leaves Ctrl-C ignored too: the tests that
# interrupt runs with SIGINT, here and in the processes they start, need it
# delivered as KeyboardInterrupt.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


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
