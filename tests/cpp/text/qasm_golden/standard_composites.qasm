OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[5];

// Custom gate definitions
gate mcx q_a, q_b, q_c, q_d {
h q_d;
}

gate ccz q_a, q_b, q_c {
h q_c;
}

gate mcphase q_a, q_b {
cp(pi/2) q_a, q_b;
}

gate csx_1 q_a, q_b {
x q_a;
}


// Instructions
ccx q[0], q[1], q[2];
cswap q[0], q[1], q[2];
c3x q[0], q[1], q[2], q[3];
mcx q[0], q[1], q[2], q[3];
ccz q[0], q[1], q[2];
mcphase q[0], q[1];
csx_1 q[0], q[1];
