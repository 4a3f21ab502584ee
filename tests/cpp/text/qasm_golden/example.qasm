OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[3];
creg c[3];

// Custom gate definitions
gate mygate q_a, q_b {
h q_a;
cx q_a, q_b;
}


// Instructions
mygate q[0], q[1];
if (c == 1) x q[2];
measure q[0] -> c[0];
