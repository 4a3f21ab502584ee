"""The shot threads a run plans, as the module works them out, for the
tests whose expectations depend on the machine.

A run plans its shot threads from the host's processor count, whatever CPU
set the process runs in (taskset, a container's cpuset, a Slurm
allocation): on a host of 8 pinned to 2 processors, a run still shares its
shots among up to 6 threads. Only the engine's own threads follow the CPU
set (len(os.sched_getaffinity(0))), and the tests that count those read it
there.
"""
import os


def host_processors():
    """The processors the host has, as the module counts them: the C++
    thread library asks glibc's get_nprocs, the online processors of the
    host, and so does sysconf here (os.cpu_count() would too in Python 3.11,
    but later versions let an option or a variable change it)."""
    return max(os.sysconf("SC_NPROCESSORS_ONLN"), 0)


def shot_threads(shots, max_threads=10):
    """The shot threads that a run of `shots` shots plans here, 0 where the
    run's own thread makes every shot: one per started hundred shots after
    the first, at most max_threads, the host's processors less two and 24.
    A max_threads below 0 or above the processors less two takes that bound,
    and a bound below 2 (max_threads 0 or 1, a host of 3 processors or
    fewer) leaves every shot to the run's own thread."""
    cap = max(host_processors() - 2, 0)
    limit = cap if max_threads < 0 or max_threads > cap else max_threads
    if limit < 2 or shots <= 100:
        return 0
    return min(limit, 24, (shots - 1 + 99) // 100)
