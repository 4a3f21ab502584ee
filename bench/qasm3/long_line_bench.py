"""What a long line costs the reader that its length should not change: the
shapes where the line read so far, or where it starts, was found or copied
again after a jump to a kept end. Prints figures; asserts nothing.

  warnings   a loop of two turns over a line of --warnings inner switches,
             each followed by `if (i == 2) { delay[1ns] q[0]; }`: on the
             second turn each delay is reached after a jump to the kept
             end of a case block that holds a comment, and warns (W85).
             Loaded with `OpenQASM().loads`, and run from its file (four
             shots, a measured bit read, so each shot interprets the
             program). Control: the same text with `n += 1;` in place of
             each delay. Time of each, and the text's over its control's.
  line-end   one turn of a loop whose landing line (after the kept end of
             a case block holding a comment) ends in `n = n +`, with `1;`
             on the next line: the reader reads the line end ahead and
             gives it back. Microseconds a turn (the difference between
             --turns turns and twice as many), loaded and run from its
             file (one shot), with its ratio to the turn on the first
             (shortest) lines.
  one-line   --megabytes of `for int i in [1:2] { n += 1; }` loops, and
             the same megabytes of loops left by `continue` (whose ends
             are kept), written one to a line and all on one line:
             the peak a load and a file run (two shots) gain (VmHWM over
             what the process held before, the text included), and
             one-line over one-a-line.

The lines are --lines characters long (2,000, 200,000 and 2,000,000 by
default). With --before PYTHON (an interpreter whose HalcyonForgeLib is an
earlier build, or a command such as "env PYTHONPATH=/path/to/build
python3"), the earlier build's figures are printed beside.

    python bench/qasm3/long_line_bench.py [--before PYTHON] [--lines 2000,200000,2000000]
                                          [--warnings 200] [--turns 1000] [--megabytes 20,33]
                                          [--repeat 5] [--rows warnings,line-end,one-line]
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

# Each road's best time of --repeat, all in one child held to one processor
# after one of each to warm up.
from kept_ends_bench import TURN_CHILD

HEAD = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\nint n = 0;\n'
# A measured bit that the program reads: a file run interprets it once per shot.
READ = "c[1] = measure q[1];\nif (c[1] == 1) { n += 1; }\n"

# The peak a load or a file run (two shots) gains: VmHWM, set back to what
# the process holds before it, over what it held then (the text a load is
# given, and the file a run reads, included).
PEAK_CHILD = r"""
import json, sys
import HalcyonForgeLib as hfl


def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


road, path = sys.argv[1], sys.argv[2]
text = open(path).read() if road == "load" else None
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
if road == "run":
    hfl.BackendV2().run(path, shots=2).result().get_counts()
else:
    hfl.OpenQASM().loads(text)
