"""The calls that test_small_stack.py runs on a Python thread of the smallest
stack Python gives one (threading.stack_size(32768)), and the child process
that runs them (CHILD): it reads its orders as JSON on stdin and writes what
every call gave, pickled, to the file they name.

Every call of a table is made on that one thread, from the backend's lookup
to the last read-out, and gives either its value or the exception it raised;
a call that runs off the stack ends the child, whose stderr then names it.
Nothing here imports numpy: the references are computed by the test, in its
own process."""
import os
import pickle
import sys
import warnings

import HalcyonForgeLib as hfl

# Python's smallest thread stack (threading.stack_size refuses less).
SMALL_STACK = 32768

# The state the read-outs read: a brickwork of random one-qubit gates and
# cx between neighbours, deep enough that the middle bonds reach 32 and the
# engine's matrix products take their blocked path (a product's packing
# blocks of up to 128 kB went on the caller's stack), shallow enough that no
# singular value falls under either precision's cut, so that the run is
# exact and every value is checked against the dense state.
QUBITS = 12
LAYERS = 10
# The density matrix and data() (which holds it) read a smaller state of the
# same kind: 12 qubits give 16.8 million complex values in Python lists.
SMALL_QUBITS = 10
SHOTS = 40

# Qubit lists for get_probabilities: listed in order and out of it, with
# qubits traced out between them.
MARGINALS = ([0, 5, 11], [11, 3, 6])
# The Pauli string's last letter belongs to the first listed qubit.
PAULI = ("XYZ", [0, 5, 11])


def brickwork(n, angles):
    """angles[layer][qubit] = (theta, phi, lambda) of a u gate."""
    qc = hfl.QuantumCircuit(n, n)
    for layer, row in enumerate(angles):
        for k, (t, p, l) in enumerate(row):
            qc.u(t, p, l, k)
        for k in range(layer % 2, n - 1, 2):
            qc.cx(k, k + 1)
    return qc


def state_of(result):
    return list(result.get_statevector())


# --------------------------------------------------------------------------
# The calls of each class: (label, public name the call covers, call). Every
# public name of the class is among its calls or in its SKIPPED entry, with
# the reason.

def result_calls(s):
    r, m, small = s["result"], s["measured"], s["small"]
    return [
        # Saved first, so that the save brings the chains to canonical form
        # (the measured one's sweeps were put off); restored among the runs.
        ("SaveSystemStateToDiskFile", "SaveSystemStateToDiskFile",
         lambda: s["fresh"].SaveSystemStateToDiskFile(s["saved"])),
        ("SaveSystemStateToDiskFile measured", "SaveSystemStateToDiskFile",
         lambda: s["fresh measured"].SaveSystemStateToDiskFile(s["saved measured"])),
        ("saved measured get_memory", "get_memory", lambda: s["fresh measured"].get_memory()),
        ("get_statevector", "get_statevector", lambda: state_of(r)),
        ("get_probabilities", "get_probabilities", lambda: list(r.get_probabilities())),
        *[(f"get_probabilities(qubits_list={q})", "get_probabilities",
           lambda q=q: list(r.get_probabilities(qubits_list=q))) for q in MARGINALS],
        ("get_pauliexpectationvalue", "get_pauliexpectationvalue",
         lambda: r.get_pauliexpectationvalue(PAULI[0], PAULI[1], 0, 0)),
        ("get_fidelity", "get_fidelity", lambda: r.get_fidelity()),
        ("get_peakmemorysize", "get_peakmemorysize", lambda: r.get_peakmemorysize()),
        ("get_densitymatrix", "get_densitymatrix", lambda: small.get_densitymatrix()),
        ("data", "data", lambda: small.data(0)),
        ("get_counts", "get_counts", lambda: m.get_counts()),
        ("get_memory", "get_memory", lambda: m.get_memory()),
        ("get_amplitude", "get_amplitude", lambda: list(m.get_amplitude(0, 0))),
        ("get_classicalregister", "get_classicalregister", lambda: m.get_classicalregister()),
        ("measured get_statevector", "get_statevector", lambda: state_of(m)),
        ("to_dict", "to_dict", lambda: sorted(m.to_dict())),
        ("from_dict", "from_dict", lambda: hfl.Result().from_dict(m.to_dict())),
        ("str", "__str__", lambda: len(str(m))),
        *[(name, name, lambda name=name: repr(getattr(m, name)))
          for name in ("backend_name", "backend_version", "date", "header", "job_id", "qobj_id", "results",
                       "status", "success")],
    ]


