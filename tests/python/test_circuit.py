"""QuantumCircuit construction, members, properties and queries from Python."""
import gc
import re

import pytest

import HalcyonForgeLib as hfl
from HalcyonForgeLib import AncillaRegister, ClassicalRegister, QuantumCircuit, QuantumRegister

NOTICE = (
    "You are using a function call which currently creates an equivalent number of classical bits as that of "
    "the qubits.\n"
    "This functionality will be removed in an upcoming version. You have to explicity create the number of "
    "classical bits required.\n"
    "Example:\nnum_qubits = 5\nnum_clbits = 4\nqc = QuantumCircuit(num_qubits, num_clbits, name=\"myCircuit\")\n"
)


def counter():
    return QuantumCircuit(1, 0, "probe").cls_instances()


# ---- constructors ------------------------------------------------------------------------------


def test_counts_form(capsys):
    before = counter()
    qc = QuantumCircuit(2, 2)
    assert qc.name == f"circuit_{before}"
    assert counter() == before + 1
    assert (qc.num_qubits, qc.num_ancillas, qc.num_clbits) == (2, 0, 2)
    assert qc.qubits == [0, 1] and qc.clbits == [0, 1] and qc.ancillas == []
    assert (qc.instances, qc.header, qc.prefix, qc.global_phase) == (153, "OPENQASM 2.0;", "circuit", 0.0)
    assert qc.cls_prefix() == "circuit_"
    assert capsys.readouterr().out == ""


def test_named_circuit_leaves_the_counter():
    before = counter()
    qc = QuantumCircuit(3, 1, "mine", 0.5, {"k": 1})
    assert (qc.name, qc.global_phase) == ("mine", 0.5)
    assert counter() == before
    qc = QuantumCircuit(num_qubits=2, num_cbits=1, name="kw", global_phase=1.0, metadata={})
    assert qc.name == "kw"


@pytest.mark.parametrize("n", [0, 1001, 5000])
def test_counts_form_refuses_qubit_counts_outside_1_to_1000(n):
    with pytest.raises(ValueError, match=r"^Invalid number of qubits passed\.$"):
        QuantumCircuit(n, 1)


def test_counts_form_without_classical_bits(capsys):
    qc = QuantumCircuit(4, 0)
    assert qc.num_clbits == 0 and qc.clbits == []
    assert qc.width() == 4
    assert capsys.readouterr().out == ""


def test_qubit_count_form_prints_the_notice(capsys):
    qc = QuantumCircuit(3)
    assert (qc.num_qubits, qc.num_clbits) == (3, 3)
    assert capsys.readouterr().out == NOTICE


@pytest.mark.parametrize("n", [0, 2000])
def test_qubit_count_form_falls_back_to_1000(n, capsys):
    qc = QuantumCircuit(n, name="big")
    assert (qc.num_qubits, qc.num_clbits, qc.name) == (1000, 1000, "big")
    assert capsys.readouterr().out == NOTICE


def test_register_form_writes_the_layout_back(capsys):
    q0, q1, anc = QuantumRegister(2), QuantumRegister(3), AncillaRegister(1)
    qc = QuantumCircuit(q0, q1, anc)
    assert [r.name() for r in (q0, q1, anc)] == ["q", "q1", "a"]
    assert (q0[0], q1[0], anc[0]) == (0, 2, 5)
    assert (qc.num_qubits, qc.num_ancillas, qc.num_clbits) == (5, 1, 6)
    assert qc.qubits == [0, 1, 2, 3, 4] and qc.ancillas == [5]
    assert qc.width() == 12
    assert capsys.readouterr().out == NOTICE


def test_register_form_with_classical_register(capsys):
    q, c = QuantumRegister(2, "data"), ClassicalRegister(3, "out")
    qc = QuantumCircuit(c, q, name="regs")
    assert (q[0], c[0]) == (0, 0)
    assert (q.name(), c.name()) == ("data", "out")
    assert (qc.num_qubits, qc.num_clbits, qc.name) == (2, 3, "regs")
    assert capsys.readouterr().out == ""


def test_register_passed_to_a_second_circuit_is_laid_out_again():
    q = QuantumRegister(2, "x")
    QuantumCircuit(QuantumRegister(3, "y"), q, ClassicalRegister(1))
    assert q[0] == 3
    QuantumCircuit(q, ClassicalRegister(1))
    assert q[0] == 0


def test_register_form_without_registers(capsys):
    qc = QuantumCircuit()
    assert (qc.num_qubits, qc.num_clbits, qc.width(), qc.depth()) == (0, 0, 0, 0)
    assert capsys.readouterr().out == NOTICE


