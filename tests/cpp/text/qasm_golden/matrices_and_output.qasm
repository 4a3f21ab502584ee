OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[1];
creg out[2];

// Instructions
U(0.00000000000000000e+00, 0.00000000000000000e+00, 0.00000000000000000e+00) q[0];
U(pi/2, 0.00000000000000000e+00, pi) q[0];
