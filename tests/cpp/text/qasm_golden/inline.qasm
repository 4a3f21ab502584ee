OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[2];
creg c[2];

// Instructions
h q[0];
measure q[0] -> c[0];
