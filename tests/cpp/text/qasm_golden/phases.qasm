OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[3];
creg c[2];

// Custom gate definitions
gate sub q_b, q_c {
h q_b;
U(1.14306636951617357e+00, -2.39801862149322398e+00, -3.09556062866103732e+00) q_c;
}


// Instructions
sub q[1], q[2];
x q[0];
measure q[0] -> c[0];
ccx q[0], q[1], q[2];
U(1.85459043600322460e+00, pi/2, pi/2) q[2];
