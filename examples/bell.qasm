// A Bell pair in OpenQASM 2.0: the two qubits read 00 or 11, half the time each.
OPENQASM 2.0;
include "qelib1.inc";
include "bell_pair.inc";   // found beside this file, or in a load's include_path

qreg q[2];
creg c[2];

bell q[0], q[1];
measure q -> c;
