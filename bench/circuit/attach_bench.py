"""Time of attaching one small loaded part to a host again and again, on
each road that attaches: append(part.to_gate()), compose of that gate at the
front, append(part), compose(part) and compose(part, front=True). Parts that
store a value in a classical bit, read one when loaded or discard an outcome
must cost what the part costs, whatever the host already holds, as parts
without any of these do: the time of N attaches grows
with N, so the ratio of the time of 8,000 attaches to that of 2,000 is about
4 (the square of the count would make it 16). Each case starts from a new
empty host; only the attaches are timed, best of --repeats. A road that
refuses a part is shown as refused; a case whose time passes --budget at one
size is not run at the larger ones. Prints figures; asserts nothing.

    python bench/circuit/attach_bench.py [--sizes 2000,8000,16000] [--repeats 2] [--budget 60]
"""
import argparse
import time

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[1] q;\nbit[2] d;\n'
PARTS = [
    "d[1] = 1; x q[0]; d[1] = measure q[0];",
    "d[0] = 1; x q[0];",
    "x q[0]; d[1] = measure q[0];",
    # A part that read a bit when it was loaded, and one whose measurement
    # discards its outcome: the host's uses of those bits are asked too.
    "if (d[0] == 1) x q[0];",
    "x q[0]; measure q[0];",
]


def roads(part):
    """(name, attach(host)) for each road."""
    return [
        ("append(part.to_gate())", lambda host: host.append(part.to_gate())),
        ("compose(gate, front)", lambda host: host.compose(part.to_gate(), [0], front=True)),
        ("append(part)", lambda host: host.append(part)),
        ("compose(part)", lambda host: host.compose(part)),
        ("compose(part, front)", lambda host: host.compose(part, front=True)),
    ]


def timed(attach, n):
    host = hfl.QuantumCircuit.from_qasm_str(HEADER)
    start = time.perf_counter()
    for _ in range(n):
        attach(host)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="2000,8000,16000")
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--budget", type=float, default=60.0, help="seconds past which larger sizes are skipped")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    print("| part | road | " + " | ".join(f"{n:,}" for n in sizes) + f" | ratio {sizes[1]:,}/{sizes[0]:,} |")
    print("|---|---|" + "---|" * len(sizes) + "---|")
    for text in PARTS:
        part = hfl.QuantumCircuit.from_qasm_str(HEADER + text + "\n")
        for name, attach in roads(part):
            cells, times = [], {}
            try:
                attach(hfl.QuantumCircuit.from_qasm_str(HEADER))
            except RuntimeError:
                print(f"| `{text}` | `{name}` | " + " | ".join("refused" for _ in sizes) + " | |", flush=True)
                continue
            for n in sizes:
                if times and max(times.values()) > args.budget:
                    cells.append("skipped")
                    continue
                times[n] = min(timed(attach, n) for _ in range(args.repeats))
                cells.append(f"{times[n]:.3f} s")
            ratio = f"{times[sizes[1]] / times[sizes[0]]:.1f}" if sizes[1] in times else ""
            print(f"| `{text}` | `{name}` | " + " | ".join(cells) + f" | {ratio} |", flush=True)


if __name__ == "__main__":
    main()