print(json.dumps((status("VmHWM") - before) / 1024.0))
"""


def times(python, road, paths, shots, repeat):
    """The best seconds of each path, or None where the child failed."""
    out = subprocess.run(shlex.split(python) + ["-c", TURN_CHILD, road, str(shots), str(repeat)] + paths,
                         capture_output=True, text=True)
    if out.returncode != 0:
        return [None] * len(paths)
    return json.loads(out.stdout.strip().splitlines()[-1])


def peak(python, road, path, repeat):
    best = None
    for _ in range(repeat):
        out = subprocess.run(shlex.split(python) + ["-c", PEAK_CHILD, road, path], capture_output=True, text=True)
        if out.returncode != 0:
            return None
        grown = json.loads(out.stdout.strip().splitlines()[-1])
        best = grown if best is None else min(best, grown)
    return best


def warnings_text(line, warnings, warned, read):
    """Two turns over one line of `warnings` inner switches of about `line` characters in all; with
    `read`, a measured bit read first (a load refuses it)."""
    act = "delay[1ns] q[0];" if warned else "n += 1;"
    shell = "switch (0) { case 0 { n += 1; } case 1 { n += 1; /*  */ } } if (i == 2) { " + act + " } "
    pad = "c" * max(0, line // warnings - len(shell))
    one = f"switch (0) {{ case 0 {{ n += 1; }} case 1 {{ n += 1; /* {pad} */ }} }} if (i == 2) {{ {act} }} "
    return (HEAD + (READ if read else "") + "for int i in [1:2] { switch (0) { case 0 {\n" + one * warnings
            + "\n} default { n += 1000; } } }\nc[0] = measure q[0];\n")


def line_end_text(line, turns):
    """`turns` turns, each landing on a line of about `line` characters that ends in `n = n +`."""
    pad = "c" * max(0, line - len("  switch (0) { case 0 { n += 1; } case 1 { /*  */ } } n = n +"))
    return (HEAD + f"for int i in [1:{turns}] {{ switch (0) {{ case 0 {{\n"
            f"  switch (0) {{ case 0 {{ n += 1; }} case 1 {{ /* {pad} */ }} }} n = n +\n  1;\n"
            "} default { n += 1000; } } }\nc = measure q;\n")


def loops_text(megabytes, one_line, kept):
    loop = "for int i in [1:2] { continue; x q[0]; } " if kept else "for int i in [1:2] { n += 1; } "
    body = [loop] * (megabytes * 1_000_000 // len(loop))
    return HEAD + ("".join(body) + "\n" if one_line else "\n".join(body) + "\n") + "c = measure q;\n"


def pythons(args):
    return [("this build", sys.executable)] + ([("before", args.before)] if args.before else [])


def cell(value, fmt):
    return f"{'failed':>{len(fmt.format(0.0))}}" if value is None else fmt.format(value)


def warnings_rows(args, tmp, lines):
    print(f"\nwarnings: {args.warnings} W85 warnings after jumps on one line; seconds, the text's and its "
          "control's, and their ratio")
    print(f"{'line':>10} {'road':10}" + "".join(f"   {name:^30}" for name, _ in pythons(args)))
    for line in lines:
        for road, shots in (("load", 0), ("run", 4)):
            paths = []
            for warned in (True, False):
                paths.append(f"{tmp}/warnings-{line}-{road}-{int(warned)}.qasm")
                with open(paths[-1], "w") as f:
                    f.write(warnings_text(line, args.warnings, warned, road == "run"))
            row = f"{line:>10,} {('file run' if road == 'run' else road):10}"
            for _, python in pythons(args):
                text, control = times(python, road, paths, shots, args.repeat)
                ratio = None if text is None or control is None else text / control
                row += f"   {cell(text, '{:8.3f}')} {cell(control, '{:8.3f}')} {cell(ratio, '{:10.2f}x')}"
            print(row, flush=True)


def line_end_rows(args, tmp, lines):
    print(f"\nline-end: one loop turn landing on a line that ends in `n = n +`; us a turn "
          f"(ratio to {lines[0]:,})")
    print(f"{'road':10}" + "".join(f"   {name:^{16 * len(lines)}}" for name, _ in pythons(args)))
    print(f"{'':10}" + "".join("   " + "".join(f"{v:>16,}" for v in lines) for _ in pythons(args)))
    paths = []
    for line in lines:
        for turns in (args.turns, 2 * args.turns):
            paths.append(f"{tmp}/line-end-{line}-{turns}.qasm")
            with open(paths[-1], "w") as f:
                f.write(line_end_text(line, turns))
    for road in ("load", "run"):
        row = f"{('file run' if road == 'run' else road):10}"
        for _, python in pythons(args):
            best = times(python, road, paths, 1, args.repeat)
            turn = [None if a is None or b is None else max(0.0, b - a) / args.turns * 1e6
                    for a, b in zip(best[0::2], best[1::2])]
            row += "   " + "".join(
                cell(v, "{:16.1f}") if v is None or not turn[0] else f"{v:9.1f} ({v / turn[0]:4.1f})"
                for v in turn)
        print(row, flush=True)


def one_line_rows(args, tmp):
    print("\none-line: the peak a load or a file run gains, MB, one loop a line and all on one line, and their "
          "ratio")
    print(f"{'text':24}{'road':10}" + "".join(f"   {name:^30}" for name, _ in pythons(args)))
    for megabytes in [int(v) for v in args.megabytes.split(",")]:
        for kept in (False, True):
            paths = []
            for one_line in (False, True):
                paths.append(f"{tmp}/loops-{megabytes}-{int(kept)}-{int(one_line)}.qasm")
                with open(paths[-1], "w") as f:
                    f.write(loops_text(megabytes, one_line, kept))
            name = f"{os.path.getsize(paths[0]) / 1e6:.1f} MB {'continue' if kept else 'loops'}"
            for road in ("load", "run"):
                row = f"{name:24}{('file run' if road == 'run' else road):10}"
                for _, python in pythons(args):
                    lines_, one = (peak(python, road, p, args.repeat) for p in paths)
                    ratio = None if lines_ is None or one is None else one / lines_
                    row += f"   {cell(lines_, '{:8.1f}')} {cell(one, '{:8.1f}')} {cell(ratio, '{:10.2f}x')}"
                print(row, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--before", help="an interpreter with an earlier build of the module")
    ap.add_argument("--lines", default="2000,200000,2000000")
    ap.add_argument("--warnings", type=int, default=200)
    ap.add_argument("--turns", type=int, default=1000)
    ap.add_argument("--megabytes", default="20,33")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rows", default="warnings,line-end,one-line")
    args = ap.parse_args()
    lines = [int(v) for v in args.lines.split(",")]
    rows = args.rows.split(",")
    with tempfile.TemporaryDirectory() as tmp:
        if "warnings" in rows:
            warnings_rows(args, tmp, lines)
        if "line-end" in rows:
            line_end_rows(args, tmp, lines)
        if "one-line" in rows:
            one_line_rows(args, tmp)


if __name__ == "__main__":
    main()
