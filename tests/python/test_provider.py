"""The provider: its backend list, get_backend with the precision switch, its
text form, pickling, and backends that outlive it."""
import math
import pickle
import subprocess
import sys
import textwrap

import pytest

import HalcyonForgeLib as hfl

NAME = "granite_halcyon_forge"


def hadamard_amplitude(backend):
    """The state vector entry of |0> after one Hadamard, run with the current precision."""
    qc = hfl.QuantumCircuit(1, 1)
    qc.h(0)
    return backend.run(qc, shots=1).result().get_statevector()[0]


def runs_in_double_precision(backend):
    # The single-precision engine holds 1/sqrt(2) as the float 0.70710677.
    error = abs(hadamard_amplitude(backend) - 1 / math.sqrt(2))
    assert error < 1e-12 or error > 1e-9
    return error < 1e-12


def test_backends_lists_the_one_name_whatever_the_arguments():
    provider = hfl.HalcyonForgeProvider()
    assert provider.backends() == [NAME]
    assert provider.backends("other") == [NAME]
    assert provider.backends(name="x", precision="half", anything=3) == [NAME]
    assert provider.backends.__doc__.endswith("Get the list of supported backends\n")
    assert provider.get_backend.__doc__.endswith("Get the backend\n")


@pytest.mark.parametrize("args", [(), ("",), (NAME,)])
def test_get_backend_gives_a_configured_backend(args):
    provider = hfl.HalcyonForgeProvider()
    backend = provider.get_backend(*args)
    assert isinstance(backend, hfl.BackendV2)
    assert backend.name == NAME
    assert backend.description == "Halcyon Forge Simulator Granite"
    n = backend.num_qubits
    assert n > 1
    pairs = backend.coupling_map
    assert len(pairs) == 2 * n * (n - 1)
    assert pairs[:4] == [[0, 1], [1, 0], [0, 2], [2, 0]]
    assert pairs == backend.get_coupling_map(n)


def test_each_call_gives_a_new_backend():
    provider = hfl.HalcyonForgeProvider()
    first, second = provider.get_backend(), provider.get_backend()
    assert first is not second
    assert (first.name, first.num_qubits, first.description) == (second.name, second.num_qubits,
                                                                 second.description)


@pytest.mark.parametrize("name", ["Granite_halcyon_forge", "GRANITE_HALCYON_FORGE", "granite", " " + NAME])
def test_other_names_are_refused(name):
    with pytest.raises(RuntimeError) as error:
        hfl.HalcyonForgeProvider().get_backend(name)
    assert str(error.value) == "Requested backend " + name + " was not found"


def test_precision_switch():
    provider = hfl.HalcyonForgeProvider()
    assert runs_in_double_precision(provider.get_backend(precision="Double"))
    # Without the keyword the choice stays.
    assert runs_in_double_precision(provider.get_backend())
    assert not runs_in_double_precision(provider.get_backend(precision="SINGLE"))
    assert runs_in_double_precision(provider.get_backend(NAME, precision="dOuBlE", other="ignored"))


@pytest.mark.parametrize("value", ["half", "", "doubles", " double", 2, 1.0, None, b"double", ["double"]])
def test_a_refused_precision_changes_nothing(value):
    provider = hfl.HalcyonForgeProvider()
    backend = provider.get_backend(precision="double")
    with pytest.raises(RuntimeError) as error:
        provider.get_backend(precision=value)
    assert str(error.value) == 'Invalid input for "precision". Try either "single" or "double".'
    assert runs_in_double_precision(backend)


def test_a_wrong_name_is_refused_before_the_precision():
    provider = hfl.HalcyonForgeProvider()
    backend = provider.get_backend(precision="double")
    with pytest.raises(RuntimeError, match="^Requested backend x was not found$"):
        provider.get_backend("x", precision="single")
    assert runs_in_double_precision(backend)


def test_text_form():
    provider = hfl.HalcyonForgeProvider()
    text = "HalcyonForgeProvider(version = 1,'backends': ['granite_halcyon_forge'])"
    assert str(provider) == text
    assert repr(provider) == text


def test_pickling():
    provider = hfl.HalcyonForgeProvider()
    assert provider.__getstate__() == ()
    restored = pickle.loads(pickle.dumps(provider))
    assert isinstance(restored, hfl.HalcyonForgeProvider) and restored is not provider
    assert restored.get_backend().name == NAME
    fresh = hfl.HalcyonForgeProvider.__new__(hfl.HalcyonForgeProvider)
    for state in [(1,), (None, None), ("x",)]:
        with pytest.raises(RuntimeError, match="^Invalid state information passed!$"):
            fresh.__setstate__(state)
    with pytest.raises(TypeError):
        fresh.__setstate__([])


def run_script(body):
    """Runs a script in a fresh interpreter, so that a crash fails the test instead of the suite."""
    script = "import gc, HalcyonForgeLib as hfl\n" + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_backends_outlive_their_provider():
    out = run_script("""
        provider = hfl.HalcyonForgeProvider()
        backends = [provider.get_backend() for _ in range(3)]
        del provider
        gc.collect()
        qc = hfl.QuantumCircuit(2, 2)
        qc.h(0)
        qc.cx(0, 1)
        qc.measure_all()
        for backend in backends:
            counts = backend.run(qc, shots=50).result().get_counts()
            assert sum(counts.values()) == 50
        job = backends[0].run(qc, shots=50, mode="async")
        job.wait_for_final_state()
        print(sorted(job.result().get_counts()))
    """)
    assert out.strip() in ("['00', '11']", "['00']", "['11']")


def test_providers_and_backends_released_in_any_order():
    run_script("""
        for i in range(30):
            provider = hfl.HalcyonForgeProvider()
            backend = provider.get_backend()
            qc = hfl.QuantumCircuit(1, 1)
            qc.h(0)
            qc.measure(0, 0)
            job = backend.run(qc, shots=20, mode="async")
            if i % 3 == 0:
                del provider
                job.wait_for_final_state()
                del backend
            elif i % 3 == 1:
                del backend
                del provider
            else:
                job.wait_for_final_state()
                del provider, backend
            gc.collect()
        # A provider still alive at exit is released by the interpreter's teardown.
        keep = hfl.HalcyonForgeProvider()
        keep_backend = keep.get_backend()
    """)
