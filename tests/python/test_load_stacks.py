"""The stack a load (or a writer) takes is measured under the limit in force
when it starts, and a stack of unknown size counts as too small: no program
text and no change of the limit ends the process with SIGSEGV."""
import concurrent.futures
import os
import re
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
# The OpenMP runtime registers each process in /dev/shm by its pid, and a
# process that ended without its exit handlers (a forked child, a killed
# one) leaves its entry there: a child whose pid meets such an entry reads
# /proc to see whether it is stale and aborts without /proc. So the child
# gets an empty /dev/shm of its own as well.
def test_a_stack_of_unknown_size_counts_as_too_small():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("needs root and unshare to hide /proc")
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no mount namespace of its own here")
    script = textwrap.dedent(DEEP_WORK_CHILD).replace("'", "'\\''")
    out = subprocess.run(["unshare", "-m", "sh", "-c", f"mount -t tmpfs none /proc && mount -t tmpfs none /dev/shm && ulimit -s 512 && "
                          f"exec {sys.executable} -c '{script}' {512 << 10}"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split() == ["1", "1", "1", "1", "True"], out.stdout


# Under `ulimit -s unlimited` new threads get 2 MB, less than a load may
# take: the shot threads of a file run are started with a stack of their own
# size, and each shot's load runs on them (each was handed to a thread of its
# own, which made a shot three times as costly). The deepest program the
# bounds allow runs on four of them.
@pytest.mark.alone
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


# Children side by side: as many as `make test` hands down (HFL_TEST_JOBS),
# else one per processor this process may use.
JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)

# Under an address-space limit the main thread's stack may find no room to
# grow, and a load or a file run that can start no thread of its own for its
# work (no room for its stack) is not done there: a program of 200 recursive
# calls, each nested 25 blocks deep, loaded or run from the main thread with
# `room` MB beyond what is mapped either runs (f(200) = 200 in every shot) or
# raises MemoryError. With 4 to 10 MB of room it had ended the process with
# SIGSEGV.
NO_ROOM_CHILD = """
    import resource, sys
    import HalcyonForgeLib as hfl
    road, room, path = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
    reads = "if (c == 1) { x q; }" if road != "load" else ""
    with open(path, "w") as f:
        f.write('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\nbit c;\\noutput bit[16] n;\\n'
                "def f(int d) -> int { if (d <= 1) { return 1; } int acc = 0; " + "{ " * 25 + "acc = f(d - 1) + 1;"
                + " }" * 25 + " return acc; }\\nx q;\\nc = measure q;\\n" + reads + "\\nn = f(200);\\n")
    mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + room, hard))
    try:
        if road == "load":
            print(hfl.OpenQASM().load(path).size(), flush=True)
        else:
            job = hfl.BackendV2().run(path, shots=3, mode=road)
            counts = job.result().get_counts()
            print(job.status().name, counts, flush=True)
    except MemoryError:
        print("MemoryError", flush=True)
"""


@pytest.mark.alone
def test_work_that_can_have_no_thread_under_an_address_space_limit_never_ends_the_process(tmp_path):
    if resource.getrlimit(resource.RLIMIT_AS)[0] != resource.RLIM_INFINITY:
        pytest.skip("an address-space limit is in force already")
    cases = [(road, room) for road in ("sync", "async", "load") for room in (4, 6, 8, 10, 12)]

    def outcome(case):
        road, room = case
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(NO_ROOM_CHILD), road, str(room),
                              str(tmp_path / f"{road}{room}.qasm")], capture_output=True, text=True, timeout=300)
        return out.returncode, out.stdout.strip(), out.stderr[-1000:]

    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outcomes = dict(zip(cases, pool.map(outcome, cases)))
    right = {"sync": "DONE {'0000000011001000': 3}", "async": "DONE {'0000000011001000': 3}", "load": "2"}
    wrong = {case: seen for case, seen in outcomes.items()
             if seen[0] != 0 or seen[1] not in ("MemoryError", right[case[0]])}
    assert not wrong, wrong


# A load that can start no thread with its stack (here an address-space
# limit leaves no room for one) runs on its caller's thread, and a 256 kB
# Python thread's stack is smaller than any load needs: a flat program is
# refused, by a report that names the stack it was given, not the program's
# nesting, in both dialects.
SMALL_THREAD_CHILD = """
    import contextlib, io, json, resource, threading
    import HalcyonForgeLib as hfl
    programs = {"OpenQASM": 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\nx q;\\nh q;\\n',
                "qasm2": 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\nrx((1)) q[0];\\n'}
    results = {}
    def work():
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (2 << 20), hard))
        try:
            for loader, text in programs.items():
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    try:
                        getattr(hfl, loader)().loads(text)
                        results[loader] = "loaded"
                    except RuntimeError:
                        results[loader] = printed.getvalue().splitlines()[0]
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    threading.stack_size(256 * 1024)
    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    print(json.dumps(results))
"""


def test_a_load_on_too_small_a_stack_names_the_stack():
    import json
    if resource.getrlimit(resource.RLIMIT_AS)[0] != resource.RLIM_INFINITY:
        pytest.skip("an address-space limit is in force already")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(SMALL_THREAD_CHILD)], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    results = json.loads(out.stdout.splitlines()[-1])
    for loader, code in (("OpenQASM", "E48"), ("qasm2", "E19")):
        assert re.match(f"Error {code}: The stack the load was given \\(\\d+ kB\\) is too small: a load needs \\d+ kB, "
                        "and no thread with that stack could be started. ", results[loader]), results
