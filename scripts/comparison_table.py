"""Runs the whole table of comparisons of tests/python/comparison_table.py
(widths 1 to 70 and 100, bit registers, bit-string literals, casts to
bit[n] and int or uint variables of other widths, compared in `if`, `while`,
`switch` and in `bool`, `int`, `uint`, `float` and one-bit stores) against
the installed module, and prints how many answers are right, how many are
refused with a report that names the 64-bit limit, and how many are wrong,
in all and by context. Asserts nothing; the test suite runs a sample.

    python scripts/comparison_table.py [--show N]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import comparison_table  # noqa: E402
from table_counts import print_by_context  # noqa: E402


def context_of(description):
    return description.split(" in ", 1)[1].split(" ", 1)[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show", type=int, default=10, help="wrong or refused cases to print")
    args = parser.parse_args()
    start = time.time()
    table = comparison_table.cases()
    right, refused, wrong = comparison_table.run(table)
    print(f"{len(table)} comparisons in {time.time() - start:.1f} s: {len(right)} right, "
          f"{len(refused)} refused with the 64-bit limit named, {len(wrong)} wrong")
    print_by_context(comparison_table.CONTEXTS, context_of,
                     (("right", right), ("refused", refused), ("wrong", wrong)))
    for description in (wrong + refused)[:args.show]:
        print(" ", description.splitlines()[0])


if __name__ == "__main__":
    main()
