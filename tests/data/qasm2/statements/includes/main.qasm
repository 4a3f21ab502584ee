OPENQASM 2.0;
include "qelib1.inc";
include "lib/gates.inc";
qreg q[2];
twist(0.3) q[0], q[1];
