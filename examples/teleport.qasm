// Quantum teleportation with mid-circuit measurement and feed-forward.
//
// The sender holds q[0] in the state ry(theta)|0> and half of a Bell pair
// (q[1]); the receiver holds the other half (q[2]). The sender measures both
// of its qubits, and the receiver corrects its qubit by what was measured.
// Measuring the receiver's qubit then gives 1 with probability
// sin^2(theta/2) = 0.75 (and 0 with cos^2(theta/2) = 0.25), as measuring the
// prepared state would have; without the corrections it would be 0.5.
OPENQASM 3.0;
include "stdgates.inc";

const float theta = 2 * pi / 3;

qubit[3] q;
bit a;
bit b;
output bit received;   // the only bit a run counts

ry(theta) q[0];        // the state to send

h q[1];                // the Bell pair shared by sender and receiver
cx q[1], q[2];

cx q[0], q[1];         // the sender's Bell measurement
h q[0];
a = measure q[0];
b = measure q[1];

if (b == 1) x q[2];    // the receiver's corrections
if (a == 1) z q[2];

received = measure q[2];
