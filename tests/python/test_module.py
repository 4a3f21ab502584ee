import ast
import os
import subprocess
import sys

import pytest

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


# ---- what loading the module leaves in the process ------------------------------------


# A child that loads the module (an import, or only the library's loading,
# which is all an import that the version check refuses gets to) and prints
# OPENBLAS_NUM_THREADS as the C library has it (os.environ is a copy taken at
# start), as a child process of its own sees it, and the threads that the
# loading added.
LOAD_AND_REPORT = """
import ctypes, os, subprocess, sys
def threads():
    return len(os.listdir("/proc/self/task"))
before = threads()
if sys.argv[1] == "import":
    import HalcyonForgeLib
else:
    ctypes.CDLL(sys.argv[2])
added = threads() - before
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
value = libc.getenv(b"OPENBLAS_NUM_THREADS")
inherited = subprocess.run(["sh", "-c", "echo ${OPENBLAS_NUM_THREADS-unset}"], capture_output=True, text=True).stdout
shared_blas = any("libopenblas" in line for line in open("/proc/self/maps"))
print(repr((value, inherited.strip(), added, shared_blas)))
"""


def load_and_report(how, **variables):
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS")}
    env.update(variables)
    out = subprocess.run([sys.executable, "-c", LOAD_AND_REPORT, how, hfl.__file__], capture_output=True,
                         text=True, timeout=60, env=env)
    assert out.returncode == 0, out.stderr[-2000:]
    return ast.literal_eval(out.stdout)


# OpenBLAS is set up with OPENBLAS_NUM_THREADS at 1 as the module loads; the
# program and its children then see the variable as the user had it, set or
# not, whether or not the import goes on to set the engine up.
@pytest.mark.parametrize("how", ["import", "load only"])
@pytest.mark.parametrize("value", [None, "", "1", "3"])
def test_loading_the_module_leaves_openblas_num_threads_as_it_was(how, value):
    variables = {} if value is None else {"OPENBLAS_NUM_THREADS": value}
    seen, inherited, _, _ = load_and_report(how, **variables)
    assert seen == (None if value is None else value.encode())
    assert inherited == ("unset" if value is None else value)


# The import starts the engine's threads (one fewer than the processors the
# process may run on, whatever OMP_NUM_THREADS says) and no other thread:
# OpenBLAS's pool, whose threads keep an exit under an address-space limit
# waiting, never starts, whatever the user asked of OpenBLAS. A shared
# OpenBLAS (a build allowed to fall back to one) starts it before the module
# can stop it.
@pytest.mark.parametrize("variables", [{}, {"OPENBLAS_NUM_THREADS": "8"}, {"OMP_NUM_THREADS": "2"},
                                       {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "8"}])
def test_the_import_starts_no_openblas_threads(variables):
    _, _, added, shared_blas = load_and_report("import", **variables)
    if shared_blas:
        pytest.skip("this build links the system's shared OpenBLAS (HFL_ALLOW_SHARED_BLAS)")
    assert added == len(os.sched_getaffinity(0)) - 1, variables
