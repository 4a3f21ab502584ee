"""Runs teleport.qasm, an OpenQASM 3 program that teleports the state
ry(2*pi/3)|0> from one qubit to another with mid-circuit measurements and
feed-forward, and prints the counts of the receiving qubit."""
import math
import pathlib

import HalcyonForgeLib as hfl

program = pathlib.Path(__file__).with_name("teleport.qasm")
shots = 2000
theta = 2 * math.pi / 3  # as the program's const theta

# A file whose program reads measured bits is interpreted once per shot.
backend = hfl.HalcyonForgeProvider().get_backend()
counts = backend.run(str(program), shots=shots).result().get_counts()

print("counts of the received qubit:", dict(sorted(counts.items())))
print(f"expected about {{'0': {shots * math.cos(theta / 2) ** 2:.0f}, '1': {shots * math.sin(theta / 2) ** 2:.0f}}}"
      " (cos^2 and sin^2 of theta/2); without the corrections it would be about half each")
