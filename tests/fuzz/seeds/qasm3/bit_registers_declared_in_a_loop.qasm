OPENQASM 3.0;
include "stdgates.inc";
qubit[1] q;
for int i in [1:3000] { bit[i] b; bit[i] c; b[0] = measure q[0]; }