# Public names left out of a table, each with the reason.
RESULT_SKIPPED = {}

# Refusals that are the answer on any thread.
REFUSED = {
    "from_dict": ("RuntimeError", "Function 'from_dict' is not implemented."),
    "job submit": ("RuntimeError", "Function 'submit' is not implemented."),
}

ONE_QUBIT = ["h", "i", "id", "s", "sdg", "sx", "sxdg", "t", "tdg", "x", "y", "z"]
TWO_QUBITS = ["ch", "cnot", "cs", "csdg", "csx", "cx", "cy", "cz", "dcx", "ecr", "iswap", "swap"]
MULTI_CONTROLLED = ["mch", "mcsgate", "mct", "mctgate", "mcx", "mcy", "mcz"]
# The arguments each gate method is called with.
GATE_ARGUMENTS = {
    "p": (0.3, 1), "r1": (0.3, 1), "rx": (0.3, 1), "ry": (0.3, 1), "rz": (0.3, 1), "u0": (0.3, 1),
    "u1": (0.3, 1), "u2": (0.3, 0.4, 1), "u3": (0.3, 0.4, 0.5, 1), "u": (0.3, 0.4, 0.5, 1),
    "r": (0.3, 0.4, 1), "rv": (0.1, 0.2, 0.3, 1),
    "cp": (0.3, 0, 1), "cr1": (0.3, 0, 1), "crx": (0.3, 0, 1), "cry": (0.3, 0, 1), "crz": (0.3, 0, 1),
    "cu1": (0.3, 0, 1), "cu3": (0.3, 0.4, 0.5, 0, 1), "cu": (0.3, 0.4, 0.5, 0.6, 0, 1),
    "rxx": (0.3, 0, 1), "ryy": (0.3, 0, 1), "rzz": (0.3, 0, 1), "rzx": (0.3, 0, 1),
    "ccx": (0, 1, 2), "toffoli": (0, 1, 2), "ccz": (0, 1, 2), "cswap": (0, 1, 2), "fredkin": (0, 1, 2),
    "rccx": (0, 1, 2), "c3x": (0, 1, 2, 3), "c3sqrtx": (0, 1, 2, 3), "rc3x": (0, 1, 2, 3),
    "rcccx": (0, 1, 2, 3), "c4x": (0, 1, 2, 3, 4),
    "mcp": (0.3, [0, 1, 2], 3), "mcr1": (0.3, [0, 1, 2], 3), "mcrx": (0.3, [0, 1, 2], 3),
    "mcry": (0.3, [0, 1, 2], 3), "mcrz": (0.3, [0, 1, 2], 3), "mcu3": (0.3, 0.4, 0.5, [0, 1, 2], 3),
    "gms": (0.3, [0, 1, 2]), "ms": (0.3, [0, 1, 2]), "pauli": ([0, 1, 2], "XYZ"),
    "unitary": (0.6, 0.8, 0.8, -0.6, 1), "delay": (100, 1), "measure": (0, 0), "reset": (0,),
    **{name: (0,) for name in ONE_QUBIT}, **{name: (0, 1) for name in TWO_QUBITS},
    **{name: ([0, 1, 2], 3) for name in MULTI_CONTROLLED},
}


