"""Fixtures shared by the Python tests."""
import pytest

import HalcyonForgeLib as hfl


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
