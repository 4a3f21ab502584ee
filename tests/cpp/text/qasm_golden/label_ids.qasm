OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[1];

// Custom gate definitions
gate g_A_1 q_a {
p(pi) q_a;
}

gate g_B q_a {
h q_a;
}

gate g_A_3 q_a {
p(pi/2) q_a;
}


// Instructions
g_A_1 q[0];
g_B q[0];
g_A_3 q[0];
