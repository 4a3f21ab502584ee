OPENQASM 3.0;
include "stdgates.inc";
const int n = 3;
qubit[n] q;
bit[n] c;
gate g(theta) a, b { rz(2 * theta) a; cx a, b; }
def add(int[32] a, int[32] b) -> int[32] { return a + b; }
int i = 0;
while (i < n) { h q[i]; i += 1; }
for int k in [0:n - 1] { if (k % 2 == 0) { x q[k]; } else { y q[k]; } }
switch (add(1, 1)) { case 2 { g(0.5) q[0], q[1]; } default { z q[2]; } }
let pair = q[0] ++ q[2];
inv @ s pair;
ctrl @ h q[0], q[1];
c = measure q;
