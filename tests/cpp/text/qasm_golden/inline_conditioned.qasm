OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[2];
creg c[2];

// Instructions
if (c == 1) h q[0];
if (c == 1) reset q[0];
barrier q[1];