def test_register_form_refuses_duplicate_names():
    with pytest.raises(RuntimeError, match=r"^x Register name already defined\.$"):
        QuantumCircuit(QuantumRegister(1, "x"), ClassicalRegister(1, "x"))


def test_generated_names_do_not_clash_with_given_names():
    q, anc = QuantumRegister(1, "a"), AncillaRegister(1)
    QuantumCircuit(q, anc, ClassicalRegister(1))
    assert (q.name(), anc.name()) == ("a", "a1")
    first, named = QuantumRegister(1), QuantumRegister(1, "q")
    QuantumCircuit(first, named, ClassicalRegister(1))
    assert (first.name(), named.name()) == ("q1", "q")


def test_register_form_refuses_more_than_1000_qubits():
    with pytest.raises(ValueError, match=r"^Invalid number of qubits passed\.$"):
        QuantumCircuit(QuantumRegister(600), AncillaRegister(401))


@pytest.mark.parametrize(
    "args",
    [
        ("file.hfl",),
        (1.5,),
        (-1,),
        (2, 2, "name", 1),
        (QuantumRegister(1), 3),
        (QuantumRegister(1), "named"),
        (None,),
    ],
)
def test_register_form_refuses_other_arguments(args):
    with pytest.raises(ValueError, match=r"^Invalid argument passed to constructor\.$"):
        QuantumCircuit(*args)


def test_float_phase_after_positional_name():
    qc = QuantumCircuit(2, 2, "name", 1.0)
    assert (qc.name, qc.global_phase) == ("name", 1.0)
    assert QuantumCircuit(2, name="n", global_phase=2).global_phase == 2.0


@pytest.mark.parametrize(
    "kwargs",
    [
        {"num_qubits": -1, "num_cbits": 1},
        {"num_qubits": 2, "num_cbits": 1, "metadata": 5},
        {"qubits": 2},
    ],
)
def test_no_constructor_matches(kwargs):
    with pytest.raises(TypeError):
        QuantumCircuit(**kwargs)


# ---- members and properties ------------------------------------------------------------------


@pytest.mark.parametrize(
    "member",
    ["num_qubits", "num_ancillas", "num_clbits", "header", "instances", "global_phase", "prefix", "name",
     "op_start_times", "ancillas", "clbits", "qubits", "layout", "num_parameters", "calibrations"],
)
def test_members_are_read_only(member):
    qc = QuantumCircuit(1, 1)
    getattr(qc, member)
    with pytest.raises(AttributeError):
        setattr(qc, member, 0)


def test_fixed_properties():
    qc = QuantumCircuit(2, 1)
    assert qc.layout is None
    assert qc.num_parameters == 0
    first, second = qc.calibrations, qc.calibrations
    assert first == {} and first is not second
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}", qc.op_start_times)


def test_no_dynamic_attributes():
    with pytest.raises(AttributeError):
        QuantumCircuit(1, 1).extra = 1


# ---- queries -----------------------------------------------------------------------------------


def test_queries_of_an_empty_circuit():
    qc = QuantumCircuit(3, 2)
    assert qc.depth() == 0
    assert qc.size() == 0
    assert qc.width() == 5
    assert qc.count_ops() == {}
    assert qc.GetCircuitComplexity() == 0
    # Three idle qubits are three separate factors; nothing has run on qubit 0.
    assert qc.num_unitary_factors() == 3
    assert qc.num_tensor_factors() == 3
    assert qc.qubit_end_time(0) == -1.0
    with pytest.raises(TypeError):
        qc.qubit_end_time()


def test_query_docstrings():
    docs = {
        "depth": "Obtains the depth of the circuit",
        "width": "Obtains the width of the circuit",
        "size": "Returns to the total number of gate operations in the circuit, excepting for barrier gates",
        "count_ops": "Provides a summary of all gate instructions",
        "cls_instances": "Obtain the number of instances of the quantum circuit",
        "cls_prefix": "The prefix text used in automatic creation of circuit names",
        "GetCircuitComplexity": "Returns a number proportional to the simulation complexity of the ciruit",
        "clear": "Deletes all quantum gates added to the circuit",
        "copy": "Creates a copy of the quantum circuit",
        "copy_empty_like": "Creates a copy of the quantum circuit, excluding the quantum gates",
        "AddClBits": "Adds classical Register Bits",
        "num_unitary_factors": "Returns the number of tensor factors in the unitary (quantum) part of the circuit.",
        "qubit_end_time": "Returns the stop time of the last non-delay instruction of the given qubit in milliseconds",
    }
    for member, doc in docs.items():
        assert getattr(QuantumCircuit, member).__doc__.rstrip().endswith(doc), member
    assert "(self: HalcyonForgeLib.QuantumCircuit, name: str = '') -> HalcyonForgeLib.QuantumCircuit" in (
        QuantumCircuit.copy.__doc__
    )
    assert "num_clbits: int, reg_name: str = ''" in QuantumCircuit.AddClBits.__doc__


