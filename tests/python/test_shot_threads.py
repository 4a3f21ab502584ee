"""A shot is a shot on whichever thread it runs: the shots of a file run
follow the law of their measurements on the caller's thread and on shot
threads alike, a finite program runs all its shots, the shot threads take
every program the caller's thread takes, and a run that runs out of memory
gives the room it took back."""
import math
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'


def counts_of(job, width):
    """The shots' values of the output register as integers, in shot order."""
    return np.array([int(bits[-width:], 2) for bits in job.result().get_memory()])


# A feed-forward loop: `turns` measurements of q after `gate`, each result
# counted and q put back to |0> on a 1; a second qubit whose read is certain
# (|1>) adds 2^20 to the count each time it reads 0, so a misread shows; a
# GHZ state measured at the end. The count of ones is Binomial(turns, p1),
# and the GHZ bits are 000 or 111 with probability 1/2 each.
FEED_FORWARD = HEADER + """
qubit q; qubit q2; qubit[3] g;
output bit[3] ghz; output bit[32] ones;
int n = 0;
for int k in [1:TURNS] {
  GATE q;
  bit b = measure q;
  if (b == 1) { n += 1; x q; }
  x q2;
  bit sure = measure q2;
  if (sure == 1) { x q2; } else { n += 1048576; }
}
ones = n;
h g[0]; cx g[0], g[1]; cx g[1], g[2];
ghz = measure g;
"""


@pytest.mark.parametrize("gate, p1, precision", [
    ("h", 0.5, "single"),
    ("ry(1.2)", math.sin(0.6) ** 2, "single"),
    ("ry(1.2)", math.sin(0.6) ** 2, "double"),
])
def test_the_shots_of_a_feed_forward_loop_follow_the_binomial_law(tmp_path, gate, p1, precision):
    # 800 shots on four shot threads (the first on the run's own thread).
    # Every shot's count lies within 6.5 standard deviations of the law's
    # mean (all 800 do by chance but once in 10^7 runs; the wrong counts lay
    # 11 to 95 away), their mean within 6 standard errors, and their
    # variance within 30% of the law's (6.7 standard errors of a sample
    # variance of 800 shots).
    turns, shots = 300, 800
    path = tmp_path / "loop.qasm"
    path.write_text(FEED_FORWARD.replace("TURNS", str(turns)).replace("GATE", gate))
    job = hfl.BackendV2().run(str(path), shots=shots, max_threads=4, precision=precision)
    assert job.status() == hfl.JobStatus.DONE, job.result().get_counts()
    values = counts_of(job, 35)
    assert len(values) == shots
    ones, ghz = values >> 3, values & 7  # the GHZ bits come last
    mean, variance = turns * p1, turns * p1 * (1 - p1)
    sd = math.sqrt(variance)
    assert ones.max() < turns + 1, "a certain read misread"
    outliers = [(k, int(v)) for k, v in enumerate(ones) if abs(v - mean) > 6.5 * sd]
    assert not outliers, outliers
    assert abs(ones.mean() - mean) < 6 * sd / math.sqrt(shots), ones.mean()
    assert abs(ones.var(ddof=1) / variance - 1) < 0.3, ones.var(ddof=1)
    assert set(ghz) <= {0, 7}, set(ghz)
    assert abs(np.count_nonzero(ghz == 7) - shots / 2) < 6 * math.sqrt(shots / 4)


# A program of 200 nested calls whose frames nest expressions (or blocks)
# as deeply as the caller's thread takes: each shot thread takes it too
# (they fit 4 levels or 36 blocks a frame where the caller's 8 MB main
# thread fits 9 and 77, and refused it with E19 after the first shot). The
# child's main thread has a 16 MB stack.
DEEPEST_FRAMES_CHILD = """
    import sys
    import HalcyonForgeLib as hfl
    kind, path = sys.argv[1], sys.argv[2]
    def program(k):
        call = "f(d - 1)"
        if kind == "levels":
            body = "acc = " + "(" * k + call + ")" * k + " + 1;"
        else:
            body = "{ " * k + "acc = " + call + " + 1;" + " }" * k
        return ('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\nbit c;\\noutput bit[16] n;\\n'
                "def f(int d) -> int { if (d <= 1) { return 1; } int acc = 0; " + body + " return acc; }\\n"
                "h q;\\nc = measure q;\\nif (c == 1) { x q; }\\nn = f(200);\\n")
    def first_shot_runs(k):
        open(path, "w").write(program(k))
        try:
            return hfl.BackendV2().run(path, shots=1).status() == hfl.JobStatus.DONE
        except RuntimeError:
            return False
    # The deepest the first shot runs, by bisection.
    low, high = 1, 60 if kind == "levels" else 500
    while low < high:
        middle = (low + high + 1) // 2
        low, high = (middle, high) if first_shot_runs(middle) else (low, middle - 1)
    open(path, "w").write(program(low))
    job = hfl.BackendV2().run(path, shots=201, max_threads=2)
    print(low, job.status(), len(job.result().get_memory()), sorted(job.result().get_counts()), flush=True)
"""


