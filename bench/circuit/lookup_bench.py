"""Time of the calls that match names or indices against the registers,
custom gates and parameters of a circuit, at growing sizes: a call that looks
them up grows with their number, one that compares with each grows with its
square. Each case is built first and only the call itself is timed; a case
whose time passes --budget at one size is not run at the larger ones.
Prints figures; asserts nothing.

    python bench/circuit/lookup_bench.py [--sizes 10000,30000,100000] [--budget 60]
"""
import argparse
import time

import HalcyonForgeLib as hfl


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def registers(n, stem="c"):
    return [hfl.ClassicalRegister(1, f"{stem}{i}") for i in range(n)]


def circuit_of(regs, qubits=1):
    return hfl.QuantumCircuit(hfl.QuantumRegister(qubits, "q"), *regs)


def custom_gates(n):
    """n composites of distinct bodies, written as n gate definitions."""
    qc = hfl.QuantumCircuit(2, 0)
    for i in range(n):
        sub = hfl.QuantumCircuit(2, 0, name=f"g{i}")
        sub.rx(0.001 * i, 0)
        sub.cx(0, 1)
        qc.append(sub)
    return lambda: (qc.qasm(), qc.qasm3())


def one_label(n):
    """n composites of one label and distinct bodies: told apart by number."""
    qc = hfl.QuantumCircuit(1, 0)
    for i in range(n):
        sub = hfl.QuantumCircuit(1, 0)
        sub.rx(0.001 * i, 0)
        qc.append(sub.to_gate(label="step"))
    return lambda: qc.qasm3()


def alike_names(n):
    """n register names that read as one identifier ("r" and two CJK letters)."""
    letter = lambda k: chr(0x4E00 + k % 20000)
    qc = circuit_of([hfl.ClassicalRegister(1, "r" + letter(i // 20000) + letter(i)) for i in range(n)])
    return lambda: qc.qasm3()


def conditions(n):
    """One gate conditioned on each of n registers."""
    regs = registers(n)
    qc = circuit_of(regs)
    for reg in regs:
        qc.x(0).c_if(reg, 1)
    return lambda: (qc.qasm(), qc.qasm3())


def measurements(n):
    """A measurement into each of n registers."""
    qc = circuit_of(registers(n))
    for i in range(n):
        qc.measure(0, i)
    return lambda: (qc.qasm(), qc.qasm3())


def inputs(n):
    """n free parameters, written as n inputs."""
    qc = hfl.QuantumCircuit(1, 0)
    for i in range(n):
        qc.rx(hfl.Parameter(f"p{i}"), 0)
    return lambda: qc.qasm3()


def gate_of_parameters(n):
    """A composite of n free parameters, written as one definition."""
    body = hfl.QuantumCircuit(1, 0)
    for i in range(n):
        body.rx(hfl.Parameter(f"p{i}"), 0)
    qc = hfl.QuantumCircuit(1, 0)
    qc.append(body.to_gate())
    return lambda: qc.qasm3()


def c_if_each(n):
    """c_if on a register, once for each of n registers."""
    regs = registers(n)
    qc = circuit_of(regs)
    gates = [qc.x(0) for _ in regs]
    return lambda: [gate.c_if(reg, 1) for gate, reg in zip(gates, regs)]


def has_register_each(n):
    """has_register for each of n registers."""
    regs = registers(n)
    qc = circuit_of(regs)
    return lambda: [qc.has_register(reg) for reg in regs]


def compose_conditioned(n):
    """compose and append of a circuit with n register conditions into a host of n registers."""
    regs = registers(n)
    other = circuit_of(regs)
    for reg in regs:
        other.x(0).c_if(reg, 1)
    host = circuit_of(registers(n))
    return lambda: (host.compose(other), host.append(other))


def assign(n):
    """assign_parameters of n parameters."""
    qc = hfl.QuantumCircuit(1, 0)
    for i in range(n):
        qc.rx(hfl.Parameter(f"p{i}"), 0)
    values = {f"p{i}": 0.001 * i for i in range(n)}
    return lambda: qc.assign_parameters(values)


CASES = [
    ("qasm()+qasm3(), custom gates", custom_gates),
    ("qasm3(), composites of one label", one_label),
    ("qasm3(), registers of alike names", alike_names),
    ("qasm()+qasm3(), register conditions", conditions),
    ("qasm()+qasm3(), measurements", measurements),
    ("qasm3(), free parameters", inputs),
    ("qasm3(), a gate of n parameters", gate_of_parameters),
    ("c_if(register) x n", c_if_each),
    ("has_register x n", has_register_each),
    ("compose+append, conditions", compose_conditioned),
    ("assign_parameters", assign),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="10000,30000,100000")
    parser.add_argument("--budget", type=float, default=60.0)
    parser.add_argument("--cases", default="", help="run only the cases whose name holds this text")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    cases = [(name, build) for name, build in CASES if args.cases in name]
    width = max(len(name) for name, _ in CASES)
    print(f"{'case (n items)':<{width}}" + "".join(f"{n:>12,}" for n in sizes) + "   (seconds)")
    for name, build in cases:
        row = f"{name:<{width}}"
        over = False
        for n in sizes:
            if over:
                row += f"{'-':>12}"
                continue
            seconds = timed(build(n))
            over = seconds > args.budget
            row += f"{seconds:>12.3f}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
