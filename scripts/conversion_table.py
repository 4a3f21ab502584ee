"""Runs each table of conversions against the installed module and prints how
many entries are exact, how many are refused as the language refuses them,
and how many are wrong, in all and by context. Asserts nothing; the test
suite runs both of them too.

- tests/python/conversion_table.py: bit[n], int[n], uint[n] and bool of
  widths 1 to 64 into each of them and float[64], in declarations, stores,
  casts, arrays of one and of several elements and dimensions, subroutine
  arguments and results, real and complex contexts, gate parameters and print;
- tests/python/road_table.py: every pair of bit[n], int[n], uint[n],
  angle[n], bool, float[32], float[64] and both complex types at the edge widths,
  through the roads a value takes beside a declaration (loops over arrays,
  rows, sets, ranges and registers, arguments, copies, lists, returns,
  switch, inputs, compound assignments) and literals at the int64 edges.

    python scripts/conversion_table.py [--show N]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import conversion_table  # noqa: E402
import road_table  # noqa: E402
from table_counts import print_by_context  # noqa: E402


def context_of(description):
    return description.split(":", 1)[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show", type=int, default=10, help="wrong cases to print")
    args = parser.parse_args()
    totals = [0, 0, 0, 0]
    for name, module in (("conversions", conversion_table), ("roads", road_table)):
        start = time.time()
        table = module.cases()
        right, refused, wrong = module.run(table)
        print(f"{len(table)} {name} in {time.time() - start:.1f} s: {len(right)} exact, "
              f"{len(refused)} refused as expected, {len(wrong)} wrong")
        print_by_context(module.CONTEXTS, context_of,
                         (("exact", right), ("refused", refused), ("wrong", wrong)))
        for description in wrong[:args.show]:
            print(" ", description.splitlines()[0])
        for k, n in enumerate((len(table), len(right), len(refused), len(wrong))):
            totals[k] += n
    print(f"{totals[0]} entries in all: {totals[1]} exact, {totals[2]} refused as expected, {totals[3]} wrong")


if __name__ == "__main__":
    main()
