"""The backend, its options, jobs and their waits, results without a run,
pickling, and the run options with every refusal message."""
import math
import os
import pickle
import subprocess
import sys
import textwrap

import pytest

import HalcyonForgeLib as hfl
from host_threads import host_processors
from threads_meanwhile import CTRL_C_LATENCY
from threads_meanwhile import HERE as MEANWHILE_DIR
from thread_refusal import HERE as REFUSAL_DIR, machine_known as thread_starts_known


def bell():
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure_all()
    return qc


def slow_circuit(seconds):
    """A circuit whose run sleeps for the given time (a delay instruction sleeps)."""
    qc = hfl.QuantumCircuit(1, 1)
    qc.delay(int(seconds * 1e6), 0, "us")
    qc.measure(0, 0)
    return qc


def blocking_circuit():
    """A circuit whose run keeps its worker busy until it is cancelled: it
    sleeps for an hour."""
    qc = hfl.QuantumCircuit(1, 1)
    qc.delay(3600, 0, "s")
    qc.measure(0, 0)
    return qc


# ---- backend description --------------------------------------------------


def test_backend_attributes(backend):
    assert (backend.version, backend.dt, backend.dtm, backend.max_circuits) == (2, 1, 1, 1)
    assert backend.name == "" and backend.description == "" and backend.coupling_map == []
    assert backend.online_date == "9/12/2023" and backend.backend_version == "0.12.2"
    assert backend.num_qubits > 0
    assert str(backend) == repr(backend)
    assert repr(backend) == "Backend(backend_name = ,backend_version = 0.12.2,online_date = 9/12/2023,num_qubits = {})".format(
        backend.num_qubits)
    gates = backend._basis_gates
    assert len(gates) == 44 and gates[:3] == ["h", "x", "id"] and gates[-4:] == ["cu1", "cu3", "u1", "u2"]


def test_coupling_map_lists_every_ordered_pair_twice(backend):
    assert backend.get_coupling_map(2) == [[0, 1], [1, 0], [1, 0], [0, 1]]
    assert len(backend.get_coupling_map(3)) == 12
    assert backend.get_coupling_map(0) == [] and backend.get_coupling_map(1) == []
    assert backend.get_coupling_map(-3) == []
    with pytest.raises(ValueError):
        backend.get_coupling_map(5000)


def test_qubit_properties(backend):
    for k in (0, 7, -4):
        p = backend.qubit_properties(k)
        assert (p.t1, p.t2, p.frequency) == (1.0, 1.0, 2.5e9)
    p = hfl.QubitProperties(1, 2, 3)
    assert (p.t1, p.t2, p.frequency) == (1.0, 2.0, 3.0)
    q = pickle.loads(pickle.dumps(p))
    assert (q.t1, q.t2, q.frequency) == (1.0, 2.0, 3.0)
    r = hfl.QubitProperties.__new__(hfl.QubitProperties)
    with pytest.raises(IndexError):
        r.__setstate__((1.0, 2.0))
    r = hfl.QubitProperties.__new__(hfl.QubitProperties)
    r.__setstate__((4.0, 5.0, 6.0, 7.0))
    assert (r.t1, r.t2, r.frequency) == (4.0, 5.0, 6.0)
    with pytest.raises(TypeError):
        hfl.QubitProperties(1.0, 2.0)
    with pytest.raises(TypeError):
        hfl.QubitProperties(t1=1.0, t2=2.0, frequency=3.0)


# ---- Options ------------------------------------------------------------------


def test_default_options(backend):
    o = backend._default_options()
    expected = [("shots", 1), ("mode", 0), ("performance", 3), ("quiet", 1), ("defaults", 1),
                ("generate_amplitude", 0)]
    assert o.keys() == expected and o.items() == expected and o.values() == expected
    o.update_options(shots=100, quiet=0)
    assert (o.get("shots"), o.get("quiet")) == (100, 1)
    assert backend._default_options().get("shots") == 1


