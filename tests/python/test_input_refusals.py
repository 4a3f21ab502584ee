"""Input that one method refused and another took: parameter names that read
as numbers. Each is refused with a clear error and leaves the circuit as it
was."""

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from phase_table import RX, RY, apply, state_of


def unchanged(qc):
    """A fingerprint of everything a refused call could have touched."""
    return qc.size(), qc.qasm3(), qc.num_parameters


# ---- parameter names ------------------------------------------------------------


@pytest.mark.parametrize("name", ["2", "0.5", "1e-3", "-1", "+3", ".5", "0x10", "1e-400"])
def test_a_parameter_name_that_reads_as_a_number_is_refused(name):
    with pytest.raises(ValueError, match="reads as a number"):
        hfl.Parameter(name)


@pytest.mark.parametrize("name", ["1abc", "2theta", " 2", "2 ", "inf", "nan", "information", "nano", "1e999"])
def test_a_name_that_only_begins_like_a_number_is_a_name_everywhere(name):
    qc = hfl.QuantumCircuit(1, 1)
    qc.rx(hfl.Parameter(name), 0)
    qc.ry(0.5, 0)
    assert qc.num_parameters == 1
    with pytest.raises(RuntimeError, match="cannot express the unbound parameter"):
        qc.qasm()
    text = qc.qasm3()
    assert "input float[64] " in text and "rx(1" not in text and "rx(2" not in text
    with pytest.raises(RuntimeError, match="parameterized"):
        hfl.BackendV2().run(qc, shots=1)
    with pytest.raises(RuntimeError, match="Parameter not found for gate: RX"):
        qc.assign_parameters({})
    bound = qc.assign_parameters({name: 0.25})
    expected = apply(apply(np.eye(2, dtype=complex), RX(0.25), [0], 1), RY(0.5), [0], 1)[:, 0]
    assert np.allclose(state_of(bound), expected, atol=1e-9)
    assert bound.num_parameters == 0 and "rx(" in bound.qasm()


def test_parameters_of_one_name_are_one_parameter_and_number_texts_stand_for_themselves():
    qc = hfl.QuantumCircuit(2, 2)
    qc.rx(hfl.Parameter("t"), 0)
    qc.ry(hfl.Parameter("t"), 1)
    qc.mcp(hfl.Parameter("t"), [0], 1)
    assert qc.num_parameters == 1
    # The records' number texts (the steps' control counts and signs) never take a binding.
    bound = qc.assign_parameters({"t": 0.3, "1": 5.0, "-1": 7.0, "unused": 1.0})
    reference = hfl.QuantumCircuit(2, 2)
    reference.rx(0.3, 0)
    reference.ry(0.3, 1)
    reference.mcp(0.3, [0], 1)
    assert np.allclose(state_of(bound), state_of(reference), atol=1e-9)
