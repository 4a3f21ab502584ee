OPENQASM 2.0;
include "qelib1.inc";

// Register definitions
qreg q[1];

// Custom gate definitions
gate delay(d) a {
}


// Instructions
delay(1.00000000000000000e+02) q[0];