def test_options_updates_and_validators():
    o = hfl.Options(b=2, a=1)
    assert o.values() == [("b", 2), ("a", 1)]
    assert hfl.Options().values() == []
    assert hfl.Options(x=True).get("x") == 1
    assert o.get("missing") == 0
    with pytest.raises(RuntimeError):
        hfl.Options(x=1.5)
    with pytest.raises(RuntimeError):
        hfl.Options(x="1")

    o = hfl.Options(shots=1, quiet=1)
    o.update_options(shots=100, quiet=0)  # one keyword per call
    assert (o.get("shots"), o.get("quiet")) == (100, 1)
    o.update_options(nothing=3, shots=7)
    assert o.get("shots") == 7
    with pytest.raises(RuntimeError, match="Invalid arguments passed."):
        o.update_options(nothing=3)
    with pytest.raises(RuntimeError, match="Invalid arguments passed."):
        o.update_options()

    o.set_validator("shots", [1, 10])
    with pytest.raises(RuntimeError, match="Invalid arguments passed."):
        o.update_options(shots=20)
    o.update_options(shots=20, quiet=0)
    assert (o.get("shots"), o.get("quiet")) == (7, 0)
    o.set_validator("shots", 10)
    o.update_options(shots=-50)
    assert o.get("shots") == -50
    with pytest.raises(RuntimeError, match="Invalid arguments passed."):
        o.set_validator("shots", [1, 2, 3])
    with pytest.raises(RuntimeError, match="Invalid arguments passed."):
        o.set_validator("missing", 3)
    with pytest.raises(IndexError, match="vector"):
        o.set_validator("shots", [1])
    # The refused call left the upper-bound check in place.
    with pytest.raises(RuntimeError, match="Invalid arguments passed."):
        o.update_options(shots=11)


# ---- JobStatus and jobs made from Python ---------------------------------------


def test_job_status_enumeration():
    assert list(hfl.JobStatus.__members__) == ["INITIALIZING", "QUEUED", "VALIDATING", "RUNNING", "CANCELLED",
                                              "DONE", "ERROR"]
    assert hfl.ERROR == hfl.JobStatus.ERROR
    assert hfl.JobStatus(3) == hfl.JobStatus.RUNNING
    assert hfl.JobStatus.RUNNING != 3
    assert int(hfl.JobStatus.DONE) == 5 and hfl.JobStatus.DONE.value == 5
    assert pickle.loads(pickle.dumps(hfl.JobStatus.QUEUED)) == hfl.JobStatus.QUEUED


def test_job_made_from_python():
    job = hfl.JobV1("x")
    assert (job.job_id, job.version, job._async) == ("x", 1, True)
    assert job.status() == hfl.JobStatus.INITIALIZING
    assert job.result() is None and job.backend() is None
    assert repr(job) == str(job) == "Job(backend_name = ,backend_version = ,Job ID = x,Job Status = Initializing)"
    with pytest.raises(RuntimeError, match="Function 'submit' is not implemented."):
        job.submit()
    job.cancel()
    assert job.cancelled() and job.in_final_state() and not job.done() and not job.running()
    job.wait_for_final_state()
    with pytest.raises(TypeError):
        job.wait_for_final_state(callback=3)
    with pytest.raises(TypeError):
        hfl.JobV1(job_id="x")


def test_job_pickling():
    job = hfl.JobV1("abc")
    job.cancel()
    copy = pickle.loads(pickle.dumps(job))
    assert copy.job_id == "abc" and copy.status() == hfl.JobStatus.CANCELLED
    assert copy.result() is None and copy.backend() is None
    for state in [("a", hfl.JobStatus.DONE), ("a", hfl.JobStatus.DONE, False, 1)]:
        fresh = hfl.JobV1.__new__(hfl.JobV1)
        with pytest.raises(RuntimeError, match="Invalid state information passed!"):
            fresh.__setstate__(state)
    fresh = hfl.JobV1.__new__(hfl.JobV1)
    with pytest.raises(RuntimeError):
        fresh.__setstate__(("a", 5, False))


