OPENQASM 2.0; include "qelib1.inc"; qreg q[2]; h q[0];
// Several statements on one line, comments in odd places, and line ends
// inside a statement.
creg c[2]; cx q[0],
   q[1]; /* a block comment
   with // a line comment inside it and "quotes" */
rx(
  pi / 2
) q[1]; // the end
