OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[3];

// Custom gate definitions
gate two_1 q_a, q_b {
cx q_a, q_b;
}

gate two_2 q_a, q_b {
h q_a;
}


// Instructions
two_1 q[0], q[1];
two_1 q[1], q[2];
two_2 q[0], q[1];
