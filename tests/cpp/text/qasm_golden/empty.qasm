OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[2];
qreg anc[1];
creg c[1];

// Instructions
