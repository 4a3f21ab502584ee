"""How deeply a program may nest within each of 200 nested subroutine calls
before the stack of the thread that loads it ends it (error E48), where no
bound of the interpreter does first. Prints figures; asserts nothing.

The program is the one of the stack tests: a subroutine that calls itself
200 deep and, in each call, nests its call k blocks deep, or k parentheses
deep in an expression. The deepest k that loads is found by bisection, for
each way a program gets its stack:

  load, 32 kB thread      OpenQASM().loads from a thread with less than 4 MB
                          left: the load gets the module's 4 MB
  file run, 32 kB thread  the first shot of BackendV2.run on the file from
                          such a thread: the run's own thread has 4.5 MB (every
                          later shot has the stack the first had)
  load, main thread       OpenQASM().loads from the main thread under the
                          stack limit in force (8 MB by default)
  file run, main thread   the first shot of a file run from the main thread

Each case runs in a child interpreter. The figures depend on the build (the
compiler and its flags set the size of the interpreter's frames).

    python bench/qasm3/nesting_depth_bench.py
"""
import resource
import subprocess
import sys
import tempfile
import textwrap

CHILD = """
    import sys, threading
    import HalcyonForgeLib as hfl
    kind, road, caller, path = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    def program(k):
        call = "f(d - 1)"
        if kind == "levels":
            body = "acc = " + "(" * k + call + ")" * k + " + 1;"
        else:
            body = "{ " * k + "acc = " + call + " + 1;" + " }" * k
        # A file run's program reads a measured bit, so that it is
        # interpreted once per shot; a load refuses such a program (E83).
        read = "if (c == 1) { x q; }\\n" if road == "file" else ""
        return ('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\nbit c;\\noutput bit[16] n;\\n'
                "def f(int d) -> int { if (d <= 1) { return 1; } int acc = 0; " + body + " return acc; }\\n"
                "h q;\\nc = measure q;\\n" + read + "n = f(200);\\n")
    def fits(k):
        text = program(k)
        try:
            if road == "load":
                hfl.OpenQASM().loads(text)
            else:
                open(path, "w").write(text)
                hfl.BackendV2().run(path, shots=1)
            return True
        except RuntimeError:
            return False
    def deepest():
        low, high = 1, 255 if kind == "levels" else 999
        while low < high:
            middle = (low + high + 1) // 2
            low, high = (middle, high) if fits(middle) else (low, middle - 1)
        print(low, flush=True)
    if caller == "main":
        deepest()
    else:
        threading.stack_size(32768)
        thread = threading.Thread(target=deepest)
        thread.start()
        thread.join()
"""

CASES = [("load", "32 kB thread"), ("file run", "32 kB thread"), ("load", "main thread"),
         ("file run", "main thread")]


def deepest(kind, road, caller, path):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), kind, road.split()[0], caller.split()[0], path],
                         capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        return "failed: " + out.stderr.strip().splitlines()[-1]
    return out.stdout.split()[-1]


def main():
    soft = resource.getrlimit(resource.RLIMIT_STACK)[0]
    limit = "unlimited" if soft == resource.RLIM_INFINITY else f"{soft >> 20} MB"
    print(f"Deepest nesting within each of 200 nested calls (main thread's stack limit: {limit})")
    print(f"{'road':<10} {'caller':<14} {'blocks':>7} {'levels':>7}")
    with tempfile.TemporaryDirectory() as directory:
        for road, caller in CASES:
            path = f"{directory}/program.qasm"
            blocks = deepest("blocks", road, caller, path)
            levels = deepest("levels", road, caller, path)
            print(f"{road:<10} {caller:<14} {blocks:>7} {levels:>7}", flush=True)


if __name__ == "__main__":
    main()