def circuit_calls(s):
    qc, workdir = s["circuit"], s["workdir"]

    def on_copy(call):
        def run():
            c = qc.copy()
            value = call(c)
            return (c.size(), value if isinstance(value, (int, float, str, list, dict, type(None))) else repr(value))
        return run

    def parameterized():
        c = qc.copy()
        c.r(hfl.Parameter("theta"), hfl.Parameter("phi"), 0)
        return c

    qasm_path = os.path.join(workdir, "written.qasm")
    drawn_path = os.path.join(workdir, "drawn.txt")
    calls = [(name, name, on_copy(lambda c, name=name, arguments=arguments: getattr(c, name)(*arguments)))
             for name, arguments in GATE_ARGUMENTS.items()]
    calls += [
        ("barrier", "barrier", on_copy(lambda c: c.barrier())),
        ("AddClBits", "AddClBits", on_copy(lambda c: c.AddClBits(2, "extra"))),
        ("clear", "clear", on_copy(lambda c: c.clear())),
        ("measure_all", "measure_all", on_copy(lambda c: c.measure_all(inPlace=False).size())),
        ("measure_active", "measure_active", on_copy(lambda c: c.measure_active(inPlace=False).size())),
        ("remove_final_measurements", "remove_final_measurements",
         on_copy(lambda c: c.measure_all(inPlace=False).remove_final_measurements(inplace=False).size())),
        ("append", "append", on_copy(lambda c: c.append(qc))),
        ("compose", "compose", on_copy(lambda c: c.compose(qc.inverse(), inplace=True))),
        ("assign_parameters", "assign_parameters",
         lambda: parameterized().assign_parameters({"theta": 0.1, "phi": 0.2}).num_parameters),
        ("num_parameters", "num_parameters", lambda: parameterized().num_parameters),
        ("copy", "copy", lambda: qc.copy().size()),
        ("copy_empty_like", "copy_empty_like", lambda: qc.copy_empty_like().size()),
        ("inverse", "inverse", lambda: qc.inverse().size()),
        ("control", "control", lambda: qc.control(1).num_qubits),
        ("to_gate", "to_gate", lambda: repr(qc.to_gate())[:40]),
        ("repeat", "repeat", lambda: qc.repeat(2).size()),
        ("reverse_bits", "reverse_bits", lambda: qc.reverse_bits().size()),
        ("reverse_ops", "reverse_ops", lambda: qc.reverse_ops().size()),
        ("draw", "draw", lambda: qc.draw()),
        ("draw to a file", "draw", lambda: (qc.draw(filename=drawn_path), os.path.getsize(drawn_path) > 0)[1]),
        ("str", "__str__", lambda: len(str(qc))),
        ("qasm", "qasm", lambda: qc.qasm()),
        ("qasm to a file", "qasm", lambda: (qc.qasm(filename=qasm_path), os.path.getsize(qasm_path) > 0)[1]),
        ("qasm3", "qasm3", lambda: qc.qasm3()),
        ("qasm3 formatted", "qasm3", lambda: len(qc.qasm3(formatted=True))),
        ("from_qasm_str", "from_qasm_str", lambda: hfl.QuantumCircuit.from_qasm_str(qc.qasm()).size()),
        ("from_qasm_file", "from_qasm_file",
         lambda: (qc.qasm(filename=qasm_path), hfl.QuantumCircuit.from_qasm_file(qasm_path).size())[1]),
        ("has_register", "has_register", lambda: qc.has_register(hfl.ClassicalRegister(1, "elsewhere"))),
        ("count_ops", "count_ops", lambda: qc.count_ops()),
        *[(name, name, lambda name=name: getattr(qc, name)(0))
          for name in ("qubit_duration", "qubit_end_time", "qubit_start_time")],
        ("num_connected_components", "num_connected_components", lambda: qc.num_connected_components()),
        *[(name, name, lambda name=name: getattr(qc, name)())
          for name in ("GetCircuitComplexity", "cls_instances", "cls_prefix", "depth", "num_nonlocal_gates",
                       "num_tensor_factors", "num_unitary_factors", "size", "width")],
        *[(name, name, lambda name=name: repr(getattr(qc, name)))
          for name in ("ancillas", "calibrations", "clbits", "global_phase", "header", "instances", "layout",
                       "name", "num_ancillas", "num_clbits", "num_qubits", "op_start_times", "prefix", "qubits")],
    ]
    return calls


CIRCUIT_SKIPPED = {}


def job_calls(s):
    job = s["job"]
    return [*[("job " + name, name, lambda name=name: repr(getattr(job, name)()))
              for name in ("backend", "cancel", "cancelled", "done", "in_final_state", "result", "running", "status",
                           "submit", "wait_for_final_state")],
            *[("job " + name, name, lambda name=name: repr(getattr(job, name))) for name in ("job_id", "version")]]


JOB_SKIPPED = {}


