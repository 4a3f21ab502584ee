"""What the ends of read text cost that a reader keeps to go on from: the
peak memory a run or a load gains, and the time, for two texts that keep
many of them, each beside a control text of the same size read the same
way that keeps none. Prints figures; asserts nothing.

  continue   loops that a `continue` leaves, one on each line of --line
             characters, --megabytes of them, run from their file (two
             shots): each loop's block is passed over from its `continue`
             to its "}", whose end is kept. Control: the same loops over
             an empty range, passed over whole.
  cases      a switch whose `default` does not run, holding a switch of
             --cases case blocks, one a line, loaded with
             `OpenQASM().loads`: the default is passed over with the ends
             of the case blocks in it kept. Control: the same switch in a
             case that does not run, passed over alike, keeping nothing.
  cases-held the same with the default before the case that runs.

Then what a jump to a kept end costs on the line it lands on: a loop whose
turns pass over the kept ends of eight case blocks of a switch nested in
the case that runs, each case's "}" at the end of a line of --jump-lines
characters, in three forms:

  comment        each case holds a comment as long as the line
  gates          each case holds gate calls as long as the line
  default-first  the comment form with the inner switch's `default` first

loaded and run from its file (one shot). A turn's time is the difference
between the best of --turn-repeat loads (or runs) of --turns turns and of
twice as many, over --turns, all of a row's in one child: what reading the
text once costs is left out. Printed in microseconds, with its ratio to the
turn on the first (shortest) lines.

Each text runs in a child interpreter: the peak it reaches (VmHWM, set
back to what it holds before the run) over what it held before the run, the loaded text included (a file run
reads its file itself, which is counted), and the time of the best of
--repeat. "kept" is the text's peak over its control's. With --before
PYTHON (an interpreter whose HalcyonForgeLib is an earlier build, or a
command such as "env PYTHONPATH=/path/to/build python3"), the earlier
build's figures are printed beside.

    python bench/qasm3/kept_ends_bench.py [--before PYTHON] [--megabytes 33] [--line 2000]
                                          [--cases 250000] [--repeat 3]
                                          [--jump-lines 200,1000,20000,100000] [--turns 800]
                                          [--turn-repeat 9]
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

HEAD = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\nint k = 1;\n'

CHILD = r"""
import json, sys, time
import HalcyonForgeLib as hfl
road, path = sys.argv[1], sys.argv[2]
text = open(path).read() if road == "load" else None


def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:  # the peak (VmHWM) starts again from here
    f.write("5")
start = time.perf_counter()
if road == "run":
    hfl.BackendV2().run(path, shots=2).result().get_counts()
else:
    hfl.OpenQASM().loads(text)
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "grown_mb": (status("VmHWM") - before) / 1024.0}))
"""


def continue_text(megabytes, line, turns):
    # One loop a line, padded to the line's length.
    start = f"for int i in [0:{turns - 1}] {{ continue; "
    pad = (line - len(start) - 2) // len("x q[0]; ")
    one = start + "x q[0]; " * pad + "}\n"
    return HEAD + one * max(1, megabytes * 1_000_000 // len(one)) + "x q[1];\nc = measure q;\n"


def cases_text(cases, kept, default_first=False):
    inner = "".join(f"case {v} {{ x q[0]; }}\n" for v in range(cases))
    holder = ("default" if kept else "case 2") + " {\nswitch (k) {\n" + inner + "}\n}\n"
    runs = "case 1 { x q[1]; }\n"
    return HEAD + "switch (k) {\n" + (holder + runs if default_first else runs + holder) + "}\nc = measure q;\n"


def jump_text(form, line, turns):
    """The loop of the jump rows: --turns turns over eight kept case ends."""
    filler = ("x q[0]; " * max(1, (line - 20) // 8) if form == "gates"
              else "/* " + "c" * max(0, line - 26) + " */")
    cases = "".join(f"        case {v} {{ n += 1; {filler} }}\n" for v in range(1, 9))
    runs, default = "        case 0 { n += 1; }\n", "        default { n += 100; }\n"
    inner = default + runs + cases if form == "default-first" else runs + cases + default
    return (HEAD + f"int n = 0;\nfor int i in [1:{turns}] {{\n  switch (0) {{\n    case 0 {{\n      switch (0) {{\n"
            + inner + "      }\n    }\n    default { n += 1000; }\n  }\n}\nc = measure q;\n")


def measure(python, road, path, repeat):
    best = None
    for _ in range(repeat):
        out = subprocess.run(shlex.split(python) + ["-c", CHILD, road, path], capture_output=True, text=True)
        if out.returncode != 0:
            return {"error": (out.stderr or out.stdout).strip().splitlines()[-1:]}
        r = json.loads(out.stdout.strip().splitlines()[-1])
        if best is None or r["seconds"] < best["seconds"]:
            best = {"seconds": r["seconds"], "grown_mb": r["grown_mb"]}
    return best


def figures(python, road, path, control, repeat):
    """The text's time and peak, and its peak over the control's."""
    text, other = measure(python, road, path, repeat), measure(python, road, control, repeat)
    if "error" in text or "error" in other:
        return f"{'failed: ' + ' '.join(text.get('error', other.get('error', []))):>40}"
    return (f"{text['seconds']:7.3f} s {other['seconds']:7.3f} s {text['grown_mb']:7.1f} MB "
            f"{text['grown_mb'] - other['grown_mb']:7.1f} MB")


# The loads (or one-shot runs) of a row's turn figures, every line length's
# two in turn in one child held to one processor, after one of each to warm
# up: the best time of each. Only figures of one process are compared: on a
# shared machine a process whose threads move between processors may run
# at half the speed of the next.
TURN_CHILD = r"""
import json, os, sys, time
import HalcyonForgeLib as hfl
road, shots, repeat, paths = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})  # the threads the load starts too
texts = [open(p).read() for p in paths]
best = [float("inf")] * len(paths)
for k in range(repeat + 1):
    for i, (path, text) in enumerate(zip(paths, texts)):
        start = time.perf_counter()
        if road == "run":
            hfl.BackendV2().run(path, shots=shots).result().get_counts()
        else:
            hfl.OpenQASM().loads(text)
        if k > 0:
            best[i] = min(best[i], time.perf_counter() - start)