@pytest.mark.parametrize("kind, shot_thread_bound", [("levels", 4), ("blocks", 36)])
def test_shot_threads_take_the_deepest_frames_the_first_shot_takes(tmp_path, kind, shot_thread_bound):
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    if hard != resource.RLIM_INFINITY and hard < 16 << 20:
        pytest.skip("the hard stack limit is below 16 MB")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(DEEPEST_FRAMES_CHILD), kind, str(tmp_path / "p.qasm")],
                         capture_output=True, text=True, timeout=300,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (16 << 20, hard)))
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    # The first shots that went too deep printed their reports before it.
    deepest, status, stored, counts = out.stdout.splitlines()[-1].split(maxsplit=3)
    # The caller's thread takes more than a shot thread of the module's own
    # size took: the run shows the difference.
    assert int(deepest) > shot_thread_bound, out.stdout
    assert (status, stored) == ("JobStatus.DONE", "201"), out.stdout
    assert counts == "['0000000011001000']", out.stdout


# ---- memory ----------------------------------------------------------------------------

# Under an address-space limit, a run that runs out of memory raises
# MemoryError, and the room it took comes back: the mapped size returns to
# within 64 MB of what it was, and later runs under the same limit run (the
# limit leaves the run 200 MB more than was mapped before it). The
# failed run's memory had stayed mapped (VmSize 953 MB of a 1000 MB limit),
# pinned at the heap's top by blocks the run's threads kept, and every later
# run raised MemoryError. Roads: a file run whose first shot's program grows
# past the limit, and circuit runs (direct and queued) whose copy of a large
# circuit does not fit.
MEMORY_GIVEN_BACK_CHILD = """
    import resource, sys
    def mapped():
        return int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    # A process under a limit from its start, as under prlimit: the import
    # finds it in force.
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + (16 << 30), hard))
    import HalcyonForgeLib as hfl
    road, path = sys.argv[1], sys.argv[2]
    small = hfl.QuantumCircuit(2, 2)
    small.h(0); small.cx(0, 1); small.measure([0, 1], [0, 1])
    backend = hfl.BackendV2()
    backend.run(small, shots=200, max_threads=4)
    reads = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit c;\\nh q[0];\\nc = measure q[0];\\n'
    open(path, "w").write(reads + "h q[1];\\n" * 3)
    backend.run(path, shots=200, max_threads=4)
    open(path, "w").write(reads + "h q[1];\\n" * 900000)
    large = None
    if road != "file":
        large = hfl.QuantumCircuit.from_qasm_str('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\n'
                                                 + "h q[1];\\n" * 600000 + "measure q -> c;\\n")
    before = mapped()
    resource.setrlimit(resource.RLIMIT_AS, (before + (200 << 20), hard))
    outcome = "finished"
    try:
        if road == "file":
            backend.run(path, shots=1)
        else:
            backend.run(large, shots=2, mode="sync" if road == "circuit" else "async").result()
    except MemoryError:
        outcome = "memory"
    grown = (mapped() - before) >> 20
    later = []
    for _ in range(3):
        try:
            later.append(sum(hfl.BackendV2().run(small, shots=10).result().get_counts().values()))
        except MemoryError:
            later.append("memory")
    print(outcome, grown, later, flush=True)
"""


@pytest.mark.parametrize("road", ["file", "circuit", "queued circuit"])
def test_a_run_that_ran_out_of_memory_gives_its_room_back(tmp_path, road):
    if resource.getrlimit(resource.RLIMIT_AS)[0] != resource.RLIM_INFINITY:
        pytest.skip("an address-space limit is in force already")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(MEMORY_GIVEN_BACK_CHILD), road,
                          str(tmp_path / "big.qasm")], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    outcome, grown, later = out.stdout.split(maxsplit=2)
    assert outcome == "memory", out.stdout
    assert int(grown) < 64, out.stdout
    assert later.strip() == "[10, 10, 10]", out.stdout


# After a successful run, too, a session returns to near its footprint: the
# resident size that a run of a large program took (some 300 MB) goes back
# once the run has ended, where it had stayed until malloc_trim.
def test_a_large_file_run_leaves_the_resident_size_it_found(tmp_path):
    path = tmp_path / "large.qasm"
    path.write_text(HEADER + "qubit[2] q;\nbit c;\nh q[0];\nc = measure q[0];\nif (c == 1) { x q[0]; }\n"
                    + "h q[1];\n" * 300000)
    child = """
        import resource, sys
        import HalcyonForgeLib as hfl
        def resident():
            return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
        backend = hfl.BackendV2()
        backend.run(sys.argv[2], shots=150, max_threads=2)
        before = resident()
        for shots in (1, 150):
            backend.run(sys.argv[1], shots=shots, max_threads=2)
        print(before, resident(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10, flush=True)
    """
    small = tmp_path / "small.qasm"
    small.write_text(HEADER + "qubit[2] q;\nbit c;\nh q[0];\nc = measure q[0];\nif (c == 1) { x q[0]; }\n")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(child), str(path), str(small)], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    before, after, peak = map(int, out.stdout.split())
    assert peak - before > 100, out.stdout  # the runs did take room
    # Free memory goes back once the resident size lies 64 MB above the
    # footprint, and a little more comes and goes meanwhile.
    assert after - before < 80, out.stdout