# ---- AddClBits, copy, clear ----------------------------------------------------------------------


def test_add_clbits_extends_the_classical_layout():
    qc = QuantumCircuit(2, 2)
    qc.AddClBits(2)
    assert qc.num_clbits == 4 and qc.clbits == [0, 1, 2, 3]
    assert qc.width() == 6
    qc.AddClBits(num_clbits=1, reg_name="flags")
    assert qc.num_clbits == 5
    # The second register was named meas_2 by the layout, so that name is now taken.
    with pytest.raises(RuntimeError, match=r"^meas_2 Register name already defined\.$"):
        qc.AddClBits(1, "meas_2")


def test_add_clbits_refusals_leave_the_circuit_unchanged():
    qc = QuantumCircuit(2, 2)
    with pytest.raises(RuntimeError, match=r"^meas Register name already defined\.$"):
        qc.AddClBits(3, "meas")
    with pytest.raises(RuntimeError, match=r"^q Register name already defined\.$"):
        qc.AddClBits(3, "q")
    with pytest.raises(TypeError):
        qc.AddClBits(-1)
    with pytest.raises(ValueError):
        qc.AddClBits(2**31)
    assert (qc.num_clbits, qc.clbits, qc.width()) == (2, [0, 1], 4)
    qc.AddClBits(1, "later")
    assert qc.num_clbits == 3


def test_copy_and_copy_empty_like():
    qc = QuantumCircuit(2, 1, "src", 0.75)
    before = counter()
    dup = qc.copy()
    assert counter() == before + 1
    assert (dup.name, dup.global_phase, dup.num_qubits, dup.num_clbits) == ("src", 0.75, 2, 1)
    assert dup is not qc
    assert qc.copy("other").name == "other"
    empty = qc.copy_empty_like(name="e")
    assert (empty.name, empty.num_qubits, empty.size()) == ("e", 2, 0)
    assert qc.copy_empty_like().name == "src"


def test_clear_on_an_empty_circuit():
    qc = QuantumCircuit(1, 1)
    assert qc.clear() is None
    assert qc.size() == 0


# ---- with gate methods ---------------------------------------------------------------------------

needs_gates = pytest.mark.skipif(
    not all(hasattr(QuantumCircuit, m) for m in ("h", "x", "cx", "barrier", "measure")),
    reason="gate methods not built",
)


@needs_gates
def test_counting_queries_with_gates():
    qc = QuantumCircuit(2, 2)
    qc.h(0)
    qc.h(0)
    qc.cx(0, 1)
    assert qc.depth() == 3
    qc.x(1)
    assert qc.depth() == 4
    qc.barrier()
    qc.measure(0, 0)
    assert qc.size() == 5
    assert list(qc.count_ops()) == sorted(qc.count_ops())
    assert qc.count_ops() == {"barrier": 2, "cx": 1, "h": 2, "measure": 1, "x": 1}


@needs_gates
def test_depth_barrier_on_one_qubit_does_not_sync_others():
    qc = QuantumCircuit(2, 0)
    qc.h(0)
    qc.barrier([1])
    qc.x(1)
    assert qc.depth() == 1
    full = QuantumCircuit(2, 0)
    full.h(0)
    full.barrier()
    full.x(1)
    assert full.depth() == 2


@needs_gates
def test_complexity_figure():
    qc = QuantumCircuit(3, 1)
    qc.h(0)
    qc.cx(0, 2)
    qc.measure(0, 0)
    assert qc.GetCircuitComplexity() == 5 + 7 * 3


@needs_gates
def test_copy_is_deep_and_clear_keeps_the_copy():
    qc = QuantumCircuit(2, 1)
    qc.h(0)
    qc.cx(0, 1)
    dup = qc.copy()
    qc.clear()
    assert qc.size() == 0
    assert dup.size() == 2 and dup.count_ops() == {"cx": 1, "h": 1}
    assert qc.copy_empty_like().size() == 0


@needs_gates
def test_circuit_without_qubits_refuses_every_gate():
    qc = QuantumCircuit()
    with pytest.raises(RuntimeError, match=r"^Invalid qubit passed to the gate instruction\.$"):
        qc.h(0)
    assert qc.size() == 0
