OPENQASM 2.0;
include "qelib1.inc";
qreg q[2];
qreg anc[2];
// A body may call a gate defined further down; parameters reach the body by name.
gate outer(a, b) x0, x1 {
  inner(a * b, (a + b) / 2) x1, x0;
  U(a, -b, 2*(a-b)) x0;
}
gate inner(theta, phi) m, n {
  cu3(theta, phi, -theta) m, n;
  rz(-phi) n;
  barrier m, n;
}
gate empty() a { }
gate bell a, b { h a; cx a, b; }
outer(0.7, -1.3) q[0], anc[1];
outer(pi/3, 0.25) anc[0], q[1];
empty q[1];
// A user gate over whole registers applies to each pair of qubits in turn.
bell q, anc;
