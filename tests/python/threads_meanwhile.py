"""Other Python threads during a call of the module, seen without timing it.

With the switch interval longer than any test, a thread keeps the interpreter
lock from one bytecode to the next: it gives the lock up only where it blocks
(a wait, a sleep, a read or a write) or where a call lets go of it. A thread
that waits for the lock while another makes a call therefore gets it during
the call exactly when the call lets it go, and otherwise only once the caller
blocks after the call. The waiting thread is woken the moment the lock is
let go; these helpers wait for that event, not for a time.

The child processes of the tests import this module too (`sys.path` gets
this directory first).
"""
import contextlib
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Longer than any test runs.
LONG_SWITCH_INTERVAL = 1000.0

# Ctrl-C is looked at every 50 ms while a call works. The bound on the
# seconds from the signal to the KeyboardInterrupt, as the interrupted process
# sees them, leaves room for a machine so busy that the process waits long
# for a processor.
CTRL_C_LATENCY = 5.0


@contextlib.contextmanager
def lock_kept_between_bytecodes():
    """The calling thread keeps the interpreter lock between bytecodes."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(LONG_SWITCH_INTERVAL)
    try:
        yield
    finally:
        sys.setswitchinterval(previous)


def lets_other_threads_run(call, attempts=20):
    """Whether another Python thread gets to run while call() runs.

    A helper thread waits for the lock and notes whether a call was under way
    when it got it. The call is made again until the helper has run, at most
    `attempts` times: a call that lets go of the lock gives the helper its turn
    during the first one, unless the system schedules nothing of this process
    for all of it; a call that holds the lock throughout gives it none."""
    under_way = [False]
    seen = []
    ready = threading.Event()

    def helper():
        ready.wait()
        seen.append(under_way[0])

    thread = threading.Thread(target=helper)
    try:
        with lock_kept_between_bytecodes():
            thread.start()
            ready.set()
            for _ in range(attempts):
                under_way[0] = True
                call()
                under_way[0] = False
                if seen:
                    break
    finally:
        thread.join()
    return seen == [True]


def ctrl_c_during(call, after_cpu_seconds=0.0, once=None, then=None):
    """Makes call() on this (the main) thread while a watchdog thread sends it
    SIGINT as soon as the call lets go of the lock, or, with
    after_cpu_seconds, once the process has also spent that much processor
    time since the call began (enough to be past a quick first stage of the
    call), and, with `once`, once once() is also true (the call has got as
    far as a test needs, however fast the machine). With `then`, the watchdog
    calls then() right after the signal. Returns the seconds from the signal
    to the KeyboardInterrupt, as this process sees them, or None when the
    call returned first."""
    go = threading.Event()
    returned = threading.Event()
    sent = []

    def watchdog():
        go.wait()
        start = time.process_time()
        while ((time.process_time() - start < after_cpu_seconds or (once is not None and not once()))
               and not returned.is_set()):
            # The call works meanwhile: this thread waits for its progress.
            time.sleep(0.005)
        if not returned.is_set():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
            if then is not None:
                then()

    thread = threading.Thread(target=watchdog, daemon=True)
    latency = None
    with lock_kept_between_bytecodes():
        thread.start()
        try:
            go.set()
            call()
        except KeyboardInterrupt:
            latency = time.monotonic() - sent[0]
        # The watchdog gets the lock again only once this thread waits for it.
        returned.set()
    # Its thread has ended when this returns (a caller may count threads).
    thread.join()
    return latency


def settled_thread_count(at_most=None, seconds=60.0):
    """The number of this process's threads once those that are ending have
    ended: a thread of the module that frees what an interrupted run built,
    or a Python thread that has been joined but has not yet left the
    system's list. Looked at every 10 ms until the count is at most
    `at_most` or, without a bound, until it has not changed for 20 looks; at
    most for `seconds`. A thread that never ends (a shot thread left
    running) keeps the count above the bound."""
    def count():
        return len(os.listdir("/proc/self/task"))

    deadline = time.monotonic() + seconds
    last, unchanged = count(), 0
    while time.monotonic() < deadline:
        if at_most is not None and last <= at_most:
            break
        if at_most is None and unchanged >= 20:
            break
        time.sleep(0.01)
        now = count()
        unchanged = unchanged + 1 if now == last else 0
        last = now
    return last


def ctrl_c_at_first_check(call):
    """Makes call() on this (the main) thread and sends the process SIGINT, as
    Ctrl-C does, from the first look for signals that the call makes, also
    where it holds the lock throughout: a periodic alarm's handler sends it
    once the call is under way. Returns the seconds from the signal to the
    KeyboardInterrupt, or None when the call returned first."""
    under_way = [False]
    sent = []

    def alarm(signum, frame):
        if under_way[0] and not sent:
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
            if then is not None:
                then()

    previous = signal.signal(signal.SIGALRM, alarm)
    signal.siginterrupt(signal.SIGALRM, False)  # system calls go on after the alarm
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
    try:
        under_way[0] = True
        call()
    except KeyboardInterrupt:
        return time.monotonic() - sent[0]
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return None


def start_inside(call, daemon=True):
    """Starts a thread that makes call() and returns once that call has let go
    of the lock: the thread is then inside the call, where it stays until the
    call takes the lock again."""
    with lock_kept_between_bytecodes():
        thread = threading.Thread(target=call, daemon=daemon)
        # start() waits until the new thread runs; the thread gives the lock
        # up again first inside the call.
        thread.start()
    return thread


@contextlib.contextmanager
def processor_time_watchdog(seconds):
    """Raises TimeoutError in the calling (main) thread, as Ctrl-C raises
    KeyboardInterrupt, once the process has spent seconds of processor time:
    a watchdog for work that must end by itself, however busy the machine."""
    def expire(signum, frame):
        raise TimeoutError(f"the process spent {seconds} s of processor time")

    previous = signal.signal(signal.SIGPROF, expire)
    signal.setitimer(signal.ITIMER_PROF, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)


def job_that_fails_as_it_starts(backend, circuit, path):
    """A queued job of circuit that ends in ERROR as it starts: it waits
    behind a job that runs until cancelled, and its output file, named at
    its call (path), has become a directory by then."""
    import HalcyonForgeLib as hfl
    blocking = hfl.QuantumCircuit(1, 1)
    blocking.delay(3600, 0, "s")
    blocker = backend.run(blocking, mode="async")
    job = backend.run(circuit, shots=1, mode="async", file=path)
    os.remove(path)
    os.mkdir(path)
    blocker.cancel()
    blocker.wait_for_final_state(timeout=120, wait=0.01)
    return job
