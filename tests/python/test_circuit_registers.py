"""QuantumRegister, AncillaRegister and ClassicalRegister from Python."""
import gc
import subprocess
import sys
import textwrap

import pytest

from HalcyonForgeLib import AncillaRegister, ClassicalRegister, QuantumRegister

KINDS = [(QuantumRegister, "quantum", "q"), (AncillaRegister, "ancilla", "a"), (ClassicalRegister, "classical", "c")]


def next_start(cls):
    """The start index the next register of this kind receives."""
    probe = cls(1)
    start = probe[0]
    del probe
    gc.collect()
    return start


@pytest.mark.parametrize("cls, kind, prefix", KINDS)
def test_text_size_name_prefix(cls, kind, prefix):
    r = cls(3, "r")
    assert str(r) == repr(r) == f"{cls.__name__}(3, 'r')"
    assert str(cls(2)) == f"{cls.__name__}(2, '')"
    assert r.size() == len(r) == 3
    assert r.name() == "r"
    assert r.prefix() == prefix
    size_doc = f"Returns the number of qubits defined in this {kind} register"
    assert cls.size.__doc__.rstrip().endswith(size_doc)
    assert cls.__len__.__doc__.rstrip().endswith(size_doc)
    assert cls.name.__doc__.rstrip().endswith(f"Returns the name of the {kind} register")
    assert cls.prefix.__doc__.rstrip().endswith(f"Returns the prefix defined for the {kind} register's name")
    assert cls.__getitem__.__doc__.rstrip().endswith("Get item at the specified index")


@pytest.mark.parametrize("cls, kind, prefix", KINDS)
def test_counters_follow_creation_and_release(cls, kind, prefix):
    start = next_start(cls)
    first = cls(2)
    second = cls(3, "b")
    assert first[0] == start
    assert second[0] == start + 2
    assert next_start(cls) == start + 5
    del first
    gc.collect()
    third = cls(4)
    assert third[0] == start + 3
    empty = cls(0)
    assert len(empty) == 0
    assert next_start(cls) == start + 7
    del second, third, empty


def test_each_kind_has_its_own_counter():
    q = next_start(QuantumRegister)
    a = AncillaRegister(4)
    assert next_start(QuantumRegister) == q
    del a


@pytest.mark.parametrize("cls, kind, prefix", KINDS)
def test_items_inside_the_register_and_iteration(cls, kind, prefix):
    r = cls(3)
    s = r[0]
    assert [r[i] for i in range(3)] == [s, s + 1, s + 2]
    assert list(r) == [s, s + 1, s + 2]
    assert [x for x in r] == [s, s + 1, s + 2]


@pytest.mark.parametrize("cls, kind, prefix", KINDS)
@pytest.mark.parametrize("index", [-1, 3, 5, 2**31 - 1])
def test_items_outside_the_register_raise_index_error(cls, kind, prefix, index):
    with pytest.raises(IndexError):
        cls(3)[index]


@pytest.mark.parametrize("cls, kind, prefix", KINDS)
def test_bad_sizes_and_arguments(cls, kind, prefix):
    before = next_start(cls)
    with pytest.raises(ValueError):
        cls(-2)
    with pytest.raises(ValueError):
        cls(-1, "neg")
    assert next_start(cls) == before
    for bad in [(1.5,), ("3",), (2**31,), (2, 3)]:
        with pytest.raises(TypeError):
            cls(*bad)
    with pytest.raises(TypeError):
        cls(size=2)
    with pytest.raises(TypeError):
        cls(2)[1.0]
    with pytest.raises(AttributeError):
        cls(1).extra = 0


# Names are matched through indexes: a million registers named or unnamed,
# added one at a time or given to the constructor, and an option store of a
# million keys, each in seconds (every new name was compared with all those
# before it: a hundred thousand took about ten seconds, a million would take
# hours). The child's deadline only guards against such a regression.
def test_a_million_names_are_matched_in_time_linear_in_their_number():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import HalcyonForgeLib as hfl
        n = 1000000
        named = hfl.QuantumCircuit(1, 1)
        for i in range(n):
            named.AddClBits(1, f"r{i}")
        try:
            named.AddClBits(1, "r999999")
        except RuntimeError as e:
            print(e)
        unnamed = hfl.QuantumCircuit(1, 1)
        for i in range(n):
            unnamed.AddClBits(1, "")
        built = hfl.QuantumCircuit(hfl.QuantumRegister(1), *[hfl.ClassicalRegister(1) for _ in range(n)])
        options = hfl.Options(**{f"k{i}": i for i in range(n)})
        print(named.num_clbits, unnamed.num_clbits, built.num_clbits, options.get("k999999"))
    """)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[:2] == ["r999999 Register name already defined.", "1000001 1000001 1000000 999999"]