def test_result_made_from_python():
    r = hfl.Result()
    assert r.status == "Functional" and r.success is False and len(r) == 1 and bool(r)
    assert r.get_counts() == {} and r.get_memory() == [] and r.results == []
    assert r.to_dict()["success"] == "False"
    assert "'results':[]" in repr(r)
    with pytest.raises(RuntimeError, match="Function 'from_dict' is not implemented."):
        r.from_dict({})
    refusals = [
        (r.get_statevector, "Statevector is is no longer accessible for the given job."),
        (lambda: r.get_amplitude(0, 0), "Amplitude vector is no longer accessible for the given job."),
        (r.get_probabilities, "Required data is no longer accessible for the given job."),
        (r.get_densitymatrix, "Density Matrix is no longer accessible for the given job."),
        (r.get_classicalregister, "Amplitude vector is no longer accessible for the given job."),
        (r.get_fidelity, "Required data is no longer accessible for the given job."),
        (r.get_peakmemorysize, "Job not completed yet. Try again later."),
        (lambda: r.data(0), "Job not completed yet. Try again later."),
        (lambda: r.get_pauliexpectationvalue("Z", [0], 0, 0),
         "Core engine released. Pauli Exepctation Value can no longer be calculaed for the given job."),
    ]
    for call, message in refusals:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == message
    with pytest.raises(TypeError):
        r.get_probabilities(qubits_list=[-1])
    assert hfl.Result.get_fidelity.__doc__.strip().endswith("Obtains the fidelity of the circuit which is |<0|psi>|^2")


# ---- running: job ids, modes, queue, waits ------------------------------------


def test_default_run(backend):
    job = backend.run(bell())
    assert job.job_id == "0" and job.done() and job.in_final_state() and not job.running()
    assert sum(job.result().get_counts().values()) == 1
    assert job.backend() is backend
    assert repr(job) == "Job(backend_name = ,backend_version = 0.12.2,Job ID = 0,Job Status = Done)"
    calls = []
    job.wait_for_final_state(callback=lambda *args: calls.append(args))
    assert len(calls) == 1 and calls[0][0] == "0" and calls[0][1] == hfl.JobStatus.DONE and calls[0][2] is job
    assert job.result() is job.result()


def test_job_ids_advance_only_on_queued_runs(backend):
    assert [backend.run(bell()).job_id for _ in range(2)] == ["0", "0"]
    jobs = [backend.run(bell(), shots=10, mode="async") for _ in range(3)]
    assert [j.job_id for j in jobs] == ["0", "1", "2"]
    for j in jobs:
        j.wait_for_final_state(timeout=60, wait=0.05)
        assert j.done()
    assert backend.run(bell()).job_id == "3"


@pytest.mark.parametrize("mode", ["sync", "async"])
def test_a_result_keeps_the_shot_count_of_its_own_run(backend, mode):
    qc = bell()
    first = backend.run(qc, shots=10, mode=mode)
    first.wait_for_final_state(timeout=60, wait=0.01)
    second = backend.run(qc, shots=20, mode=mode)
    second.wait_for_final_state(timeout=60, wait=0.01)
    for job, shots in ((first, 10), (second, 20)):
        result = job.result()
        assert "shots = {},".format(shots) in repr(result)
        assert sum(result.get_counts().values()) == shots


def run_times(result):
    text = repr(result)
    start = text.split("start_time = ")[1].split(",")[0]
    end = text.split("end_time = ")[1].split(",")[0]
    return start, end


def test_queued_jobs_run_in_order(backend):
    jobs = [backend.run(slow_circuit(0.03), mode="async") for _ in range(4)]
    for job in reversed(jobs):
        job.wait_for_final_state(timeout=60, wait=0.01)
    assert all(j.done() for j in jobs)
    times = [run_times(j.result()) for j in jobs]
    # Each job starts only after the one queued before it has ended.
    for (_, end), (start, _) in zip(times, times[1:]):
        assert start >= end


def test_cancel_queued_job_and_sync_run_refused_while_queued(backend):
    blocker = backend.run(blocking_circuit(), mode="async")
    queued = backend.run(bell(), shots=5, mode="async")
    queued.cancel()
    assert queued.cancelled()
    with pytest.raises(RuntimeError, match="The execution queue is not empty. Wait for completion or execute in async mode."):
        later = backend.run(bell(), shots=5, mode="async")
        backend.run(bell())
    blocker.cancel()
    later.wait_for_final_state(timeout=60, wait=0.05)
    blocker.wait_for_final_state(timeout=60, wait=0.05)
    assert blocker.cancelled() and later.done()
    assert queued.status() == hfl.JobStatus.CANCELLED
    assert queued.result().success is False
    done_before = later.status()
    later.cancel()
    assert later.status() == done_before


