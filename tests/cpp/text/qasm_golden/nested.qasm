OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[2];

// Custom gate definitions
gate inner q_a, q_b {
cx q_a, q_b;
}

gate outer q_a, q_b {
inner q_a, q_b;
h q_b;
}


// Instructions
outer q[0], q[1];
