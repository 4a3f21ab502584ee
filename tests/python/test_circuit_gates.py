"""Gate and the gate classes from Python."""
import gc

import pytest

import HalcyonForgeLib as hfl
from HalcyonForgeLib import ClassicalRegister, Gate, QuantumCircuit, QuantumRegister

GATE_CLASSES = [
    "HGate", "XGate", "IGate", "TGate", "SGate", "TdgGate", "SdgGate", "SXGate", "SXdgGate", "YGate", "ZGate",
    "PhaseGate", "RGate", "RvGate", "RXGate", "RYGate", "RZGate", "UnitaryGate", "UGate", "U0Gate", "U1Gate",
    "U2Gate", "U3Gate", "CXGate", "CYGate", "CZGate", "CHGate", "CSGate", "CSdgGate", "CSXGate", "CPGate",
    "CRXGate", "CRYGate", "CRZGate", "CUGate", "RXXGate", "RYYGate", "RZXGate", "RZZGate", "DCXGate", "ECRGate",
    "ISWAPGate", "SWAPGate", "CU1Gate", "CU3Gate", "CCXGate", "MCXGate", "MCYGate", "MCZGate", "MCSGate",
    "MCTGate", "MCHGate", "MCR1Gate", "MCU3Gate", "CCZGate", "CSWAPGate", "PAULIGate", "RCCXGate", "MCPGate",
    "MCRXGate", "MCRYGate", "MCRZGate", "GMSGate", "RCCCXGate", "C3SQRTX", "MeasGate", "ResetGate", "UserGate",
    "DelayGate", "BarrierGate",
]

FRESH_TEXT = (
    "Gate(label = ,name = ,unit = dt,mutable = True,parameterized = False,qubits = 0,classical_bits = 0,"
    "'parameters': [])"
)


def test_seventy_gate_classes_in_registration_order():
    assert len(GATE_CLASSES) == 70
    names = [n for n in vars(hfl) if n in GATE_CLASSES or n == "Gate"]
    assert names == ["Gate"] + GATE_CLASSES
    assert not hasattr(hfl, "CTGate") and not hasattr(hfl, "RVGate")


@pytest.mark.parametrize("name", GATE_CLASSES)
def test_fresh_gate_of_every_class(name):
    cls = getattr(hfl, name)
    g = cls()
    assert type(g) is cls and isinstance(g, Gate) and issubclass(cls, Gate)
    assert (g.label, g.name, g.params, g.num_qubits, g.num_clbits) == ("", "", [], 0, 0)
    assert (g.mutable, g.unit, g.duration, g.is_parameterized()) == (True, "dt", 0, False)
    assert str(g) == repr(g) == FRESH_TEXT
    with pytest.raises(TypeError):
        cls(1)


def test_gate_itself_has_no_constructor():
    with pytest.raises(TypeError):
        Gate()


def test_conditions_of_a_gate_without_instructions():
    g = hfl.HGate()
    with pytest.raises(IndexError, match="^vector$"):
        g.condition()
    with pytest.raises(IndexError, match="^vector$"):
        getattr(g, "condition_bits(")()
    assert g.c_if(ClassicalRegister(2, "c"), 1) is None
    assert g.c_if(5, 1) is None
    with pytest.raises(AttributeError):
        g.condition_bits


@pytest.mark.parametrize(
    "args",
    [(ClassicalRegister(1), -1), (-1, 1), (1, -1), (None, 1), (1.0, 1), ("c", 1)],
)
def test_c_if_refuses_bad_arguments(args):
    with pytest.raises(TypeError):
        hfl.XGate().c_if(*args)


def test_members_are_read_only():
    g = hfl.HGate()
    for member in ("num_qubits", "num_clbits", "label", "name", "params", "mutable", "unit", "duration"):
        with pytest.raises(AttributeError):
            setattr(g, member, 1)
    with pytest.raises(AttributeError):
        g.extra = 1


def test_gate_docstrings():
    assert Gate.condition.__doc__.rstrip().endswith("Returns the 'if' condition associated with the gate")
    assert getattr(Gate, "condition_bits(").__doc__.rstrip().endswith(
        "Returns the classical bits associated with the 'if' condition")
    assert Gate.is_parameterized.__doc__.rstrip().endswith("Returns true if the circuit is parameterized.")
    doc = Gate.c_if.__doc__
    assert doc.count("Implments the IF test") == 2
    assert doc.index("cr: HalcyonForgeLib.ClassicalRegister, val: int") < doc.index("clbit: int, val: int")


needs_gates = pytest.mark.skipif(
    not all(hasattr(QuantumCircuit, m) for m in ("h", "x")), reason="gate methods not built"
)


@needs_gates
def test_register_condition_on_every_instruction():
    c = ClassicalRegister(3, "c")
    qc = QuantumCircuit(QuantumRegister(3), c)
    g = qc.x(0)
    assert g.condition() == "" and getattr(g, "condition_bits(")() == []
    g.c_if(c, 2)
    assert g.condition() == "c == 2"
    assert getattr(g, "condition_bits(")() == [0, 1, 2]
    g.c_if(1, 1)
    assert g.condition() == "c[1] == 1"
    assert getattr(g, "condition_bits(")() == [1]


@needs_gates
def test_c_if_with_a_bit_outside_the_circuit():
    qc = QuantumCircuit(1, 2)
    g = qc.h(0)
    with pytest.raises(RuntimeError, match=r"^Invalid Classical Bit Index: 2$"):
        g.c_if(2, 1)
    assert g.condition() == ""


@needs_gates
def test_register_condition_survives_the_register_object():
    reg = ClassicalRegister(2, "ext")
    qc = QuantumCircuit(QuantumRegister(1), reg)
    g = qc.h(0)
    g.c_if(reg, 3)
    del reg
    gc.collect()
    assert g.condition() == "ext == 3"


@needs_gates
def test_gate_keeps_its_circuit_alive_and_refuses_after_clear():
    qc = QuantumCircuit(2, 1)
    g = qc.h(0, "lbl")
    survivor = qc.h(1)
    del qc
    gc.collect()
    g.c_if(0, 1)
    assert g.condition() == "meas[0] == 1"
    assert g.label == "lbl" and g.name == "lbl" and str(g).startswith("Gate(label = lbl,name = lbl,")

    qc2 = QuantumCircuit(1, 1)
    stale = qc2.h(0)
    qc2.clear()
    for call in (lambda: stale.c_if(0, 1), stale.condition, getattr(stale, "condition_bits(")):
        with pytest.raises(RuntimeError):
            call()
    assert str(stale).startswith("Gate(")
    assert survivor.condition() == ""
