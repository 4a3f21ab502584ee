OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[3];

// Custom gate definitions
gate two q_a, q_b {
cx q_a, q_b;
}


// Instructions
two q[0], q[1];
two q[1], q[2];
