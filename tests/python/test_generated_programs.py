"""Generated OpenQASM 3 programs against the outcome their generator works out
with its own interpreter (program_generator.py, which states the subset):
every road must print the same lines and count the same bits, a file run once
for each shot where the program reads a measured bit, and the loads refuse such
a program with E83 after printing what it printed before the read. More seeds
on demand: `make programs`."""
import HalcyonForgeLib as hfl

import program_generator

SEEDS = range(500)


def test_generated_programs_agree_on_every_road(tmp_path):
    failures = []
    for seed in SEEDS:
        text, _, diffs, _ = program_generator.check(hfl, seed, str(tmp_path))
        if diffs:
            failures.append("seed %d:\n%s\n%s" % (seed, text, "\n".join("  " + d for d in diffs)))
    assert not failures, "%d of %d programs disagree; the first:\n\n%s" % (
        len(failures), len(SEEDS), "\n\n".join(failures[:3]))
