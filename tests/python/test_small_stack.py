"""Every public call of a result, a circuit and a job, runs (synchronous,
queued, of a file), loads and a state file's save and restore, made
on a Python thread started after threading.stack_size(32768), in both
precisions (small_stack_calls.py lists the calls and holds the child that
runs them). The state vector read there ended the process with SIGSEGV
in either precision, and so did the density matrix and data() in double
precision: the engine's matrix products put their packing blocks, up to
128 kB, on the caller's stack. The values read are checked against the
dense state computed here with numpy."""
import collections
import json
import math
import pickle
import subprocess
import sys

import numpy as np
import pytest

import HalcyonForgeLib as hfl
import small_stack_calls as calls
from qasm_reference import Dense, U, X, Y, Z, controlled

TOLERANCE = {"double": 1e-10, "single": 1e-4}


def angles(n, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, 2 * math.pi, size=(calls.LAYERS, n, 3)).tolist()


def dense_state(n, layer_angles):
    state = Dense(n)
    cx = controlled(X)
    for layer, row in enumerate(layer_angles):
        for k, (t, p, l) in enumerate(row):
            state.apply(U(t, p, l), [k])
        for k in range(layer % 2, n - 1, 2):
            state.apply(cx, [k, k + 1])
    return state.psi


def marginal(psi, qubits):
    """Bit i of the index is the i-th listed qubit."""
    probabilities = np.abs(psi) ** 2
    out = np.zeros(2 ** len(qubits))
    for index, p in enumerate(probabilities):
        out[sum(((index >> q) & 1) << i for i, q in enumerate(qubits))] += p
    return out


def pauli_value(psi, letters, qubits):
    n = int(math.log2(len(psi)))
    state = Dense(n)
    state.psi = psi.copy()
    for letter, q in zip(reversed(letters), qubits):
        state.apply({"X": X, "Y": Y, "Z": Z}[letter], [q])
    return np.vdot(psi, state.psi)


def basis(index, n):
    vector = np.zeros(2**n)
    vector[index] = 1
    return vector


def covered(table):
    return {name for _, name, _ in table}


def test_every_public_call_is_in_a_table_or_skipped_with_a_reason():
    # The call lists are built from stand-ins: what matters is the names.
    stand_ins = collections.defaultdict(lambda: None, workdir="")
    for cls, table, skipped in [(hfl.Result, calls.result_calls(stand_ins), calls.RESULT_SKIPPED),
                                (hfl.QuantumCircuit, calls.circuit_calls(stand_ins), calls.CIRCUIT_SKIPPED),
                                (hfl.JobV1, calls.job_calls(stand_ins), calls.JOB_SKIPPED)]:
        public = {name for name in dir(cls) if not name.startswith("_")}
        named = covered(table) | set(skipped)
        assert public - named == set(), (cls.__name__, "calls in no table", sorted(public - named))
        assert {name for name in named if not name.startswith("_")} - public == set(), (cls.__name__, "no such call")
        assert all(skipped.values()), (cls.__name__, "skipped without a reason")


@pytest.mark.parametrize("precision", ["double", "single"])
def test_every_call_works_on_a_thread_of_the_smallest_stack(tmp_path, precision):
    # Seeds whose runs cut nothing in either precision.
    orders = {"precision": precision, "angles": angles(calls.QUBITS, 54),
              "small angles": angles(calls.SMALL_QUBITS, 16), "workdir": str(tmp_path),
              "out": str(tmp_path / "outcomes.pickle")}
    child = subprocess.run([sys.executable, "-c", calls.CHILD], input=json.dumps(orders), capture_output=True,
                           text=True, timeout=600)
    called = [line for line in child.stderr.splitlines() if line.startswith("calling ")]
    assert child.returncode == 0, (child.returncode, called[-1:], child.stderr[-3000:])
    with open(orders["out"], "rb") as f:
        outcomes = pickle.load(f)

    raised = {label: o[1:] for label, o in outcomes.items() if o[0] == "raised"}
    assert raised == calls.REFUSED
    value = {label: o[1] for label, o in outcomes.items() if o[0] == "value"}
    assert value["warnings"] == []  # no cut: every value below is exact to rounding

    tol = TOLERANCE[precision]
    psi = dense_state(calls.QUBITS, orders["angles"])
    small = dense_state(calls.SMALL_QUBITS, orders["small angles"])

    def close(a, b):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and np.max(np.abs(a - b)) < tol

    # Read-outs of the state.
    assert close(value["get_statevector"], psi)
    assert close(value["get_probabilities"], np.abs(psi) ** 2)
    for qubits in calls.MARGINALS:
        assert close(value[f"get_probabilities(qubits_list={qubits})"], marginal(psi, qubits)), qubits
    assert abs(value["get_pauliexpectationvalue"] - pauli_value(psi, *calls.PAULI)) < tol
    assert abs(value["get_fidelity"] - abs(psi[0]) ** 2) < tol
    assert value["get_peakmemorysize"] > 0
    assert close(value["get_densitymatrix"], np.outer(small, small.conj()))
    data = value["data"]
    assert close([complex(*pair) for pair in data["statevector"]], small)
    assert close(data["probabilities"], np.abs(small) ** 2)
    assert close(data["densitymatrix"], np.outer(small, small.conj()))

    # Read-outs of the shots: every measured string is a basis state of psi,
    # with the amplitude psi gives it, and the last shot's state is that string.
    counts, memory = value["get_counts"], value["get_memory"]
    assert len(memory) == calls.SHOTS and collections.Counter(memory) == counts
    assert close(value["get_amplitude"], [psi[int(key, 2)] for key in counts])
    last = int(memory[-1], 2)
    assert value["get_classicalregister"] == memory[-1]
    assert close(np.abs(value["measured get_statevector"]), basis(last, calls.QUBITS))
    assert sum(value["many get_counts"].values()) == 200
    assert "results" in value["to_dict"]

    # Runs, loads and state files reach the same state.
    for label in ["run, max_threads=1", "run, async", "run of a qasm3 file", "run of copy", "qasm2().loads",
                  "OpenQASM().loads", "OpenQASM().load", "restored"]:
        assert close(value[label], psi), label
    assert close(value["run of compose with the inverse"], basis(0, calls.QUBITS))
    reversed_index = [int(format(i, f"0{calls.QUBITS}b")[::-1], 2) for i in range(2**calls.QUBITS)]
    assert close(value["run of reverse_bits"], psi[reversed_index])
    saved_last = int(value["saved measured get_memory"][-1], 2)
    assert close(np.abs(value["restored measured"]), basis(saved_last, calls.QUBITS))

    # Circuit calls: a few numbers that follow from the brickwork.
    gates = calls.LAYERS * calls.QUBITS + sum(len(range(layer % 2, calls.QUBITS - 1, 2))
                                              for layer in range(calls.LAYERS))
    assert value["size"] == gates and value["copy"] == gates and value["inverse"] == gates
    assert value["from_qasm_str"] == gates and value["from_qasm_file"] == gates
    assert value["repeat"] == 2 * gates
    assert value["depth"] == 2 * calls.LAYERS and value["width"] == 2 * calls.QUBITS
    assert value["control"] == calls.QUBITS + 1
    assert value["qasm"].startswith("OPENQASM 2.0;") and "OPENQASM 3;" in value["qasm3"]
    assert value["draw to a file"] and value["qasm to a file"]
