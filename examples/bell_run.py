"""Runs a Bell circuit on the simulator and prints the measured counts."""
import HalcyonForgeLib as hfl

qc = hfl.QuantumCircuit(2, 2)
qc.h(0)
qc.cx(0, 1)
qc.measure_all()
print(qc)

backend = hfl.HalcyonForgeProvider().get_backend()
job = backend.run(qc, shots=1000)
print("counts:", job.result().get_counts())
