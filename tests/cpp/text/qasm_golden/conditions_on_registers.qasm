OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[3];
creg c[3];
creg flag[1];

// Instructions
if (flag == 1) x q[0];
if (c == 5) x q[1];
