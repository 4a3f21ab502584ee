"""Parameter and ParameterVector from Python."""
import pytest

import HalcyonForgeLib as hfl
from HalcyonForgeLib import Parameter, ParameterVector


def test_parameter_texts_and_name():
    p = Parameter("theta")
    assert p.name() == "theta"
    assert str(p) == "theta[0]"
    assert repr(p) == "Parameter(theta[0])"
    assert Parameter("").name() == ""


def test_parameter_takes_its_name_by_position_only():
    with pytest.raises(TypeError):
        Parameter(name="theta")
    with pytest.raises(TypeError):
        Parameter(1.5)


def test_parameter_docstrings():
    for member in (Parameter.__str__, Parameter.__repr__, Parameter.name):
        assert member.__doc__.rstrip().endswith("Returns the name of the parameter.")


def test_vector_entries_and_items():
    v = ParameterVector("a", 3)
    assert v.name() == "a"
    assert [p.name() for p in v.params()] == ["a[0]", "a[1]", "a[2]"]
    assert v[2].name() == "a[2]"
    assert str(v) == "a, [a[0], a[1], a[2]]"
    assert repr(v) == "ParameterVector(name = a, length = 3)"
    assert ParameterVector(name="k", length=1)[0].name() == "k[0]"


@pytest.mark.parametrize("index, message", [(3, "Invalid index passed."), (-1, "vector"), (100, "Invalid index passed.")])
def test_vector_index_errors(index, message):
    v = ParameterVector("a", 3)
    with pytest.raises(IndexError) as err:
        v[index]
    assert str(err.value) == message


def test_vector_iteration_ends_after_the_last_entry():
    v = ParameterVector("t", 3)
    assert [p.name() for p in v] == ["t[0]", "t[1]", "t[2]"]
    assert list(ParameterVector("e", 0)) == []


def test_empty_vector():
    v = ParameterVector("theta", 0)
    assert v.params() == []
    assert str(v) == "theta, []"
    with pytest.raises(IndexError, match="^Invalid index passed.$"):
        v[0]


def test_params_are_copies():
    v = ParameterVector("t", 3)
    first = v.params()
    second = v.params()
    assert first[0] is not second[0]
    del first, second
    assert v[2].name() == "t[2]"
    assert v.params()[2].name() == "t[2]"


@pytest.mark.parametrize(
    "name, expected",
    [("a[1]", 1), ("a[ 2]", 2), ("a[1]x", 1), ("a[+0]", 0)],
)
def test_index_of_an_entry_name(name, expected):
    assert ParameterVector("a", 3).index(Parameter(name)) == expected


@pytest.mark.parametrize("name", ["a[3]", "b[1]", "a1", "a[]", "a[-1]", "ab[1]", "a[x]", "[1]", "a[99999999999]"])
def test_index_refuses_other_names(name):
    with pytest.raises(RuntimeError) as err:
        ParameterVector("a", 3).index(Parameter(name))
    assert str(err.value) == "Invalid Parameter passed to the function."


def test_index_refuses_none():
    with pytest.raises(TypeError):
        ParameterVector("a", 3).index(None)


def test_resize_shrinks_grows_and_refuses_negative():
    v = ParameterVector("a", 3)
    v.resize(1)
    assert [p.name() for p in v.params()] == ["a[0]"]
    assert repr(v) == "ParameterVector(name = a, length = 1)"
    v.resize(length=3)
    assert [p.name() for p in v.params()] == ["a[0]", "a[1]", "a[2]"]
    assert repr(v) == "ParameterVector(name = a, length = 3)"
    with pytest.raises(IndexError, match="^vector$"):
        v.resize(-1)
    assert repr(v) == "ParameterVector(name = a, length = 3)"
    assert len(v.params()) == 3


def test_vector_refuses_a_negative_length_and_bad_types():
    with pytest.raises(ValueError):
        ParameterVector("a", -1)
    with pytest.raises(TypeError):
        ParameterVector("a", 2.0)
    with pytest.raises(TypeError):
        ParameterVector(3, 2)


def test_vector_refuses_lengths_that_would_exhaust_memory():
    with pytest.raises(ValueError, match="Invalid length passed."):
        ParameterVector("a", 10**9)
    v = ParameterVector("a", 2)
    with pytest.raises(ValueError, match="Invalid length passed."):
        v.resize(2**40)
    assert repr(v) == "ParameterVector(name = a, length = 2)"


def test_vector_docstrings():
    docs = {
        "name": "Returns the name of the parameter vector",
        "resize": "Resizes the parameter vector",
        "params": "Returns the list of parameters",
        "__getitem__": "Get item at the specified index",
        "index": "Returns the index number related to a given parameter, if present in the vector",
    }
    for member, doc in docs.items():
        assert getattr(ParameterVector, member).__doc__.rstrip().endswith(doc), member
    assert ParameterVector.__str__.__doc__.strip().endswith("-> object")


def test_no_dynamic_attributes():
    with pytest.raises(AttributeError):
        Parameter("x").extra = 1
    with pytest.raises(AttributeError):
        ParameterVector("x", 1).extra = 1
    assert not hasattr(hfl.ParameterVector, "__len__")
