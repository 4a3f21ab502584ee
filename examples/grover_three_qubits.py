"""Grover search over three qubits for the state |101>, built from a
multi-controlled Z and the inverse of the state preparation."""
import HalcyonForgeLib as hfl

n = 3
prepare = hfl.QuantumCircuit(n, n, name="prepare")
for q in range(n):
    prepare.h(q)

oracle = hfl.QuantumCircuit(n, n, name="oracle")  # phase -1 on |101> (qubit 0 is the last bit)
oracle.x(1)
oracle.mcz([0, 1], 2)
oracle.x(1)

diffusion = prepare.inverse()
for q in range(n):
    diffusion.x(q)
diffusion.mcz([0, 1], 2)
for q in range(n):
    diffusion.x(q)
for q in range(n):
    diffusion.h(q)

qc = hfl.QuantumCircuit(n, n, name="grover")
qc.append(prepare)
for _ in range(2):
    qc.append(oracle)
    qc.append(diffusion)
qc.measure_all()
print(qc)

counts = hfl.BackendV2().run(qc, shots=1000).result().get_counts()
print("counts:", dict(sorted(counts.items(), key=lambda item: -item[1])))
