"""Runs the whole table of conversions of tests/python/conversion_table.py
(bit[n], int[n], uint[n] and bool of widths 1 to 64 into each of them and
float[64], in declarations, stores, casts, arrays of one and of several
elements and dimensions, subroutine arguments and results, real and complex
contexts, gate parameters and print) against the installed module, and prints how
many entries are exact, how many are refused as the language refuses them,
and how many are wrong, in all and by context. Asserts nothing; the test
suite runs it too.

    python scripts/conversion_table.py [--show N]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import conversion_table  # noqa: E402
from table_counts import print_by_context  # noqa: E402


def context_of(description):
    return description.split(":", 1)[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show", type=int, default=10, help="wrong cases to print")
    args = parser.parse_args()
    start = time.time()
    table = conversion_table.cases()
    right, refused, wrong = conversion_table.run(table)
    print(f"{len(table)} conversions in {time.time() - start:.1f} s: {len(right)} exact, "
          f"{len(refused)} refused as expected, {len(wrong)} wrong")
    print_by_context(conversion_table.CONTEXTS, context_of,
                     (("exact", right), ("refused", refused), ("wrong", wrong)))
    for description in wrong[:args.show]:
        print(" ", description.splitlines()[0])


if __name__ == "__main__":
    main()