def test_wait_times_out_and_job_monitor_waits(backend):
    job = backend.run(slow_circuit(2.5), mode="async")
    calls = []
    with pytest.raises(RuntimeError) as info:
        job.wait_for_final_state(timeout=1.9, wait=0.2, callback=lambda *a: calls.append(a[1]))
    assert str(info.value) == "Timeout while waiting for job: 0 2seconds passed\n "
    assert calls and all(s in (hfl.JobStatus.QUEUED, hfl.JobStatus.RUNNING) for s in calls)
    hfl.job_monitor(job, quiet=True)
    assert job.done()
    hfl.job_monitor(job)
    hfl.job_monitor(job, interval=-1)
    with pytest.raises(TypeError):
        hfl.job_monitor(None)


def test_job_monitor_prints_status_lines(backend, capsys):
    job = backend.run(slow_circuit(0.3), mode="async")
    hfl.job_monitor(job, interval=0, quiet=False)
    out = capsys.readouterr().out
    assert out.strip().splitlines()[-1] == "Job Done."


def test_failing_queued_job_ends_in_error_and_worker_goes_on(backend, tmp_path):
    qc = hfl.QuantumCircuit(1, 1)
    qc.measure(0, 0)
    blocker = backend.run(slow_circuit(0.2), mode="async")
    # Its file, named at the call, is a directory by the time the job starts.
    out = tmp_path / "out.txt"
    bad = backend.run(qc, mode="async", file=str(out))
    out.unlink()
    out.mkdir()
    good = backend.run(bell(), shots=20, mode="async")
    good.wait_for_final_state(timeout=60, wait=0.05)
    assert bad.status() == hfl.JobStatus.ERROR and good.done() and blocker.done()
    assert sum(good.result().get_counts().values()) == 20


