"""OpenQASM export of circuits at the edges of size: composites nested as
deep as the API lets them and classical bits at the loaders' bounds, whose
texts load again (or are refused by the writer), and long circuits, whose text
is made and written while other Python threads run. States are compared with
numpy."""
import math
import threading

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_execution import GATES, Dense, build
from threads_meanwhile import lets_other_threads_run


# ---------------------------------------------------------------------------
# Every circuit the API makes writes a text that the loaders load again.

NEST_BASE = [("h", [], [0]), ("cx", [], [0, 1]), ("ry", [0.3], [2]), ("rzz", [0.7], [1, 2]), ("t", [], [1]),
             ("crx", [0.4], [2, 0])]


# control takes no rzz.
CONTROLLABLE_BASE = [op for op in NEST_BASE if op[0] != "rzz"]


def base_unitary(ops):
    """The unitary of the ops on three qubits, with numpy (qubit 0 the lowest bit)."""
    columns = []
    for k in range(8):
        ref = Dense(3)
        ref.psi = np.eye(8, dtype=complex)[k]
        for name, angles, qubits in ops:
            arity, _, matrix = GATES[name]
            (ref.one if arity == 1 else ref.two)(matrix(*angles), *qubits)
        columns.append(ref.psi)
    return np.array(columns).T


def wrapped(inner, how, extra=None):
    outer = hfl.QuantumCircuit(inner.num_qubits, inner.num_clbits)
    qubits, clbits = list(range(inner.num_qubits)), list(range(inner.num_clbits))
    if how == "to_gate":
        outer.append(inner.to_gate(), qubits)
    elif how == "compose":
        outer.compose(inner, qubits, clbits, inplace=True)
    else:
        outer.append(inner, qubits, clbits)
    if extra is not None:
        outer.append(extra, qubits)
    return outer


def nests():
    """(name, circuit, its state with numpy): the base nested as deep as
    composites may nest (200) by each way of making a composite, controlled,
    and with an inverted composite appended at every level."""
    base, _ = build(NEST_BASE, 3, 0)
    unitary = base_unitary(NEST_BASE)
    start = np.eye(8, dtype=complex)[0]
    made = []
    for how in ("append", "to_gate", "compose"):
        qc = base
        for _ in range(200):
            qc = wrapped(qc, how)
        made.append((how, qc, unitary @ start))
    inverse = base.inverse()
    qc = base
    for _ in range(100):
        qc = wrapped(qc, "append", inverse)
    made.append(("inverted", qc, np.linalg.matrix_power(unitary.conj().T, 99) @ start))
    # The nest controlled by qubit 0 in |+>: one level more.
    qc, _ = build(CONTROLLABLE_BASE, 3, 0)
    unitary = base_unitary(CONTROLLABLE_BASE)
    for _ in range(198):
        qc = wrapped(qc, "append")
    controlled = qc.control(1)
    prepared = hfl.QuantumCircuit(controlled.num_qubits, controlled.num_clbits)
    prepared.h(0)
    prepared.compose(controlled, list(range(4)), list(range(controlled.num_clbits)), inplace=True)
    target = unitary @ start
    expected = np.zeros(16, dtype=complex)
    expected[0] = 1 / math.sqrt(2)
    expected[1::2] = target / math.sqrt(2)
    made.append(("controlled", prepared, expected))
    return made


def reloaded_states(where):
    backend = hfl.BackendV2()
    states = {}

    def work():
        for name, qc, expected in nests():
            for method in ("qasm", "qasm3"):
                again = hfl.QuantumCircuit.from_qasm_str(getattr(qc, method)())
                states[name, method] = (backend.run(again, shots=1, precision="double").result().get_statevector(),
                                        expected)

    if where == "main":
        work()
    else:
        previous = threading.stack_size(32768)
        try:
            thread = threading.Thread(target=work)
            thread.start()
            thread.join()
        finally:
            threading.stack_size(previous)
    return states


# The OpenQASM 3 loader takes as many nested gate calls as a nest of
# composites may need: a nest 200 deep needs a definition per level beside
# those of the library gates (rzz).
@pytest.mark.parametrize("where", ["main", "small thread"])
def test_composites_nested_to_the_bound_load_again_from_both_texts(where):
    states = reloaded_states(where)
    assert len(states) == 10
    for key, (state, expected) in states.items():
        assert np.allclose(state, expected, rtol=0, atol=1e-9), key


