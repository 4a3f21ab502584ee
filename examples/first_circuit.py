"""Builds a small circuit and prints what it holds."""
import HalcyonForgeLib as hfl

print("HalcyonForgeLib", hfl.__version__)

# Three qubits prepared in a GHZ state, then measured into three classical bits.
qc = hfl.QuantumCircuit(3, 3, name="ghz")
qc.h(0)
qc.cx(0, 1)
qc.cx(1, 2)
qc.barrier()
qc.measure(0, 0)
qc.measure(1, 1)
qc.measure(2, 2)

print("name:     ", qc.name)
print("width:    ", qc.width())
print("depth:    ", qc.depth())
print("size:     ", qc.size())
print("count_ops:", qc.count_ops())
