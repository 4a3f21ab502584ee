"""Runs the table of tests/python/phase_table.py (random circuits with
non-zero global phases put through compose, append, to_gate, control,
inverse, repeat, copy and assign_parameters, nested up to 5 levels) against
the installed module, and prints how many cases agree with the unitaries
worked out with numpy, in all, by operation, by depth of attached circuits
and by qubit count. Asserts nothing; the test suite runs the table too.

    python scripts/phase_table.py [--count N] [--seed S] [--show N]
"""
import argparse
import collections
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import phase_table  # noqa: E402

OPERATIONS = ("compose_front", "compose_mapped", "compose_gate", "compose", "append_gate", "append", "control",
              "inverse", "repeat", "copy", "assign")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=600, help="cases in the table")
    parser.add_argument("--seed", type=int, default=20270115, help="seed of the table")
    parser.add_argument("--show", type=int, default=10, help="wrong cases to print")
    args = parser.parse_args()
    start = time.time()
    table = phase_table.cases(args.count, args.seed)
    right, wrong = phase_table.run(table)
    print(f"{len(table)} cases in {time.time() - start:.1f} s: {len(right)} agree, {len(wrong)} wrong")
    wrong_descriptions = {w.split(": ", 1)[0] for w in wrong}
    by_operation = collections.defaultdict(collections.Counter)
    by_nesting = collections.defaultdict(collections.Counter)
    by_qubits = collections.defaultdict(collections.Counter)
    for description, case in table:
        verdict = "wrong" if description in wrong_descriptions else "agree"
        pattern = r"\b(" + "|".join(OPERATIONS) + r")\b"
        for operation in set(re.findall(pattern, description)):
            by_operation[operation][verdict] += 1
        by_nesting[case.nesting][verdict] += 1
        by_qubits[case.n][verdict] += 1
    print("cases that use each operation (at any level):")
    for operation in OPERATIONS:
        c = by_operation[operation]
        print(f"  {operation:15} {c['agree']:5} agree {c['wrong']:4} wrong")
    print("cases by depth of attached circuits inside attached circuits:")
    for depth in sorted(by_nesting):
        c = by_nesting[depth]
        print(f"  {depth:2} {c['agree']:5} agree {c['wrong']:4} wrong")
    print("cases by qubit count:")
    for n in sorted(by_qubits):
        c = by_qubits[n]
        print(f"  {n:2} {c['agree']:5} agree {c['wrong']:4} wrong")
    for description in wrong[:args.show]:
        print(" ", description[:300])


if __name__ == "__main__":
    main()