def test_waits_stop_on_keyboard_interrupt(backend):
    script = textwrap.dedent(f"""
        import io, os, sys
        sys.path.insert(0, {MEANWHILE_DIR!r})
        from threads_meanwhile import ctrl_c_during
        import HalcyonForgeLib as hfl
        b = hfl.BackendV2()
        qc = hfl.QuantumCircuit(1, 1)
        qc.delay(3600, 0, "s")
        job = b.run(qc, mode="async")
        waited = ctrl_c_during(job.wait_for_final_state)
        monitored = ctrl_c_during(lambda: hfl.job_monitor(job, interval=20))
        print("\\nlatencies", waited, monitored, flush=True)
        os._exit(0)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    latencies = out.stdout.split("latencies")[-1].split()
    assert len(latencies) == 2 and "None" not in latencies, (out.stdout, out.stderr)
    assert all(float(latency) < CTRL_C_LATENCY for latency in latencies), out.stdout


# ---- pickling and lifetimes -------------------------------------------------------


def test_backend_pickling(backend):
    backend.run(bell(), mode="async").wait_for_final_state(timeout=60, wait=0.05)
    backend.run(bell(), file="")
    copy = pickle.loads(pickle.dumps(backend))
    assert (copy.num_qubits, copy.name, copy.description, copy.coupling_map) == (backend.num_qubits, "", "", [])
    assert copy.__getstate__() == backend.__getstate__() == (backend.num_qubits, 1, "", False)
    assert copy.run(bell(), mode="async").job_id == "1"
    for state in [(1, 2, "x"), (1, 2, "x", False, 5)]:
        fresh = hfl.BackendV2.__new__(hfl.BackendV2)
        with pytest.raises(RuntimeError, match="Invalid state information passed!"):
            fresh.__setstate__(state)
    # A stop flag in the state is not restored: the restored backend serves its queue.
    fresh = hfl.BackendV2.__new__(hfl.BackendV2)
    fresh.__setstate__((10, 4, "", True))
    job = fresh.run(bell(), shots=3, mode="async")
    job.wait_for_final_state(timeout=60, wait=0.05)
    assert job.done() and job.job_id == "4"


def test_backend_and_jobs_released_in_any_order():
    script = textwrap.dedent("""
        import gc
        import HalcyonForgeLib as hfl

        def bell():
            qc = hfl.QuantumCircuit(2, 2)
            qc.h(0); qc.cx(0, 1); qc.measure_all()
            return qc

        def slow():
            qc = hfl.QuantumCircuit(1, 1)
            qc.delay(200 * 10**6, 0, "ns")
            return qc

        # Backend first, while a job runs and others wait: its worker
        # finishes them all.
        b = hfl.BackendV2()
        running = b.run(slow(), mode="async")
        queued = [b.run(bell(), shots=50, mode="async") for _ in range(3)]
        del b
        gc.collect()
        assert running.backend() is None
        assert all(sum(j.result().get_counts().values()) == 50 for j in queued)
        assert "backend_name = ," in repr(running)

        # Jobs first, before they ran; their circuits gone too.
        b = hfl.BackendV2()
        jobs = [b.run(bell(), shots=200, mode="async") for _ in range(5)]
        results = [j.result() for j in jobs[:2]]
        del jobs
        gc.collect()
        b.run(slow(), mode="async").wait_for_final_state(timeout=60, wait=0.05)
        assert all(r.success for r in results)
        assert sum(results[0].get_counts().values()) == 200

        # Results outliving job, backend and circuit.
        qc = bell()
        b = hfl.BackendV2()
        job = b.run(qc, shots=20)
        r = job.result()
        del job, b, qc
        gc.collect()
        assert sum(r.get_counts().values()) == 20 and len(r.get_statevector()) == 4

        # Backends dropped with work in flight, repeatedly.
        for _ in range(20):
            b = hfl.BackendV2()
            for _ in range(3):
                b.run(bell(), shots=30, mode="async")
            del b
        # And one left for interpreter exit, with a job still queued.
        keep = hfl.BackendV2()
        keep.run(slow(), mode="async")
        pending = keep.run(bell(), mode="async")
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


# ---- run options -------------------------------------------------------------------


SHOTS = 'Invalid input for "shots". Try with an integer > 1.'
ARG_REFUSALS = [
    ((100.0,), SHOTS),
    ((1, 1), 'Invalid input for "sync_mode" of operation. Try with "True" or "False" value.'),
    ((1, True, 12), 'Invalid input for "Performance". Try with an integer value between 0 and 10.'),
    ((1, True, "3"), 'Invalid input for "Performance". Try with an integer value between 0 and 10.'),
    ((1, True, 3, 1), 'Invalid input for "quiet". Try either "True" or "False".'),
    ((1, True, 3, True, 0), 'Invalid input for "defaults". Try either "True" or "False".'),
    ((1, True, 3, True, True, None), 'Invalid input for "generate_amplitude". Try either "True" or "False".'),
    ((1, True, 3, True, True, False, "", 1), 'Invalid input for "transfer_to_cpu". Try either "True" or "False".'),
    ((1, True, 3, True, True, False, "", True, 2.5), 'Invalid input for "threshold". Try a value greater than 2.'),
    ((1, True, 3, True, True, False, "", True, 64, "x"),
     'Invalid input for "max_threads". Try a value greater than 1.'),
    ((1, True, 3, True, True, False, "", True, 64, 4, 1),
     'Invalid input for "is_double_precision". Try either "True" or "False".'),
]


# The bound the message names follows the host's processors, whatever CPU
# set the process runs in, as the shot threads it bounds do.
def max_threads_message():
    m = min(host_processors() - 2, 10)
    n = m if m >= 2 else 1
    return 'Invalid input for "max_threads". Try with an integer 1 or an integer less than {}'.format(n)


KWARG_REFUSALS = [
    ({"shots": 2.0}, SHOTS),
    ({"shots": "3"}, SHOTS),
    ({"shots": 2**40}, SHOTS),
    ({"shots": 0}, SHOTS),
    ({"shots": -5}, SHOTS),
    ({"mode": "parallel"}, 'Invalid input for "mode". Try either "async" or "sync".'),
    ({"mode": 1}, 'Invalid input for "mode". Try either "async" or "sync".'),
    ({"performance": 8}, 'Invalid input for "performance". Try one of - "HighestEfficiency", "BalancedAccuracy", '
                         '"HighestAccuracy", or , "Automatic".'),
    ({"performance": "fast"}, 'Invalid input for "performance". Try one of - "HighestEfficiency", '
                              '"BalancedAccuracy", "HighestAccuracy", or , "Automatic".'),
    ({"quiet": [1]}, 'Invalid input for "quiet". Try either True or False.'),
    ({"defaults": "yes"}, 'Invalid input for "defaults". Try either True or False.'),
    ({"generate_amplitude": object()}, 'Invalid input for "generate_amplitude". Try either True or False.'),
    ({"transfer_to_cpu": []}, 'Invalid input for "transfer_to_cpu". Try either True or False.'),
    ({"threshold": 2.5}, 'Invalid input for "threshold". Try with an integer > 8.'),
    ({"max_threads": 4.0}, None),
    ({"precision": "half"}, 'Invalid input for "precision". Try either "single" or "double".'),
    ({"precision": 2}, 'Invalid input for "precision". Try either "single" or "double".'),
    ({"global_phase": "pi"}, 'Invalid input for "global_phase". Try with a floating point value.'),
    ({"final_layout": "01"}, 'Invalid input for "final_layout". Try with an integer vector.'),
    ({"final_layout": [0.5, 1]}, 'Invalid input for "final_layout". Try with an integer vector.'),
    ({"guide": "01"}, 'Invalid input for "guide". Try bitstrings of 0s and 1s.'),
    ({"guide": [1, 0]}, 'Invalid input for "guide". Try bitstrings of 0s and 1s.'),
    ({"guide": ["01", "2x"]}, 'Invalid input for "guide". Try bitstrings of 0s and 1s.'),
    ({"OpenQASM": 5}, 'Invalid input for "OpenQASM".'),
    ({"inputs": 5}, 'Unable to process "inputs". Please check format.'),
    ({"inputs": [{"values": [1]}]}, 'Key value "param" not found in "inputs".'),
]


@pytest.mark.parametrize("args,message", ARG_REFUSALS)
def test_positional_option_refusals(backend, args, message):
    with pytest.raises(RuntimeError) as info:
        backend.run(bell(), *args)
    assert str(info.value) == message


@pytest.mark.parametrize("kwargs,message", KWARG_REFUSALS)
def test_keyword_option_refusals(backend, kwargs, message):
    qc = bell()
    qc_state = backend.__getstate__()
    with pytest.raises(RuntimeError) as info:
        backend.run(qc, **kwargs)
    assert str(info.value) == (message or max_threads_message())
    assert backend.__getstate__() == qc_state


def test_accepted_option_forms(backend):
    qc = bell()
    assert sum(backend.run(qc, 100).result().get_counts().values()) == 100
    assert sum(backend.run(qc, True).result().get_counts().values()) == 1
    assert backend.run(qc, 5, True, 8).done()
    assert backend.run(qc, shots=3, quiet=1, performance="fixed_512", mode="SyNc").done()
    job = backend.run(qc, shots=3, mode="Async", OpenQASM=None, Shots=50)
    job.wait_for_final_state(timeout=60, wait=0.05)
    assert sum(job.result().get_counts().values()) == 3
    assert backend.run(qc, threshold=-1, performance="custom", max_threads=64, global_phase=1).done()
    assert backend.run(qc, inputs=[{"param": "a", "values": [[1, 2], [3]]}]).done()
    with pytest.raises(RuntimeError, match="Invalid object passed for QuantumCircuit.\n"):
        backend.run(None)
    with pytest.raises(TypeError):
        backend.run(3)


# (positional values, keywords, what the run does): shots counted, "queued",
# the text of the RuntimeError, or the exception a file name gets. Positional
# values pass a type test; every value then converts inside a guard that gives
# its option's message (an int beyond the option's width), by position as by
# keyword, except a file name, which converts as open() converts it: what is
# no name raises TypeError, a NUL in it ValueError, and a str that names no
# file (a lone surrogate that os.fsencode cannot encode, unlike the escaped
# bytes of os.fsdecode) UnicodeEncodeError. Keywords win
# over a positional value of the same option. Refusals come in positional
# order, then in the order of the keyword table, whatever the call's order.
OPTION_ROADS = [
    ((5,), {"shots": 3}, 3),
    ((7, False), {"mode": "sync"}, 7),
    ((1, True), {"mode": b"ASYNC"}, "queued"),
    ((2**40,), {}, SHOTS),
    ((2**64,), {}, SHOTS),
    ((-2**63 - 1,), {"shots": 3}, SHOTS),
    ((1, True, 2**40), {}, 'Invalid input for "Performance". Try with an integer value between 0 and 10.'),
    ((1, True, 3, True, True, False, "", True, 2**40), {},
     'Invalid input for "threshold". Try a value greater than 2.'),
    ((1, True, 3, True, True, False, "", True, 64, 2**64), {},
     'Invalid input for "max_threads". Try a value greater than 1.'),
    ((1, True, 3, True, True, False, "\ud800"), {}, UnicodeEncodeError),
    ((), {"file": "\ud800"}, UnicodeEncodeError),
    ((1, True, 3, True, True, False, 3), {}, TypeError),
    ((), {"file": None}, TypeError),
    ((), {"file": 3}, TypeError),
    ((), {"file": "a\0b"}, ValueError),
    ((True, True, True), {}, 1),
    ((1, True, 3, True, True, False, "", True, 64, 4, False, "beyond the last"), {}, 1),
    ((), {"shots": True}, 1),
    ((), {"threshold": 2**40, "performance": "Custom"}, 1),
    ((), {"threshold": 2**70}, 'Invalid input for "threshold". Try with an integer > 8.'),
    ((), {"performance": b"fixed_128", "precision": b"Single", "quiet": None, "global_phase": True}, 1),
    ((), {"final_layout": (1, 0), "guide": (b"00",)}, 1),
    ((1.5,), {"mode": "x"}, SHOTS),
    ((), {"mode": "x", "shots": 1.5}, SHOTS),
    ((), {"performance": "x", "mode": "x"}, 'Invalid input for "mode". Try either "async" or "sync".'),
    ((1, 1), {"shots": 1.5}, 'Invalid input for "sync_mode" of operation. Try with "True" or "False" value.'),
]


@pytest.mark.parametrize("args,kwargs,outcome", OPTION_ROADS)
def test_positional_values_and_keywords_together(backend, args, kwargs, outcome):
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            backend.run(bell(), *args, **kwargs)
        return
    if isinstance(outcome, str) and outcome != "queued":
        with pytest.raises(RuntimeError) as info:
            backend.run(bell(), *args, **kwargs)
        assert str(info.value).startswith(outcome)
        return
    job = backend.run(bell(), *args, **kwargs)
    if outcome == "queued":
        assert job.status() in (hfl.JobStatus.QUEUED, hfl.JobStatus.RUNNING, hfl.JobStatus.DONE)
        job.wait_for_final_state(timeout=60, wait=0.02)
        outcome = args[0]
    assert job.status() == hfl.JobStatus.DONE
    assert sum(job.result().get_counts().values()) == outcome


def test_a_file_run_gives_the_option_messages_by_position_too(backend, tmp_path):
    path = tmp_path / "bell.qasm"
    path.write_text('OPENQASM 3;\ninclude "stdgates.inc";\nqubit[2] q;\nh q[0];\ncx q[0], q[1];\n')
    for args, kwargs in (((2**64,), {}), ((), {"shots": 2**64})):
        with pytest.raises(RuntimeError) as info:
            backend.run(str(path), *args, **kwargs)
        assert str(info.value) == SHOTS
    with pytest.raises(TypeError):
        backend.run(str(path), 1, True, 3, True, True, False, 3)
    with pytest.raises(UnicodeEncodeError):
        backend.run(str(path), 1, True, 3, True, True, False, "\ud800")


def test_keyword_file_names_may_be_bytes_and_inputs_report_their_own_faults(backend, tmp_path):
    path = tmp_path / "bytes.txt"
    backend.run(bell(), shots=4, file=os.fsencode(str(path)))
    assert len(path.read_text().splitlines()) == 4
    with pytest.raises(KeyError):
        backend.run(bell(), inputs=[{"param": "a"}])


def test_precision_choice_persists_until_changed(backend):
    qc = bell()
    backend.run(qc, precision="Double")
    # The matrices recorded by the next gates follow the chosen precision; a
    # run without the keyword keeps it.
    r = backend.run(qc).result()
    assert r.success
    backend.run(qc, precision="single")


def test_a_file_run_interpreted_per_shot_leaves_its_precision_too(backend, tmp_path):
    # A program that reads a measured bit runs once per shot, without a
    # circuit of its own; its precision is still the one later runs take.
    path = tmp_path / "feed_forward.qasm"
    path.write_text('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'
                    "h q[0];\nc[0] = measure q[0];\nif (c[0] == 1) x q[1];\nc[1] = measure q[1];\n")
    theta = 0.1234567890123
    qc = hfl.QuantumCircuit(1, 1)
    qc.rx(theta, 0)
    backend.run(qc, precision="single")
    assert set(backend.run(str(path), shots=20, precision="double").result().get_counts()) <= {"00", "11"}
    amplitude = backend.run(qc).result().get_statevector()[0]
    assert abs(amplitude - math.cos(theta / 2)) < 1e-14


def test_parameterized_circuit_is_refused(backend):
    theta = hfl.Parameter("theta")
    qc = hfl.QuantumCircuit(1, 1)
    qc.rx(theta, 0)
    # The unassigned gate also inside appended circuits and gates, one and
    # three levels down (those ran with the stand-in matrix of the symbolic
    # gate, an x, and counted '1').
    appended = hfl.QuantumCircuit(1, 1)
    appended.append(qc, [0], [0])
    deeper = hfl.QuantumCircuit(1, 1)
    deeper.append(appended.to_gate(), [0], [0])
    deepest = hfl.QuantumCircuit(1, 1)
    deepest.x(0)
    deepest.append(deeper, [0], [0])
    for circuit in (qc, appended, deeper, deepest):
        measured = circuit.copy()
        measured.measure(0, 0)
        with pytest.raises(RuntimeError, match="This quantum circuit is parameterized."):
            backend.run(measured)
        bound = measured.assign_parameters({"theta": math.pi})
        expected = "0" if circuit is deepest else "1"
        assert bound.num_parameters == 0 and backend.run(bound, shots=3).result().get_counts() == {expected: 3}


def test_progress_lines_when_not_quiet(backend, capfd):
    qc = bell()
    backend.run(qc, shots=2, quiet=False)
    out = capfd.readouterr().out
    assert "\rExec: 1 of " in out and out.endswith("\n")



LONG_DELAY_RUN = textwrap.dedent(
    f"""
    import sys
    sys.path.insert(0, {MEANWHILE_DIR!r})
    from threads_meanwhile import ctrl_c_during
    import HalcyonForgeLib as hfl
    qc = hfl.QuantumCircuit(1, 1)
    qc.delay(3600, 0, "s")
    qc.measure(0, 0)
    print(ctrl_c_during(lambda: hfl.BackendV2().run(qc, shots=1)), flush=True)
    """
)


def test_a_long_delay_in_a_synchronous_run_stops_on_ctrl_c():
    out = subprocess.run([sys.executable, "-c", LONG_DELAY_RUN], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[-1] != "None" and float(out.stdout.split()[-1]) < CTRL_C_LATENCY, out.stdout


NO_THREADS_LEFT = f"""
    import sys
    sys.path.insert(0, {REFUSAL_DIR!r})
    from thread_refusal import ERRORS, refuse_thread_starts
    import HalcyonForgeLib as hfl
    provider = hfl.HalcyonForgeProvider()
    if not refuse_thread_starts(ERRORS[sys.argv[1]]):
        print("no filter")
        sys.exit(0)
    for make in (hfl.BackendV2, provider.get_backend, hfl.HalcyonForgeProvider):
        try:
            make()
            print("made")
        except Exception as e:
            print(type(e).__name__, e)
"""


# Where no thread can be started, a backend (which needs its job-queue
# worker) and a provider (its report sender) say so: they used to raise a
# MemoryError without a message, though no memory had run out, at a limit
# on threads (EAGAIN, the kernel's answer at RLIMIT_NPROC, which does not
# bind root). Under a policy that refuses threads (EPERM) they say it in
# the same words. The C library reports the kernel's ENOMEM for a new
# thread as EAGAIN, a lack of resources, and a stack that maps is no want
# of memory.
@pytest.mark.parametrize("error, said", [
    ("EAGAIN", "RuntimeError thread constructor failed: Resource temporarily unavailable"),
    ("ENOMEM", "RuntimeError thread constructor failed: Resource temporarily unavailable"),
    ("EPERM", "RuntimeError thread constructor failed: Operation not permitted"),
])
def test_a_backend_or_provider_that_can_start_no_thread_says_so(error, said):
    if not thread_starts_known():
        pytest.skip("no table of this machine's system calls")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(NO_THREADS_LEFT), error], capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    if out.stdout.strip() == "no filter":
        pytest.skip("this system refuses a filter of system calls")
    assert out.stdout.splitlines() == [said] * 3
