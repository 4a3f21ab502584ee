"""The roads that come back to text they have read, nested from 1 to 990
levels deep: a load refused because the program reads a measured bit (E83),
which reads on to the end of the program for a fault of the text first, and
the load of the same text without that read. Prints figures; asserts nothing.

Each level of a nest is one form, with --per-level short statements (half
before what it holds, half after):

  block       { ... }
  if-else     if (k == 1) { ... } else { x q[0]; }
  for         for int i in [0:0] { ... }
  while       int w = 0; while (w < 1) { w += 1; ... }   (its last test passes the body over)
  switch      switch (k) { case 0 {...} case 1 { ... } default {...} }
  box         box { ... }
  braceless   if (k == 1) if (k == 1) ... (a chain of bodies without braces)

and holds, innermost, `if (c == 1) { x q[1]; }` after `c = measure q[0];`
(refused: a load cannot know c) or `x q[1];` (loaded). For each form and
depth: the text's size, the refusal's and the load's time (best of
--repeat, each in a child interpreter), and their ratio. With --before
PYTHON (an interpreter whose HalcyonForgeLib is an earlier build, or a
command such as "env PYTHONPATH=/path/to/build python3"), the earlier
build's times are printed beside, each case in turn. A case that takes
longer than --timeout seconds is shown as ">T".

    python bench/qasm3/reread_depth_bench.py [--before PYTHON] [--depths 1,10,100,500,990]
                                            [--forms block,while,...] [--per-level 100] [--repeat 3]
"""
import argparse
import json
import shlex
import subprocess
import sys
import time

FORMS = ["block", "if-else", "for", "while", "switch", "box", "braceless"]
HEAD = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit c;\nint k = 1;\nc = measure q[0];\n'


def level(form, i, filler):
    if form == "block":
        return "{ " + filler, filler + " }"
    if form == "if-else":
        return "if (k == 1) { " + filler, filler + " } else { x q[0]; }"
    if form == "for":
        return f"for int i{i} in [0:0] {{ " + filler, filler + " }"
    if form == "while":
        return f"int w{i} = 0; while (w{i} < 1) {{ w{i} += 1; " + filler, filler + " }"
    if form == "switch":
        return "switch (k) { case 0 { x q[0]; } case 1 { " + filler, filler + " } default { x q[0]; } }"
    if form == "box":
        return "box { " + filler, filler + " }"
    if form == "braceless":
        return "if (k == 1) ", ""
    raise ValueError(form)


def program(form, depth, per_level, read):
    half = " x q[1];" * (per_level // 2)
    # Statements without braces have nothing to hold beside the body: the
    # statements of a level stand after the chain, one line each.
    opens, closes = [], []
    for i in range(depth):
        o, c = level(form, i, "" if form == "braceless" else half)
        opens.append(o)
        closes.append(c)
    inner = "if (c == 1) { x q[1]; }" if read else "x q[1];"
    text = HEAD + "\n".join(opens) + inner + "\n".join(reversed(closes)) + "\n"
    if form == "braceless":
        text += "x q[1];\n" * (depth * per_level)
    return text


CHILD = r"""
import io, contextlib, json, re, sys, time
import HalcyonForgeLib as hfl
text, repeat = sys.stdin.read(), int(sys.argv[1])
best, code = None, ""
for _ in range(repeat):
    out = io.StringIO()
    start = time.perf_counter()
    with contextlib.redirect_stdout(out):
        try:
            hfl.OpenQASM().loads(text)
            code = "loaded"
        except RuntimeError:
            m = re.search(r"Error (E\d+)", out.getvalue())
            code = m.group(1) if m else "raised"
    t = time.perf_counter() - start
    best = t if best is None else min(best, t)
print(json.dumps([best, code]))
"""


def timed(python, text, repeat, timeout):
    try:
        done = subprocess.run(python + ["-c", CHILD, str(repeat)], input=text, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    if done.returncode != 0:
        return None, "failed: " + (done.stderr.strip().splitlines() or ["?"])[-1]
    t, code = json.loads(done.stdout.strip().splitlines()[-1])
    return t, code


def show(t, timeout):
    return f">{timeout:g}" if t is None else f"{t:.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", help="interpreter (command) whose HalcyonForgeLib is an earlier build")
    parser.add_argument("--depths", default="1,10,100,500,990")
    parser.add_argument("--forms", default=",".join(FORMS))
    parser.add_argument("--per-level", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    builds = [("this", [sys.executable])]
    if args.before:
        builds.append(("before", shlex.split(args.before)))
    depths = [int(d) for d in args.depths.split(",")]
    head = f"{'form':<10} {'depth':>5} {'KB':>7}"
    for name, _ in builds:
        head += f" | {name + ' refused':>14} {'loaded':>8} {'ratio':>6}"
    if args.before:
        head += " | refused: before/this"
    print(f"seconds, best of {args.repeat}; {args.per_level} short statements a level")
    print(head)
    for form in args.forms.split(","):
        for depth in depths:
            refused_text = program(form, depth, args.per_level, True)
            loaded_text = program(form, depth, args.per_level, False)
            row = f"{form:<10} {depth:>5} {len(refused_text) / 1000:>7.0f}"
            refused_times = []
            for _, python in builds:
                r, r_code = timed(python, refused_text, args.repeat, args.timeout)
                l, l_code = timed(python, loaded_text, args.repeat, args.timeout)
                ratio = f"{r / l:.2f}" if r and l else "-"
                mark = "" if (r_code == "E83" or r is None) and (l_code == "loaded" or l is None) else "!"
                row += f" | {show(r, args.timeout):>14} {show(l, args.timeout):>8} {ratio:>6}{mark}"
                refused_times.append(r)
            if args.before:
                this, before = refused_times
                row += " | " + (f"{before / this:.1f}" if this and before else f">{args.timeout / this:.0f}" if this else "-")
            print(row, flush=True)
    print("ratio: the refusal's time over the load's; ! marks a case whose refusal is not E83 or whose load fails")


if __name__ == "__main__":
    main()
