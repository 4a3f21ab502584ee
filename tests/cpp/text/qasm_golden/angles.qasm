OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[1];

// Instructions
rx(pi/2) q[0];
rx(2*pi) q[0];
rx(-1.57079632679489656e+00) q[0];
rx(2.35619449019234484e+00) q[0];
rx(0.00000000000000000e+00) q[0];