def run_calls(s, backend):
    """Runs, loads and state files; each gives the state vector it made."""
    qc, workdir = s["circuit"], s["workdir"]
    program = os.path.join(workdir, "program.qasm")

    def run(circuit, **options):
        return state_of(backend.run(circuit, shots=1, **options).result())

    def queued():
        job = backend.run(qc, shots=1, mode="async")
        job.wait_for_final_state(timeout=600, wait=0.01)
        return state_of(job.result())

    def file_run():
        with open(program, "w") as f:
            f.write(qc.qasm3())
        return run(program)

    return [
        ("run, max_threads=1", lambda: run(qc, max_threads=1)),
        ("run, async", queued),
        ("run of a qasm3 file", file_run),
        ("run of copy", lambda: run(qc.copy())),
        # compose extends the circuit it is called on.
        ("run of compose with the inverse", lambda: run(qc.copy().compose(qc.inverse()))),
        ("run of reverse_bits", lambda: run(qc.reverse_bits())),
        ("qasm2().loads", lambda: run(hfl.qasm2().loads(qc.qasm()))),
        ("OpenQASM().loads", lambda: run(hfl.OpenQASM().loads(qc.qasm3()))),
        ("OpenQASM().load", lambda: run(hfl.OpenQASM().load(program))),
        ("restored", lambda: run(hfl.QuantumCircuit(simulation_state_file=s["saved"]))),
        ("restored measured", lambda: run(hfl.QuantumCircuit(simulation_state_file=s["saved measured"]))),
    ]


def outcome(call):
    try:
        return ("value", call())
    except Exception as error:  # noqa: BLE001 - every outcome is reported to the test
        return ("raised", type(error).__name__, str(error))


def work(orders, outcomes):
    def step(label, call):
        # The label first: a call that runs off the stack ends the process here.
        sys.stderr.write(f"calling {label}\n")
        sys.stderr.flush()
        outcomes[label] = outcome(call)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        backend = hfl.HalcyonForgeProvider().get_backend(precision=orders["precision"])
        qc = brickwork(QUBITS, orders["angles"])
        measured = qc.copy()
        measured.measure(list(range(QUBITS)), list(range(QUBITS)))

        def result_of(circuit, **options):
            return backend.run(circuit, **options).result()

        def queued_job():
            job = backend.run(measured, shots=SHOTS, mode="async")
            job.wait_for_final_state(timeout=600, wait=0.01)
            s["job"] = job

        s = {"circuit": qc, "workdir": orders["workdir"], "saved": os.path.join(orders["workdir"], "saved.hfl"),
             "saved measured": os.path.join(orders["workdir"], "saved_measured.hfl")}
        step("run", lambda: s.update(result=result_of(qc, shots=1)))
        step("run, shots on the caller's thread",
             lambda: s.update(measured=result_of(measured, shots=SHOTS, max_threads=1)))
        step("run, 200 shots", lambda: s.update(many=result_of(measured, shots=200)))
        small = brickwork(SMALL_QUBITS, orders["small angles"])
        step("run of the small state", lambda: s.update(small=result_of(small, shots=1)))
        step("run, fresh", lambda: s.update({"fresh": result_of(qc, shots=1),
                                             "fresh measured": result_of(measured, shots=SHOTS, max_threads=1)}))
        step("job", queued_job)
        for label, _, call in result_calls(s) + circuit_calls(s) + job_calls(s):
            step(label, call)
        step("many get_counts", lambda: s["many"].get_counts())
        for label, call in run_calls(s, backend):
            step(label, call)
    outcomes["warnings"] = ("value", [str(w.message) for w in caught])


def run_orders(orders):
    outcomes = {}
    work(orders, outcomes)
    with open(orders["out"], "wb") as f:
        pickle.dump(outcomes, f)


# The thread is started before anything else, the module's import included:
# the C library hands a new thread the stack of one that has ended where that
# is up to four times the size asked for, and threads that the module starts
# and joins would then give this one 64 kB or more.
CHILD = f"""
import sys, threading
threading.stack_size({SMALL_STACK})
ready = threading.Event()
orders = {{}}

def body():
    ready.wait()
    orders["run"](orders["orders"])

thread = threading.Thread(target=body)
thread.start()
threading.stack_size(0)
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import json, small_stack_calls
orders.update(run=small_stack_calls.run_orders, orders=json.load(sys.stdin))
ready.set()
thread.join()
"""
