"""Forks while the module's threads work out local times: threads run small
jobs (synchronous runs and queued ones, each stamping its start and end
without the interpreter lock) while the main thread forks children that ask
for the local time, through Python and through the module, and end. A child
that finds the C library's time-zone lock held by a thread that stayed with
the parent waits for ever: such a child is counted as hung after --wait
seconds and killed. Prints the forks made, the children hung and the time
from a fork to its child's word that it is done. Prints figures; asserts nothing.

    python bench/circuit/fork_bench.py [--forks 20000] [--threads 6] [--wait 10]
"""
import argparse
import os
import select
import signal
import statistics
import threading
import time

import HalcyonForgeLib as hfl


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--forks", type=int, default=20_000)
    parser.add_argument("--threads", type=int, default=6, help="threads running jobs, half of them queued ones")
    parser.add_argument("--wait", type=float, default=10.0, help="seconds after which a child counts as hung")
    args = parser.parse_args()

    one = hfl.QuantumCircuit(1, 1)
    one.measure(0, 0)
    stop = threading.Event()
    jobs = [0] * args.threads

    def stamp(k):
        backend = hfl.BackendV2()
        mode = "async" if k % 2 else "sync"
        while not stop.is_set():
            backend.run(one, shots=1, mode=mode).result()
            jobs[k] += 1

    workers = [threading.Thread(target=stamp, args=(k,)) for k in range(args.threads)]
    for worker in workers:
        worker.start()
    hung = 0
    took = []
    started = time.perf_counter()
    for _ in range(args.forks):
        # The child says it is done through a pipe, which the parent waits on
        # for at most --wait seconds.
        done_reading, done_writing = os.pipe()
        begin = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            time.localtime()
            hfl.QuantumCircuit(1, 1).op_start_times
            os.write(done_writing, b"x")
            os._exit(0)
        os.close(done_writing)
        finished, _, _ = select.select([done_reading], [], [], args.wait)
        took.append(time.perf_counter() - begin)
        os.close(done_reading)
        if not finished:
            hung += 1
            os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    elapsed = time.perf_counter() - started
    stop.set()
    for worker in workers:
        worker.join()
    print(f"forks {args.forks:,} in {elapsed:.1f} s while {sum(jobs):,} jobs ran on {args.threads} threads")
    print(f"children hung: {hung}")
    print(f"fork to the child's word: median {statistics.median(took) * 1e3:.2f} ms, "
          f"99th percentile {statistics.quantiles(took, n=100)[98] * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
