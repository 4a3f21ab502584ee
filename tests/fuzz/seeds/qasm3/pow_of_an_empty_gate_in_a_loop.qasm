OPENQASM 3.0;
include "stdgates.inc";
gate g0 a { }
qubit[1] q;
for int i in [0:1999999] { pow(1000000) @ g0 q[0]; }
