"""Runs the table of angles of tests/python/angle_table.py (widths 1 to 64,
the steps 0, 1, one below half a turn, half a turn, the largest and a random
one, through declarations from reals, casts from bits and from a uint,
copies, array elements, arguments, returns, comparisons, gate parameters and
print) against the installed module, and prints how many entries are right
and how many wrong, in all and by context. Asserts nothing; the test suite
runs the table too.

It then checks reals against exact arithmetic at every width from 42 to 64
(angle_table.exact_cases: the expected steps worked out with Python's
integers) and prints those counts too.

    python scripts/angle_table.py [--show N] [--reals-per-width N]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import angle_table  # noqa: E402
from table_counts import print_by_context  # noqa: E402


def context_of(description):
    rest = description.split(": ")[1]
    return max((c for c in angle_table.CONTEXTS if rest == c or rest.startswith(c + " ")), key=len)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show", type=int, default=10, help="wrong entries to print")
    parser.add_argument("--reals-per-width", type=int, default=2000, help="reals of the exact check at each width")
    args = parser.parse_args()
    start = time.time()
    table = angle_table.cases()
    right, wrong = angle_table.run(table)
    print(f"{len(table)} entries in {time.time() - start:.1f} s: {len(right)} right, {len(wrong)} wrong")
    print_by_context(angle_table.CONTEXTS, context_of, (("right", right), ("wrong", wrong)))
    for description in wrong[:args.show]:
        print(" ", description.splitlines()[0])
    start = time.time()
    cases = angle_table.exact_cases(seed=2028, per_width=args.reals_per_width)
    right, wrong = angle_table.run_exact(cases)
    print(f"{len(cases)} reals at widths 42 to 64 against exact arithmetic in {time.time() - start:.1f} s: "
          f"{len(right)} right, {len(wrong)} wrong")
    for description in wrong[:args.show]:
        print(" ", description)


if __name__ == "__main__":
    main()
