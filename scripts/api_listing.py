"""Lists everything the HalcyonForgeLib module registers, in registration order:
module attributes, classes with their bases, and every member with its kind,
signatures and docstring (pybind11 writes every overload's signature into the
docstring, in the order the overloads were registered, so the listing also
pins overload order).

    python scripts/api_listing.py            # print the listing
    python scripts/api_listing.py --check    # compare with the checked-in listing (exit 1 on a difference)
    python scripts/api_listing.py --update   # rewrite the checked-in listing

The checked-in listing is tests/python/data/api_listing.txt; tests/python/test_api_listing.py
runs the check. After adding or changing a registration on purpose, run --update
and commit the listing with the change.
"""
import argparse
import difflib
import inspect
import os
import sys

LISTING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "data", "api_listing.txt")


def _doc(obj):
    doc = getattr(obj, "__doc__", None)
    if doc is None:
        return ["    doc: None"]
    return ["    | " + line for line in doc.strip("\n").split("\n")]


def _member_kind(value):
    if isinstance(value, property):
        return "property"
    if isinstance(value, staticmethod):
        return "staticmethod"
    if isinstance(value, classmethod):
        return "classmethod"
    if callable(value):
        return "method"
    return "attribute " + type(value).__name__


def listing(module):
    lines = []
    for name, value in vars(module).items():
        if name in ("__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"):
            continue
        if inspect.isclass(value):
            bases = ", ".join(b.__name__ for b in value.__bases__)
            lines.append(f"class {name}({bases})")
            lines += _doc(value)
            for member, member_value in vars(value).items():
                if member in ("__module__", "__doc__", "__dict__", "__weakref__") or member.startswith("_pybind11"):
                    continue
                kind = _member_kind(member_value)
                lines.append(f"  {kind} {name}.{member}")
                if kind.startswith("attribute"):
                    lines.append(f"    = {member_value!r}")
                else:
                    lines += _doc(member_value.__func__ if kind in ("staticmethod", "classmethod") else member_value)
        elif callable(value):
            lines.append(f"function {name}")
            lines += _doc(value)
        else:
            lines.append(f"attribute {name} = {value!r}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--check", action="store_true", help="compare with the checked-in listing")
    group.add_argument("--update", action="store_true", help="rewrite the checked-in listing")
    args = parser.parse_args()
    import HalcyonForgeLib

    text = listing(HalcyonForgeLib)
    if args.update:
        with open(LISTING, "w", encoding="utf-8") as f:
            f.write(text)
        print(f"wrote {os.path.normpath(LISTING)}")
        return 0
    if args.check:
        with open(LISTING, encoding="utf-8") as f:
            expected = f.read()
        if expected == text:
            return 0
        sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), text.splitlines(True),
                                                   "checked-in listing", "this build"))
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
