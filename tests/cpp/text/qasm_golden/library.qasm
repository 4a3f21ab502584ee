OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[2];

// Custom gate definitions
gate cs a, b {
cp(pi/2) a, b;
}

gate dcx a, b {
cx a, b;
cx b, a;
}


// Instructions
dcx q[0], q[1];
cs q[0], q[1];
id q[0];