def test_classical_bits_past_a_dialects_bound_are_refused_by_its_writer():
    # OpenQASM 2.0 bounds the classical bits of a program, OpenQASM 3 those
    # of a register; at the bound both texts load again.
    at_bound = hfl.QuantumCircuit(1, 2**20)
    for method in ("qasm", "qasm3"):
        assert hfl.QuantumCircuit.from_qasm_str(getattr(at_bound, method)()).num_clbits == 2**20
    split = hfl.QuantumCircuit(1, 0)
    split.AddClBits(2**20, "a")
    split.AddClBits(1, "b")
    with pytest.raises(RuntimeError) as error:
        split.qasm()
    assert str(error.value) == ("Unable to write the circuit as OpenQASM 2.0: it has 1048577 classical bits, and an "
                                "OpenQASM 2.0 program holds at most 1048576; use qasm3().")
    assert hfl.QuantumCircuit.from_qasm_str(split.qasm3()).num_clbits == 2**20 + 1
    wide = hfl.QuantumCircuit(1, 2**20 + 1)
    with pytest.raises(RuntimeError) as error:
        wide.qasm()
    assert str(error.value) == ("Unable to write the circuit as OpenQASM 2.0: it has 1048577 classical bits, and an "
                                "OpenQASM 2.0 program holds at most 1048576.")
    with pytest.raises(RuntimeError) as error:
        wide.qasm3()
    assert str(error.value) == ("Unable to write the circuit as OpenQASM 3: its classical register meas has 1048577 "
                                "bits, and an OpenQASM 3 bit register holds at most 1048576.")


def test_conditions_on_a_register_at_the_bound_load_again():
    """qasm3() writes one condition for each gate; a condition on a whole
    register of 2^20 bits costs the load its words, so 512 of them load in
    a fraction of the step bound. The load decides each on the register's
    value (all zero), keeping the gates whose condition holds."""
    c = hfl.ClassicalRegister(2**20, "c")
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), c)
    for k in range(512):
        qc.x(k % 2).c_if(c, k % 3)
    text = qc.qasm3()
    assert text.count("if (c == ") == 512
    again = hfl.QuantumCircuit.from_qasm_str(text).qasm3()
    assert again.split("// Instructions\n", 1)[1].splitlines() == [f"x q[{k % 2}];" for k in range(0, 512, 3)]


# ---------------------------------------------------------------------------
# The writers make and write the text without the interpreter lock.

def long_circuit(pairs=50_000):
    qc = hfl.QuantumCircuit(4, 4)
    for _ in range(pairs):
        qc.cx(0, 1)
        qc.rz(0.5, 1)
    return qc


@pytest.mark.parametrize("method", ["qasm", "qasm3"])
@pytest.mark.parametrize("to_file", [False, True], ids=["text", "file"])
def test_the_writers_let_other_python_threads_run(tmp_path, method, to_file):
    qc = long_circuit()
    path = str(tmp_path / "out.qasm") if to_file else ""
    assert lets_other_threads_run(lambda: getattr(qc, method)(filename=path))
    if to_file:
        assert (tmp_path / "out.qasm").read_text() == getattr(qc, method)()


def test_a_circuit_changed_by_another_thread_while_it_is_written_gives_a_whole_text():
    # The text is made from a copy taken at the call: another thread that
    # changes the circuit meanwhile (the writer makes the text without the
    # lock) changes a later text only.
    qc = long_circuit(20_000)
    before = qc.qasm3()
    done = threading.Event()

    def change():
        for _ in range(100_000):
            if done.is_set():
                break
            qc.h(2)

    thread = threading.Thread(target=change)
    thread.start()
    try:
        texts = [qc.qasm3() for _ in range(5)]
    finally:
        done.set()
        thread.join()
    for text in texts:
        lines = text.split("\n// Instructions\n")[1].splitlines()
        assert lines[:40000] == before.split("\n// Instructions\n")[1].splitlines()
        assert set(lines[40000:]) <= {"h q[2];"}
