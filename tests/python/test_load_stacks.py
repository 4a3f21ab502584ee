"""The stack a load (or a writer) takes is measured under the limit in force
when it starts, and a stack of unknown size counts as too small: no program
text and no change of the limit ends the process with SIGSEGV."""
import os
import resource
import shutil
import subprocess
import sys
import textwrap

import pytest

# The deepest nesting of blocks and expressions a program may write, and the
# deepest composites a circuit may hold, loaded and written after a small
# load (which measured the stack under the limit of the time) and a change
# of the main thread's stack limit.
DEEP_WORK_CHILD = """
    import resource, sys
    import HalcyonForgeLib as hfl
    deep3 = ('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\n' + "{ " * 999 + "float v = " + "(" * 250 + "1"
             + ")" * 250 + "; x q;" + " }" * 999)
    deep2 = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\nrx(' + "(" * 256 + "1" + ")" * 256 + ") q[0];\\n"
    def nested(levels):
        c = hfl.QuantumCircuit(1, 1)
        c.x(0)
        for _ in range(levels):
            d = hfl.QuantumCircuit(1, 1)
            d.append(c, [0], [0])
            c = d
        return c
    composite = nested(200)
    print(hfl.OpenQASM().loads('OPENQASM 3.0;\\nqubit q;\\nx q;\\n').size(), flush=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    resource.setrlimit(resource.RLIMIT_STACK, (int(sys.argv[1]), hard))
    print(hfl.OpenQASM().loads(deep3).size(), hfl.qasm2().loads(deep2).size(),
          hfl.QuantumCircuit.from_qasm_str(deep3).size(), len(composite.qasm3()) > 0, flush=True)
"""


def run_deep_work(limit, wrap=None):
    command = [sys.executable, "-c", textwrap.dedent(DEEP_WORK_CHILD), str(limit)]
    return subprocess.run((wrap or []) + command, capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("limit", [1 << 20, 512 << 10, 4 << 20, 64 << 20, resource.RLIM_INFINITY],
                         ids=["lowered to 1 MB", "lowered to 512 kB", "lowered to 4 MB", "raised to 64 MB",
                              "raised to unlimited"])
def test_a_changed_stack_limit_is_read_at_the_next_load(limit):
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    if hard != resource.RLIM_INFINITY and (limit == resource.RLIM_INFINITY or limit > hard):
        pytest.skip("the hard stack limit is lower")
    out = run_deep_work(limit)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split() == ["1", "1", "1", "1", "True"], out.stdout


# Where /proc is not mounted the C library cannot tell the main thread's
# stack size: the load goes to a thread whose stack it knows (counted as
# unlimited, it stayed on a main thread of 512 kB and ended with SIGSEGV).
# Needs a mount namespace of its own, which only a privileged user gets.
def test_a_stack_of_unknown_size_counts_as_too_small():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("needs root and unshare to hide /proc")
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no mount namespace of its own here")
    script = textwrap.dedent(DEEP_WORK_CHILD).replace("'", "'\\''")
    out = subprocess.run(["unshare", "-m", "sh", "-c", f"mount -t tmpfs none /proc && ulimit -s 512 && "
                          f"exec {sys.executable} -c '{script}' {512 << 10}"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split() == ["1", "1", "1", "1", "True"], out.stdout


# Under `ulimit -s unlimited` new threads get 2 MB, less than a load may
# take: the shot threads of a file run are started with a stack of their own
# size, and each shot's load runs on them (each was handed to a thread of its
# own, which made a shot three times as costly). The deepest program the
# bounds allow runs on four of them.
def test_shot_threads_take_the_deepest_program_under_an_unlimited_stack(tmp_path):
    if resource.getrlimit(resource.RLIMIT_STACK)[1] != resource.RLIM_INFINITY:
        pytest.skip("the hard stack limit is not unlimited")
    path = tmp_path / "deep.qasm"
    path.write_text('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\nbit c;\nx q;\nc = measure q;\n'
                    + "{ " * 998 + "if (c == 1) { float v = " + "(" * 256 + "1" + ")" * 256 + "; }" + " }" * 998 + "\n")
    out = subprocess.run([sys.executable, "-c", "import sys, HalcyonForgeLib as hfl\n"
                          "print(hfl.BackendV2().run(sys.argv[1], shots=401, max_threads=4).result().get_counts())",
                          str(path)], capture_output=True, text=True, timeout=300,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (resource.RLIM_INFINITY,) * 2))
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.strip() == "{'1': 401}", out.stdout