print(json.dumps(best))
"""


def turn_figures(python, road, paths, turns, repeat):
    """Microseconds a turn, from `turns` turns and twice as many, per line length."""
    files = [path for pair in paths.values() for path in pair]
    run = subprocess.run(shlex.split(python) + ["-c", TURN_CHILD, road, "1", str(repeat)] + files,
                         capture_output=True, text=True)
    if run.returncode != 0:
        return {line: None for line in paths}
    best = json.loads(run.stdout.strip().splitlines()[-1])
    return {line: max(0.0, best[2 * k + 1] - best[2 * k]) / turns * 1e6 for k, line in enumerate(paths)}


def jump_rows(args, tmp):
    lines = [int(v) for v in args.jump_lines.split(",")]
    pythons = [("this build", sys.executable)] + ([("before", args.before)] if args.before else [])
    print()
    title = f", us a turn (ratio to {lines[0]:,})"
    print(f"{'':30}" + "".join(f"   {name + title:^{14 * len(lines)}}" for name, _ in pythons))
    print(f"{'form':15}{'road':15}" + "".join("   " + "".join(f"{v:>14,}" for v in lines) for _ in pythons))
    for form in ("comment", "gates", "default-first"):
        paths = {}
        for line in lines:
            paths[line] = []
            for turns in (args.turns, 2 * args.turns):
                path = f"{tmp}/jump-{form}-{line}-{turns}.qasm"
                with open(path, "w") as f:
                    f.write(jump_text(form, line, turns))
                paths[line].append(path)
        for road, shown in (("load", "load"), ("run", "file run")):
            row = f"{form:15}{shown:15}"
            for _, python in pythons:
                figures_ = turn_figures(python, road, paths, args.turns, args.turn_repeat)
                first = figures_[lines[0]]
                row += "   " + "".join(
                    f"{'failed':>14}" if v is None else
                    f"{v:7.1f} ({v / first:4.1f})" if first else f"{v:14.1f}" for v in figures_.values())
            print(row, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--before", help="an interpreter with an earlier build of the module")
    ap.add_argument("--megabytes", type=int, default=33)
    ap.add_argument("--line", type=int, default=2000)
    ap.add_argument("--cases", type=int, default=250000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--jump-lines", default="200,1000,20000,100000")
    ap.add_argument("--turns", type=int, default=800)
    ap.add_argument("--turn-repeat", type=int, default=9)
    args = ap.parse_args()
    # The texts are written out and let go before any child starts: a child
    # starts with the peak of the process it was forked from.
    makers = {"continue": ("run", lambda: continue_text(args.megabytes, args.line, 1),
                           lambda: continue_text(args.megabytes, args.line, 0)),
              "cases": ("load", lambda: cases_text(args.cases, True), lambda: cases_text(args.cases, False)),
              "cases-held": ("load", lambda: cases_text(args.cases, True, True),
                             lambda: cases_text(args.cases, False, True))}
    columns = f"{'time':>9} {'control':>9} {'peak':>10} {'kept':>10}"
    print(f"{'':21}   {'this build':^40}" + (f"   {'before':^40}" if args.before else ""))
    print(f"{'case':10} {'text':>10}   {columns}" + (f"   {columns}" if args.before else ""))
    with tempfile.TemporaryDirectory() as tmp:
        for case, (road, text, control_text) in makers.items():
            path, control = f"{tmp}/{case}.qasm", f"{tmp}/{case}-control.qasm"
            for name, make in ((path, text), (control, control_text)):
                with open(name, "w") as f:
                    f.write(make())
            size = os.path.getsize(path)
            row = f"{case:10} {size / 1e6:7.1f} MB   {figures(sys.executable, road, path, control, args.repeat)}"
            if args.before:
                row += f"   {figures(args.before, road, path, control, args.repeat)}"
            print(row, flush=True)
        jump_rows(args, tmp)


if __name__ == "__main__":
    main()
