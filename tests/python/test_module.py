import HalcyonForgeLib as hfl

# Every class, function and exported name of the module, in registration order.
REGISTRATION_ORDER = [
    "Parameter", "ParameterVector", "job_monitor", "OptimizeQuantumCircuit", "JobStatus",
    "INITIALIZING", "QUEUED", "VALIDATING", "RUNNING", "CANCELLED", "DONE", "ERROR",
    "QuantumRegister", "AncillaRegister", "ClassicalRegister", "JobV1", "Result", "Options", "QubitProperties",
    "BackendV2", "HalcyonForgeProvider", "qasm2", "OpenQASM", "Gate",
    "HGate", "XGate", "IGate", "TGate", "SGate", "TdgGate", "SdgGate", "SXGate", "SXdgGate", "YGate", "ZGate",
    "PhaseGate", "RGate", "RvGate", "RXGate", "RYGate", "RZGate", "UnitaryGate", "UGate", "U0Gate", "U1Gate",
    "U2Gate", "U3Gate", "CXGate", "CYGate", "CZGate", "CHGate", "CSGate", "CSdgGate", "CSXGate", "CPGate",
    "CRXGate", "CRYGate", "CRZGate", "CUGate", "RXXGate", "RYYGate", "RZXGate", "RZZGate", "DCXGate", "ECRGate",
    "ISWAPGate", "SWAPGate", "CU1Gate", "CU3Gate", "CCXGate", "MCXGate", "MCYGate", "MCZGate", "MCSGate",
    "MCTGate", "MCHGate", "MCR1Gate", "MCU3Gate", "CCZGate", "CSWAPGate", "PAULIGate", "RCCXGate", "MCPGate",
    "MCRXGate", "MCRYGate", "MCRZGate", "GMSGate", "RCCCXGate", "C3SQRTX", "MeasGate", "ResetGate", "UserGate",
    "DelayGate", "BarrierGate", "QuantumCircuit", "__version__", "__credits__", "__author__",
]


def test_module_attributes():
    assert hfl.__version__ == "0.12.2"
    assert isinstance(hfl.__credits__, str) and "\n" not in hfl.__credits__
    assert isinstance(hfl.__author__, str) and "\n" not in hfl.__author__
    assert hfl.__doc__ is None


def test_registration_order():
    # Names registered so far appear in the module's namespace in this order.
    present = [n for n in vars(hfl) if n in REGISTRATION_ORDER]
    assert present == [n for n in REGISTRATION_ORDER if n in present]
    for required in ("Parameter", "ParameterVector", "QuantumRegister", "AncillaRegister", "ClassicalRegister",
                     "Gate", "HGate", "BarrierGate", "QuantumCircuit"):
        assert required in present


def test_class_records():
    for name in ("Parameter", "ParameterVector", "QuantumRegister", "Gate", "QuantumCircuit"):
        cls = getattr(hfl, name)
        assert cls.__doc__ is None
        assert cls.__bases__[0].__name__ == "pybind11_object"
    assert issubclass(hfl.HGate, hfl.Gate) and issubclass(hfl.BarrierGate, hfl.Gate)
    assert hfl.RvGate.__name__ == "RvGate"


def test_classes_can_be_subclassed_from_python():
    class MyCircuit(hfl.QuantumCircuit):
        pass

    assert MyCircuit(2, 1, "sub").name == "sub"


def test_signatures_name_earlier_classes():
    # QuantumCircuit is registered after the registers, so its signatures name them by module.
    assert "HalcyonForgeLib.Gate" in hfl.Gate.condition.__doc__
    assert "HalcyonForgeLib.ClassicalRegister" in hfl.Gate.c_if.__doc__
