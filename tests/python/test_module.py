import HalcyonForgeLib as hfl


def test_module_attributes():
    assert hfl.__version__ == "0.12.2"
    assert isinstance(hfl.__credits__, str) and "\n" not in hfl.__credits__
    assert isinstance(hfl.__author__, str) and "\n" not in hfl.__author__
    assert hfl.__doc__ is None
