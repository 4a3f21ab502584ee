OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[1];

// Custom gate definitions
gate six q_a {
p(1.00000000000000000e+00) q_a;
}


// Instructions
six q[0];
