"""Every class, method, overload signature and docstring the module registers,
in registration order, against the checked-in listing. A difference is either
a registration changed by accident or one changed on purpose: in the second
case run `python scripts/api_listing.py --update` and commit the new listing."""
import importlib.util
import os

import HalcyonForgeLib as hfl

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def load_listing_script():
    spec = importlib.util.spec_from_file_location("api_listing", os.path.join(ROOT, "scripts", "api_listing.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_registrations_match_the_checked_in_listing():
    script = load_listing_script()
    with open(script.LISTING, encoding="utf-8") as f:
        expected = f.read().splitlines()
    actual = script.listing(hfl).splitlines()
    if actual != expected:
        import difflib

        diff = "\n".join(list(difflib.unified_diff(expected, actual, "checked-in", "built", lineterm=""))[:80])
        raise AssertionError(
            "The registered API differs from tests/python/data/api_listing.txt. If the change is intended, run\n"
            "    python scripts/api_listing.py --update\nand commit the listing.\n" + diff)
